#include "Provider.h"

#include "ServerDatabase.h"

#include <QDebug>
#include <QRegularExpression>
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

// What a refused statement says in the engine's own terms: the class of the refusal, and
// the names the driver's text gives for the column it is about (none, one, or candidates).
struct TRefusal {
    TUpdateErrorKind Kind = TUpdateErrorKind::Other;
    QStringList Names;
    bool ReferredTo = false;   // a reference refusal because other rows refer to this one
};

// The text after the last occurrence of marker, up to the end of its line.
QString textAfter(const QString& text, QLatin1String marker)
{
    const qsizetype at = text.lastIndexOf(marker);
    if (at < 0)
        return {};
    return text.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QStringList identifiersIn(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*"));
    QStringList names;
    for (auto it = word.globalMatch(text); it.hasNext();)
        names.append(it.next().captured());
    return names;
}

// SQLite reports extended result codes: 1299 NOT NULL, 275 CHECK, 787 FOREIGN KEY, 1555
// PRIMARY KEY, 2067 UNIQUE, 3091 a STRICT table's type; plain 19 is any constraint and
// only its text tells which. Its texts name the column as "TABLE.COLUMN".
TRefusal classifySqlite(const QSqlError& error)
{
    const int code = error.nativeErrorCode().toInt();
    const QString text = error.databaseText();
    TRefusal refusal;
    auto is = [&](int extended, QLatin1String phrase) {
        return code == extended || (code == 19 && text.contains(phrase));
    };
    if (is(1555, QLatin1String("PRIMARY KEY constraint")) || is(2067, QLatin1String("UNIQUE constraint"))) {
        refusal.Kind = TUpdateErrorKind::KeyViolation;
    } else if (is(1299, QLatin1String("NOT NULL constraint"))) {
        refusal.Kind = TUpdateErrorKind::Required;
        refusal.Names.append(textAfter(text, QLatin1String("failed:")).section(QLatin1Char('.'), -1));
    } else if (is(275, QLatin1String("CHECK constraint"))) {
        // The constraint's name, or its expression when it has none.
        refusal.Kind = TUpdateErrorKind::InvalidValue;
        refusal.Names = identifiersIn(textAfter(text, QLatin1String("failed:")));
    } else if (is(787, QLatin1String("FOREIGN KEY constraint"))) {
        refusal.Kind = TUpdateErrorKind::Reference;
    } else if (code == 3091 || code == 20 || code == 18) {
        // A datatype mismatch, a value too big.
        refusal.Kind = TUpdateErrorKind::InvalidValue;
    }
    return refusal;
}

// PostgreSQL's SQLSTATE. The QPSQL driver hands over only the texts, so the column comes
// from them: 'null value in column "c" of relation "t"', a constraint named as PostgreSQL
// names them by default ("t_c_check", "t_c_fkey"), or a foreign key's 'Key (a, c)=(...)'.
TRefusal classifyPostgres(const QSqlError& error, const QString& table)
{
    const QString code = error.nativeErrorCode();
    const QString text = error.databaseText();
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]+)\""));
    auto constraintColumn = [&](QLatin1String suffix) {
        const QString prefix = table.toLower() + QLatin1Char('_');
        QStringList names;
        for (auto it = quoted.globalMatch(text.section(QLatin1Char('\n'), 0, 0)); it.hasNext();) {
            const QString name = it.next().captured(1);
            if (name.startsWith(prefix) && name.endsWith(suffix))
                names.append(name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()));
        }
        return names;
    };
    TRefusal refusal;
    if (code == QLatin1String("23505")) {
        refusal.Kind = TUpdateErrorKind::KeyViolation;
    } else if (code == QLatin1String("23502")) {
        refusal.Kind = TUpdateErrorKind::Required;
        static const QRegularExpression column(QStringLiteral("column \"([^\"]+)\""));
        const QRegularExpressionMatch m = column.match(text);
        if (m.hasMatch())
            refusal.Names.append(m.captured(1));
    } else if (code == QLatin1String("23514")) {
        refusal.Kind = TUpdateErrorKind::InvalidValue;
        refusal.Names = constraintColumn(QLatin1String("_check"));
    } else if (code == QLatin1String("23503") || code == QLatin1String("23001")) {
        refusal.Kind = TUpdateErrorKind::Reference;
        refusal.ReferredTo = code == QLatin1String("23001") || text.contains(QLatin1String("is still referenced"));
        // Of a key of several columns the last one is the row's own choice; the leading
        // ones (the company) it usually shares with the referred row.
        static const QRegularExpression key(QStringLiteral("Key \\(([^)]*)\\)="));
        const QRegularExpressionMatch m = key.match(text);
        if (m.hasMatch())
            refusal.Names.append(m.captured(1).section(QLatin1Char(','), -1).trimmed().remove(QLatin1Char('"')));
        refusal.Names += constraintColumn(QLatin1String("_fkey"));
    } else if (code.startsWith(QLatin1String("22"))) {
        // Data exceptions: 22001 too long, 22003 out of range, 22P02 / 22007 / 22008
        // malformed text, date or time. None names the column.
        refusal.Kind = TUpdateErrorKind::InvalidValue;
    }
    return refusal;
}

// The driver's first line, for the administrator's log: without the lines after it
// (PostgreSQL's DETAIL repeats the row, LINE the statement with its values) and without
// the value some messages quote at their end ('invalid input syntax for type date: "…"').
QString loggableDriverText(const QSqlError& error)
{
    QString text = driverMessage(error).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (text.startsWith(QLatin1String("ERROR:")))
        text = text.mid(6).trimmed();
    const qsizetype value = text.indexOf(QLatin1String(": \""));
    if (value >= 0)
        text.truncate(value);
    return text;
}

// Whether a value, as the client sent it, fits the column: the length of text, the range
// of integers, the form of dates and times.
bool fitsColumn(const QVariant& value, const TColumnInfo& column, const TServerDatabase& database)
{
    if (value.isNull() || !value.isValid())
        return true;
    const TFieldDef& def = column.Def;
    switch (def.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
        return def.Size <= 0 || database.ToDatabase(value, def.DataType).toString().size() <= def.Size;
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        const qlonglong limit = def.DataType == TFieldType::ftSmallint ? 32767 : 2147483647;
        return ok && number >= -limit - 1 && number <= limit;
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
        return !database.ToDatabase(value, def.DataType).toString().isEmpty();
    default:
        return true;
    }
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

// The field a refusal is about, spelled as the delta spells it (as the table does for a
// column the delta lacks): the column the driver named, when it is one of the table's;
// otherwise the one written value that explains the refusal (a null where the table
// requires a value, a value the column cannot hold). Empty when it stays unknown.
QString refusedField(const TRefusal& refusal, const std::vector<TColumnInfo>& columns, const std::vector<TResolvedField>& fields,
                     const std::vector<TResolvedField>& written, const TDelta& delta, const TDeltaRow& row,
                     const TServerDatabase& database)
{
    auto spelled = [&](const TColumnInfo* column) {
        for (const TResolvedField& f : fields)
            if (f.Column == column)
                return delta.Fields[std::size_t(f.DeltaIndex)].Name;
        return column->Name;
    };
    std::vector<const TColumnInfo*> named;
    for (const QString& name : refusal.Names)
        for (const TColumnInfo& column : columns)
            if (column.Name.compare(name, Qt::CaseInsensitive) == 0
                && std::find(named.begin(), named.end(), &column) == named.end())
                named.push_back(&column);
    if (named.size() == 1)
        return spelled(named.front());
    if (!named.empty())
        return {};

    std::vector<const TColumnInfo*> suspects;
    for (const TResolvedField& f : written) {
        const QVariant& value = row.NewValues.at(f.DeltaIndex);
        if (refusal.Kind == TUpdateErrorKind::Required ? (value.isNull() && f.Column->Def.Required)
            : refusal.Kind == TUpdateErrorKind::InvalidValue ? !fitsColumn(value, *f.Column, database)
                                                             : false)
            suspects.push_back(f.Column);
    }
    return suspects.size() == 1 ? spelled(suspects.front()) : QString();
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

QString TProvider::RequiredMessage(const QString& field)
{
    // Word for word the client's own check of required fields, which usually speaks first.
    return field.isEmpty() ? QStringLiteral("Al registro le falta un valor que la tabla requiere.")
                           : QStringLiteral("El campo '%1' debe tener un valor").arg(field);
}

QString TProvider::InvalidValueMessage(const QString& field)
{
    return field.isEmpty() ? QStringLiteral("Uno de los valores del registro no es válido.")
                           : QStringLiteral("El valor del campo '%1' no es válido.").arg(field);
}

QString TProvider::ReferenceMessage(const QString& field)
{
    return field.isEmpty() ? QStringLiteral("El registro hace referencia a datos que no existen.")
                           : QStringLiteral("El valor del campo '%1' no existe en la tabla relacionada.").arg(field);
}

QString TProvider::ReferredToMessage()
{
    return QStringLiteral("El registro no se puede eliminar ni cambiar de llave porque otros datos hacen referencia a él.");
}

QString TProvider::RefusedMessage(const QString& table)
{
    return QStringLiteral("No se pudo guardar el registro en la tabla %1.").arg(table);
}

TDataPacket TProvider::GetRecords(TServerDatabase& database, const QString& commandText, const TParamList& params) const
{
    QString text;
    const bool clientText = !commandText.trimmed().isEmpty();
    if (clientText) {
        if (!m_acceptCommandText)
            throw EServerError(QStringLiteral("El proveedor %1 no admite consultas del cliente.").arg(m_name));
        text = commandText;
    } else {
        text = m_statement;
    }
    if (!clientText && text.trimmed().isEmpty())
        throw EServerError(QStringLiteral("El proveedor %1 no tiene una consulta que ejecutar.").arg(m_name));

    // The text is read (and, from a client, vetted) once; later requests with the same
    // text reuse what was found.
    TReadPlan* plan = database.FindReadPlan(text, m_table);
    if (!plan) {
        if (clientText)
            CheckSingleReadStatement(text, database.Dialect());
        plan = &database.AddReadPlan(text, m_table, ToPositional(text, database.Dialect()));
        plan->CheckedAsCommandText = clientText;
    } else if (clientText && !plan->CheckedAsCommandText) {
        CheckSingleReadStatement(text, database.Dialect());
        plan->CheckedAsCommandText = true;
    }

    QVariantList values;
    values.reserve(plan->Statement.Params.size());
    for (const QString& name : plan->Statement.Params) {
        auto found = std::find_if(params.begin(), params.end(),
                                  [&](const TParamValue& p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (found == params.end())
            throw EServerError(QStringLiteral("Falta el valor del parámetro %1.").arg(name));
        values.append(found->DataType == TFieldType::ftUnknown ? found->Value : database.ToDatabase(found->Value, found->DataType));
    }

    // Every read, the provider's own included, goes through the read-only connection.
    TSqlConnection& reader = database.Reader();
    QSqlQuery& query = reader.Prepared(plan->Statement.Text);
    reader.Run(query, values);

    TDataPacket packet;
    if (plan->FieldsKnown)
        packet.Fields = plan->Fields;
    else
        packet.Fields = fieldsOf(database, query.record(), plan);
    const int count = int(packet.Fields.size());
    while (query.next()) {
        TRow row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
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

std::vector<TFieldDef> TProvider::fieldsOf(TServerDatabase& database, const QSqlRecord& record, TReadPlan* plan) const
{
    std::vector<TFieldDef> fields;
    fields.reserve(std::size_t(record.count()));
    const std::vector<TColumnInfo>& tableColumns = database.TableColumns(m_table);
    // A column the catalogue does not describe takes its type from the driver, which may
    // read it from the first row: such definitions are not kept.
    bool fromCatalog = true;
    for (int i = 0; i < record.count(); ++i) {
        TFieldDef def;
        if (const TFieldDef* known = database.CatalogField(record.fieldName(i))) {
            def = *known;
        } else {
            def.DataType = fieldTypeOf(record.field(i));
            fromCatalog = false;
        }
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
        fields.push_back(def);
    }
    if (fromCatalog) {
        plan->Fields = fields;
        plan->FieldsKnown = true;
    }
    return fields;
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
                terms.append(f.Column->Quoted + QStringLiteral(" IS NULL"));
            } else {
                terms.append(f.Column->Quoted + QStringLiteral(" = ?"));
                values.append(database.ToDatabase(old, f.Column->Def.DataType));
            }
        }
        return terms.join(QStringLiteral(" AND "));
    };

    // The person reads what kind of refusal it was, in Spanish and with the field; the
    // driver's own text goes only to the administrator's log.
    auto describeRefusal = [&](TUpdateError& failure, const QSqlError& error, const TDeltaRow& row,
                               const std::vector<TResolvedField>& written) {
        qWarning().noquote() << QStringLiteral("Proveedor %1: la base de datos rechazó una fila de la tabla %2 (código %3): %4")
                                    .arg(m_name, m_table, error.nativeErrorCode(), loggableDriverText(error));
        const TRefusal refusal = dialect == TSqlDialect::PostgreSQL ? classifyPostgres(error, m_table) : classifySqlite(error);
        const bool refersToOthers = row.Kind != TUpdateKind::ukDelete && !refusal.ReferredTo;
        failure.Kind = refusal.Kind;
        if (refusal.Kind == TUpdateErrorKind::Required || refusal.Kind == TUpdateErrorKind::InvalidValue
            || (refusal.Kind == TUpdateErrorKind::Reference && refersToOthers))
            failure.FieldName = refusedField(refusal, columns, fields, written, delta, row, database);
        switch (refusal.Kind) {
        case TUpdateErrorKind::KeyViolation: failure.Message = KeyViolationMessage(m_table); break;
        case TUpdateErrorKind::Required: failure.Message = RequiredMessage(failure.FieldName); break;
        case TUpdateErrorKind::InvalidValue: failure.Message = InvalidValueMessage(failure.FieldName); break;
        case TUpdateErrorKind::Reference:
            failure.Message = refersToOthers ? ReferenceMessage(failure.FieldName) : ReferredToMessage();
            break;
        case TUpdateErrorKind::Conflict:
        case TUpdateErrorKind::Other: failure.Message = RefusedMessage(m_table); break;
        }
    };

    // A savepoint per row undoes a failed row alone and keeps PostgreSQL's transaction
    // usable for the rows after it. It cannot matter when the first failure ends the
    // delta (no error allowed: everything is rolled back) or when there is no other row.
    const bool savepoints = maxErrors != 0 && delta.Rows.size() > 1;
    bool aborted = false;   // a row failed without a savepoint: nothing may be committed

    TApplyResult result;
    TSqlConnection& writer = database.Writer();
    database.Begin(writer);
    try {
        for (std::size_t r = 0; r < delta.Rows.size(); ++r) {
            const TDeltaRow& row = delta.Rows[r];
            QString sql;
            QVariantList values;
            std::vector<TResolvedField> written;   // the fields whose new values the statement stores
            if (row.Kind == TUpdateKind::ukInsert) {
                QStringList names, markers;
                for (const TResolvedField& f : fields) {
                    if (!(f.Flags & pfInUpdate) && !f.Column->Key)
                        continue;
                    names.append(f.Column->Quoted);
                    markers.append(QStringLiteral("?"));
                    written.push_back(f);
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
                    assignments.append(f.Column->Quoted + QStringLiteral(" = ?"));
                    values.append(database.ToDatabase(now, f.Column->Def.DataType));
                    written.push_back(f);
                }
                if (assignments.isEmpty())
                    continue;
                sql = QStringLiteral("UPDATE %1 SET %2 WHERE ").arg(table, assignments.join(QStringLiteral(", ")));
                sql += whereClause(row, values);
            } else {
                sql = QStringLiteral("DELETE FROM %1 WHERE ").arg(table);
                sql += whereClause(row, values);
            }

            if (savepoints)
                database.Savepoint(writer);
            QSqlQuery& query = writer.Prepared(sql);
            QSqlError error;
            TUpdateError failure;
            failure.DeltaRow = int(r);
            failure.ClientRow = row.ClientRow;
            bool failed = false;
            if (!writer.Run(query, values, &error)) {
                failed = true;
                describeRefusal(failure, error, row, written);
            } else if (row.Kind != TUpdateKind::ukInsert && query.numRowsAffected() == 0) {
                failed = true;
                failure.Kind = TUpdateErrorKind::Conflict;
                failure.Message = ConflictMessage();
            }
            query.finish();
            if (failed) {
                if (savepoints)
                    database.RollbackToSavepoint(writer);
                else
                    aborted = true;
                result.Errors.push_back(failure);
                ++result.ErrorCount;
            }
            if (savepoints)
                database.ReleaseSavepoint(writer);
            if (failed && maxErrors >= 0 && result.ErrorCount > maxErrors)
                break;
        }
        result.Applied = maxErrors < 0 || result.ErrorCount <= maxErrors;
        // Without savepoints a failure leaves no row worth keeping: past MaxErrors the
        // delta is refused, and within it the failed row was the only one.
        if (result.Applied && !aborted)
            database.Commit(writer);
        else
            database.Rollback(writer);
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
