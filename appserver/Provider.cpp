#include "Provider.h"

#include "ServerDatabase.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

namespace {

TFieldType fieldTypeOf(const QSqlField& field)
{
    switch (field.metaType().id()) {
    case QMetaType::Short:
    case QMetaType::UShort: return TFieldType::ftSmallint;
    case QMetaType::Int:
    case QMetaType::UInt: return TFieldType::ftInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return TFieldType::ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float: return TFieldType::ftFloat;
    case QMetaType::Bool: return TFieldType::ftBoolean;
    case QMetaType::QDate: return TFieldType::ftDate;
    case QMetaType::QTime: return TFieldType::ftTime;
    case QMetaType::QDateTime: return TFieldType::ftDateTime;
    case QMetaType::QByteArray: return TFieldType::ftBlob;
    case QMetaType::QString: return TFieldType::ftString;
    default: return TFieldType::ftUnknown;
    }
}

QString driverMessage(const QSqlError& error)
{
    return (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
}

bool isKeyViolation(const QSqlError& error, TSqlDialect dialect)
{
    const QString code = error.nativeErrorCode();
    if (dialect == TSqlDialect::PostgreSQL)
        return code == QLatin1String("23505");
    if (code == QLatin1String("1555") || code == QLatin1String("2067"))
        return true;
    const QString text = error.databaseText();
    return code == QLatin1String("19")
           && (text.contains(QLatin1String("UNIQUE constraint")) || text.contains(QLatin1String("PRIMARY KEY")));
}

// A column of the provider's table that a field of the delta stands for.
struct TResolvedField {
    int DeltaIndex = -1;
    const TColumnInfo* Column = nullptr;
    unsigned Flags = 0;
};

QString quotedTable(const QString& table, TSqlDialect dialect)
{
    // Unquoted names fold to lower case on PostgreSQL, which is how the migrations' tables
    // are stored there.
    return QuoteIdentifier(dialect == TSqlDialect::PostgreSQL ? table.toLower() : table);
}

} // namespace

TProvider::TProvider(QString name)
    : m_name(std::move(name))
{
}

TProvider& TProvider::SetStatement(const QString& statement)
{
    m_statement = statement;
    return *this;
}

TProvider& TProvider::AcceptCommandText(bool accept)
{
    m_acceptCommandText = accept;
    return *this;
}

TProvider& TProvider::ResolveTo(const QString& table)
{
    m_table = table;
    return *this;
}

QString TProvider::ConflictMessage()
{
    return QStringLiteral("El registro fue modificado o eliminado por otro usuario.");
}

QString TProvider::KeyViolationMessage(const QString& table)
{
    return QStringLiteral("Ya existe un registro con la misma llave. Tabla: %1.").arg(table);
}

TDataPacket TProvider::GetRecords(TServerDatabase& database, const QString& commandText, const TParamList& params) const
{
    QString text;
    if (!commandText.trimmed().isEmpty()) {
        if (!m_acceptCommandText)
            throw EServerError(QStringLiteral("El proveedor %1 no admite consultas del cliente.").arg(m_name));
        CheckSingleReadStatement(commandText, database.Dialect());
        text = commandText;
    } else {
        text = m_statement;
    }
    if (text.trimmed().isEmpty())
        throw EServerError(QStringLiteral("El proveedor %1 no tiene una consulta que ejecutar.").arg(m_name));

    const TPositionalStatement statement = ToPositional(text, database.Dialect());
    QVariantList values;
    for (const QString& name : statement.Params) {
        auto found = std::find_if(params.begin(), params.end(),
                                  [&](const TParamValue& p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (found == params.end())
            throw EServerError(QStringLiteral("Falta el valor del parámetro %1.").arg(name));
        values.append(found->DataType == TFieldType::ftUnknown ? found->Value : database.ToDatabase(found->Value, found->DataType));
    }

    // Every read, the provider's own included, goes through the read-only connection.
    TSqlConnection& reader = database.Reader();
    QSqlQuery& query = reader.Prepared(statement.Text);
    reader.Run(query, values);

    TDataPacket packet;
    const std::vector<TColumnInfo>& tableColumns = database.TableColumns(m_table);
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i) {
        TFieldDef def;
        if (const TFieldDef* known = database.CatalogField(record.fieldName(i)))
            def = *known;
        else
            def.DataType = fieldTypeOf(record.field(i));
        def.Name = record.fieldName(i);
        // The catalogue knows a column's type by name across tables; whether a value is
        // required belongs to this provider's own table alone (COD_GPRO is a key of the
        // groups, not required in the parameters).
        def.Required = false;
        if (!m_table.isEmpty()) {
            auto column = std::find_if(tableColumns.begin(), tableColumns.end(),
                                       [&](const TColumnInfo& c) { return c.Name.compare(def.Name, Qt::CaseInsensitive) == 0; });
            if (column != tableColumns.end())
                def.Required = column->Def.Required;
            if (column == tableColumns.end())
                def.ProviderFlags = 0;
            else if (column->Key)
                def.ProviderFlags = pfInUpdate | pfInWhere | pfInKey;
            else if (column->Def.DataType == TFieldType::ftBlob)
                def.ProviderFlags = pfInUpdate;
        }
        packet.Fields.push_back(def);
    }
    while (query.next()) {
        TRow row;
        row.reserve(record.count());
        for (int i = 0; i < record.count(); ++i) {
            const QVariant value = query.value(i);
            const TFieldType type = packet.Fields[std::size_t(i)].DataType;
            row.append(type == TFieldType::ftUnknown ? (value.isNull() ? QVariant() : value)
                                                     : TServerDatabase::FromDatabase(value, type));
        }
        packet.Rows.push_back(std::move(row));
    }
    // Ends the statement so that SQLite's read snapshot does not outlive the request.
    query.finish();
    return packet;
}

TApplyResult TProvider::ApplyUpdates(TServerDatabase& database, const TDelta& delta, int maxErrors) const
{
    if (m_table.isEmpty())
        throw EServerError(QStringLiteral("El proveedor %1 no admite cambios.").arg(m_name));
    const std::vector<TColumnInfo>& columns = database.TableColumns(m_table);
    const TSqlDialect dialect = database.Dialect();

    // Field names are taken only when they are columns of the table; their spelling in
    // statements is the table's, never the client's.
    std::vector<TResolvedField> fields;
    for (std::size_t i = 0; i < delta.Fields.size(); ++i) {
        const TFieldDef& f = delta.Fields[i];
        auto column = std::find_if(columns.begin(), columns.end(),
                                   [&](const TColumnInfo& c) { return c.Name.compare(f.Name, Qt::CaseInsensitive) == 0; });
        if (column == columns.end()) {
            if (f.ProviderFlags & (pfInUpdate | pfInWhere | pfInKey))
                throw EServerError(QStringLiteral("El campo %1 no es una columna de la tabla %2.").arg(f.Name, m_table));
            continue;
        }
        fields.push_back({int(i), &*column, f.ProviderFlags});
    }
    // The row's key always takes part in locating it, so that one delta row never reaches
    // more than one table row, whatever flags the client sent.
    for (const TColumnInfo& column : columns) {
        if (column.Key && std::none_of(fields.begin(), fields.end(), [&](const TResolvedField& f) { return f.Column == &column; }))
            throw EServerError(QStringLiteral("Los cambios no traen el campo %1 de la llave de la tabla %2.").arg(column.Name, m_table));
    }
    const qsizetype fieldCount = qsizetype(delta.Fields.size());
    for (std::size_t r = 0; r < delta.Rows.size(); ++r) {
        const TDeltaRow& row = delta.Rows[r];
        const bool needsOld = row.Kind != TUpdateKind::ukInsert;
        const bool needsNew = row.Kind != TUpdateKind::ukDelete;
        if ((needsOld && row.OldValues.size() != fieldCount) || (needsNew && row.NewValues.size() != fieldCount))
            throw EServerError(QStringLiteral("La fila %1 de los cambios no trae un valor por campo.").arg(r + 1));
    }

    const QString table = quotedTable(m_table, dialect);
    auto whereClause = [&](const TDeltaRow& row, QVariantList& values) {
        QStringList terms;
        for (const TResolvedField& f : fields) {
            if (!(f.Column->Key || (f.Flags & pfInWhere)) || f.Column->Def.DataType == TFieldType::ftBlob)
                continue;
            const QVariant& old = row.OldValues.at(f.DeltaIndex);
            if (old.isNull()) {
                terms.append(QuoteIdentifier(f.Column->Name) + QStringLiteral(" IS NULL"));
            } else {
                terms.append(QuoteIdentifier(f.Column->Name) + QStringLiteral(" = ?"));
                values.append(database.ToDatabase(old, f.Column->Def.DataType));
            }
        }
        return terms.join(QStringLiteral(" AND "));
    };

    TApplyResult result;
    TSqlConnection& writer = database.Writer();
    database.Begin(writer);
    try {
        for (std::size_t r = 0; r < delta.Rows.size(); ++r) {
            const TDeltaRow& row = delta.Rows[r];
            QString sql;
            QVariantList values;
            if (row.Kind == TUpdateKind::ukInsert) {
                QStringList names, markers;
                for (const TResolvedField& f : fields) {
                    if (!(f.Flags & pfInUpdate) && !f.Column->Key)
                        continue;
                    names.append(QuoteIdentifier(f.Column->Name));
                    markers.append(QStringLiteral("?"));
                    values.append(database.ToDatabase(row.NewValues.at(f.DeltaIndex), f.Column->Def.DataType));
                }
                sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", ")));
            } else if (row.Kind == TUpdateKind::ukModify) {
                QStringList assignments;
                const bool marked = row.Changed.size() == fieldCount;
                for (const TResolvedField& f : fields) {
                    if (!(f.Flags & pfInUpdate))
                        continue;
                    const QVariant& now = row.NewValues.at(f.DeltaIndex);
                    const bool changed = marked ? row.Changed.at(f.DeltaIndex) : now != row.OldValues.at(f.DeltaIndex);
                    if (!changed)
                        continue;
                    assignments.append(QuoteIdentifier(f.Column->Name) + QStringLiteral(" = ?"));
                    values.append(database.ToDatabase(now, f.Column->Def.DataType));
                }
                if (assignments.isEmpty())
                    continue;
                sql = QStringLiteral("UPDATE %1 SET %2 WHERE ").arg(table, assignments.join(QStringLiteral(", ")));
                sql += whereClause(row, values);
            } else {
                sql = QStringLiteral("DELETE FROM %1 WHERE ").arg(table);
                sql += whereClause(row, values);
            }

            // A savepoint per row: a failed row is undone alone, and PostgreSQL's
            // transaction stays usable for the rows after it.
            writer.Exec(QStringLiteral("SAVEPOINT borvan_row"));
            QSqlQuery& query = writer.Prepared(sql);
            QSqlError error;
            TUpdateError failure;
            failure.DeltaRow = int(r);
            failure.ClientRow = row.ClientRow;
            bool failed = false;
            if (!writer.Run(query, values, &error)) {
                failed = true;
                if (isKeyViolation(error, dialect)) {
                    failure.Kind = TUpdateErrorKind::KeyViolation;
                    failure.Message = KeyViolationMessage(m_table);
                } else {
                    failure.Kind = TUpdateErrorKind::Other;
                    failure.Message = QStringLiteral("No se pudo guardar el registro en la tabla %1: %2").arg(m_table, driverMessage(error));
                }
            } else if (row.Kind != TUpdateKind::ukInsert && query.numRowsAffected() == 0) {
                failed = true;
                failure.Kind = TUpdateErrorKind::Conflict;
                failure.Message = ConflictMessage();
            }
            query.finish();
            if (failed) {
                writer.Exec(QStringLiteral("ROLLBACK TO SAVEPOINT borvan_row"));
                result.Errors.push_back(failure);
                ++result.ErrorCount;
            }
            writer.Exec(QStringLiteral("RELEASE SAVEPOINT borvan_row"));
            if (failed && maxErrors >= 0 && result.ErrorCount > maxErrors)
                break;
        }
        if (maxErrors >= 0 && result.ErrorCount > maxErrors) {
            database.Rollback(writer);
            result.Applied = false;
        } else {
            database.Commit(writer);
            result.Applied = true;
        }
    } catch (...) {
        try {
            database.Rollback(writer);
        } catch (const EServerError&) {
            // The first error is the one worth reporting.
        }
        throw;
    }
    return result;
}
