#include "Provider.h"

#include "QueryGuard.h"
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

TProvider& TProvider::KeepHistory(bool keep)
{
    m_keepHistory = keep;
    return *this;
}

TProvider& TProvider::SetReadLimits(const TReadLimits& limits)
{
    m_limits = limits;
    return *this;
}

TProvider& TProvider::SetApplyAttempts(int attempts)
{
    m_applyAttempts = std::max(1, attempts);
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

QString TProvider::BusyMessage()
{
    return QStringLiteral("Otros usuarios estaban guardando los mismos registros al mismo tiempo y no se pudieron "
                          "guardar los cambios; vuelva a intentarlo.");
}

QString TProvider::TooManyRowsMessage(qint64 maxRows)
{
    return QStringLiteral("La consulta devuelve más de %1 registros, el máximo que entrega el servidor; "
                          "limite la consulta con un filtro.").arg(maxRows);
}

QString TProvider::TooManyBytesMessage(qint64 maxBytes)
{
    const QString amount = maxBytes >= (1 << 20) ? QStringLiteral("%1 MB").arg(maxBytes >> 20) : QStringLiteral("%1 bytes").arg(maxBytes);
    return QStringLiteral("La consulta devuelve más de %1 de datos, el máximo que entrega el servidor; "
                          "limite la consulta con un filtro.").arg(amount);
}

TDataPacket TProvider::GetRecords(TServerDatabase& database, const QString& commandText, const TParamList& params) const
{
    QVariantList values;
    bool clientText = false;
    TReadPlan& plan = readPlan(database, commandText, params, values, clientText);
    return readRows(database, plan, values, clientText);
}

void TProvider::StreamRecords(TServerDatabase& database, const QString& commandText, const TParamList& params,
                              const TRecordsSink& sink) const
{
    QVariantList values;
    bool clientText = false;
    TReadPlan& plan = readPlan(database, commandText, params, values, clientText);
    readRows(database, plan, values, clientText, &sink);
}

TReadPlan& TProvider::readPlan(TServerDatabase& database, const QString& commandText, const TParamList& params,
                               QVariantList& values, bool& clientText) const
{
    QString text;
    clientText = !commandText.trimmed().isEmpty();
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
        plan->MayCallFunctions = MayCallFunctions(text, database.Dialect());
    } else if (clientText && !plan->CheckedAsCommandText) {
        CheckSingleReadStatement(text, database.Dialect());
        plan->CheckedAsCommandText = true;
    }

    values.clear();
    values.reserve(plan->Statement.Params.size());
    for (const QString& name : plan->Statement.Params) {
        auto found = std::find_if(params.begin(), params.end(),
                                  [&](const TParamValue& p) { return p.Name.compare(name, Qt::CaseInsensitive) == 0; });
        if (found == params.end())
            throw EServerError(QStringLiteral("Falta el valor del parámetro %1.").arg(name));
        values.append(found->DataType == TFieldType::ftUnknown ? found->Value : database.ToDatabase(found->Value, found->DataType));
    }

    return *plan;
}

namespace {

// A streamed read's first part is small, so that the desk starts on it at once; the
// others hold about this many bytes of rows as the server holds them.
constexpr std::size_t kFirstPartRows = 256;
constexpr qint64 kPartBytes = 2 << 20;

} // namespace

TDataPacket TProvider::readRows(TServerDatabase& database, TReadPlan& plan, const QVariantList& values, bool clientText,
                                const TRecordsSink* sink) const
{
    // Every read, the provider's own included, goes through the read-only connection.
    TSqlConnection& reader = database.Reader();
    TakeReaderDenial();
    QSqlQuery* prepared = nullptr;
    try {
        prepared = &reader.Prepared(plan.Statement.Text);
    } catch (const EServerError&) {
        const QString denial = TakeReaderDenial();
        if (denial.isEmpty())
            throw;
        throw EServerError(QStringLiteral("El servidor no permite en una consulta de lectura %1.").arg(denial));
    }
    QSqlQuery& query = *prepared;
    const QString source = QStringLiteral("los datos del proveedor %1").arg(m_name);

    // On PostgreSQL a client's text that may call a function runs in a read-only
    // transaction of its own, rolled back at the end: whatever it sets (set_config(), a
    // setting turned off) ends with it. A text without a call cannot set anything, and the
    // SQLite reader's authorizer lets a statement read and nothing else: there a look-up
    // run for every row of a listing costs one statement, not three.
    const bool ownTransaction = clientText && plan.MayCallFunctions && database.Dialect() == TSqlDialect::PostgreSQL;
    if (ownTransaction)
        reader.Exec(QStringLiteral("BEGIN READ ONLY"));
    try {
        QSqlError error;
        if (!reader.Run(query, values, &error))
            RaiseReadFailure(reader, error, source);

        TDataPacket packet;
        if (plan.FieldsKnown)
            packet.Fields = plan.Fields;
        else
            packet.Fields = fieldsOf(database, query.record(), &plan);
        const int count = int(packet.Fields.size());
        if (sink)
            sink->Fields(packet.Fields);
        // The rows' size as the server holds them, roughly: a list and a variant per value,
        // and the characters or bytes of texts and blobs.
        qint64 bytes = 0;
        qint64 rowsRead = 0;
        qint64 partStart = 0;   // bytes when the part being filled began
        bool firstPartSent = false;
        while (NextRow(reader, query, source)) {
            if (rowsRead >= m_limits.MaxRows) {
                query.finish();
                throw EServerError(TooManyRowsMessage(m_limits.MaxRows));
            }
            TRow row;
            row.reserve(count);
            bytes += 32 + 16 * count;
            for (int i = 0; i < count; ++i) {
                const QVariant value = query.value(i);
                const TFieldType type = packet.Fields[std::size_t(i)].DataType;
                row.append(type == TFieldType::ftUnknown ? (value.isNull() ? QVariant() : value)
                                                         : TServerDatabase::FromDatabase(value, type));
                if (value.typeId() == QMetaType::QString)
                    bytes += 2 * qint64(value.toString().size());
                else if (value.typeId() == QMetaType::QByteArray)
                    bytes += value.toByteArray().size();
            }
            if (bytes > m_limits.MaxBytes) {
                query.finish();
                throw EServerError(TooManyBytesMessage(m_limits.MaxBytes));
            }
            packet.Rows.push_back(std::move(row));
            ++rowsRead;
            if (sink && (firstPartSent ? bytes - partStart >= kPartBytes : packet.Rows.size() >= kFirstPartRows)) {
                sink->Rows(packet.Rows);
                packet.Rows.clear();
                partStart = bytes;
                firstPartSent = true;
            }
        }
        // Ends the statement so that SQLite's read snapshot does not outlive the request.
        query.finish();
        if (ownTransaction)
            reader.Exec(QStringLiteral("ROLLBACK"));
        if (sink && sink->LastRows) {
            sink->LastRows(packet.Rows);
            packet.Rows.clear();
        } else if (sink && (!packet.Rows.empty() || !firstPartSent)) {
            sink->Rows(packet.Rows);
            packet.Rows.clear();
        }
        return packet;
    } catch (...) {
        // A read given up part-way (its receiver stopped it) ends its statement too.
        query.finish();
        if (ownTransaction) {
            try {
                reader.Exec(QStringLiteral("ROLLBACK"));
            } catch (const EServerError&) {
                // The first error is the one worth reporting.
            }
        }
        throw;
    }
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
