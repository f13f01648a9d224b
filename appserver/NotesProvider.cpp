/*
 * Reads and adds the notes of GN_NOTAS. A read takes its program and company from the parameters
 * and converts each row with one column table, which also supplies the packet's field definitions.
 * An add walks the delta in a single transaction, checks each row before touching the table, and
 * collects refusals as row errors instead of raising them. The number of refusals against
 * maxErrors then decides whether the accepted notes are committed or the whole delta is rolled
 * back.
 */
#include "NotesProvider.h"

#include "QueryGuard.h"
#include "ServerDatabase.h"

#include <QDateTime>
#include <QSqlError>

namespace {

struct TNoteColumn {
    const char* Name;
    TFieldType Type;
    int Size;
};

// The order must match the SELECT list in ReadNotes, which pairs entry i with query.value(i): a
// column moved in one place alone would be converted with another column's type.
const TNoteColumn NoteColumns[] = {
    {"ID", TFieldType::ftInteger, 0},           {"NOM_PROG", TFieldType::ftString, 20},
    {"COD_EMPR", TFieldType::ftSmallint, 0},    {"ACT_USUA", TFieldType::ftString, 8},
    {"ACT_HORA", TFieldType::ftDateTime, 0},    {"TXT_NOTA", TFieldType::ftString, NoteMaxLength},
};

const TParamValue* findParam(const TParamList& params, const char* name)
{
    for (const TParamValue& p : params)
        if (p.Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// Returns -1 for a field the delta does not carry; newValue turns that into a null value, so the
// row ends in a refusal and not in an index out of range.
int fieldIndex(const TDelta& delta, const char* name)
{
    for (std::size_t i = 0; i < delta.Fields.size(); ++i)
        if (delta.Fields[i].Name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QVariant newValue(const TDeltaRow& row, int index)
{
    return index >= 0 && index < row.NewValues.size() ? row.NewValues.at(index) : QVariant();
}

} // namespace

TDataPacket ReadNotes(TServerDatabase& database, const QString& providerName, const QString& commandText,
                      const TParamList& params)
{
    if (!commandText.trimmed().isEmpty())
        throw EServerError(QStringLiteral("El proveedor %1 no admite consultas del cliente.").arg(providerName));
    const TParamValue* program = findParam(params, "NOM_PROG");
    const TParamValue* company = findParam(params, "COD_EMPR");
    if (!program || program->Value.isNull())
        throw EServerError(QStringLiteral("Falta el valor del parámetro NOM_PROG."));
    if (!company || company->Value.isNull())
        throw EServerError(QStringLiteral("Falta el valor del parámetro COD_EMPR."));

    TDataPacket packet;
    for (const TNoteColumn& column : NoteColumns) {
        TFieldDef def;
        def.Name = QString::fromLatin1(column.Name);
        def.DataType = column.Type;
        def.Size = column.Size;
        // ID alone identifies a row; the other columns are marked as updatable and take no part in
        // the key.
        def.ProviderFlags = def.Name == QLatin1String("ID") ? pfInWhere | pfInKey : pfInUpdate;
        packet.Fields.push_back(def);
    }
    TSqlConnection& writer = database.Writer();
    QSqlQuery& query = writer.Prepared(QStringLiteral(
        "SELECT ID, NOM_PROG, COD_EMPR, ACT_USUA, ACT_HORA, TXT_NOTA FROM GN_NOTAS "
        "WHERE NOM_PROG = ? AND COD_EMPR = ? ORDER BY ACT_HORA DESC, ID DESC"));
    // The values follow the order of the markers. The program is trimmed here as AddNotes trims it
    // before storing, so both sides compare the same text.
    writer.Run(query, {program->Value.toString().trimmed(), database.ToDatabase(company->Value, TFieldType::ftSmallint)});
    while (NextRow(writer, query, QStringLiteral("las notas"))) {
        TRow row;
        for (int i = 0; i < int(std::size(NoteColumns)); ++i)
            row.append(TServerDatabase::FromDatabase(query.value(i), NoteColumns[i].Type));
        packet.Rows.push_back(std::move(row));
    }
    query.finish();
    return packet;
}

TApplyResult AddNotes(TServerDatabase& database, const TDelta& delta, int maxErrors, const QString& userCode)
{
    const int programField = fieldIndex(delta, "NOM_PROG");
    const int companyField = fieldIndex(delta, "COD_EMPR");
    const int textField = fieldIndex(delta, "TXT_NOTA");

    TApplyResult result;
    TSqlConnection& writer = database.Writer();
    database.BeginApply(writer);
    try {
        for (std::size_t r = 0; r < delta.Rows.size(); ++r) {
            const TDeltaRow& row = delta.Rows[r];
            const QString program = newValue(row, programField).toString().trimmed();
            const QVariant company = newValue(row, companyField);
            // Trimming comes before the checks, so a note of blanks counts as empty and blanks at
            // the ends do not use up the length. QString counts UTF-16 units: an emoji outside the
            // basic plane takes two of the 4000.
            const QString text = newValue(row, textField).toString().trimmed();
            // Empty means the row is still accepted. The company look-up and the insert each run
            // only while it stays empty, and the first reason found is the one reported.
            QString refusal;
            if (row.Kind != TUpdateKind::ukInsert)
                refusal = QStringLiteral("Las notas no se modifican ni se borran.");
            else if (text.isEmpty())
                refusal = QStringLiteral("La nota está vacía.");
            else if (text.size() > NoteMaxLength)
                refusal = QStringLiteral("La nota pasa de %1 caracteres.").arg(NoteMaxLength);
            else if (program.isEmpty() || program.size() > 20)
                refusal = QStringLiteral("La nota no indica un programa válido.");
            else if (company.isNull())
                refusal = QStringLiteral("La nota no indica la empresa.");
            if (refusal.isEmpty()) {
                QSqlQuery& exists = writer.Prepared(QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = ?"));
                writer.Run(exists, {database.ToDatabase(company, TFieldType::ftSmallint)});
                if (!NextRow(writer, exists, QStringLiteral("las empresas")))
                    refusal = QStringLiteral("La empresa %1 no existe.").arg(company.toString());
                exists.finish();
            }
            if (refusal.isEmpty()) {
                // A savepoint per note: a failed one is undone alone and PostgreSQL's
                // transaction stays usable for the notes after it.
                database.Savepoint(writer);
                QSqlQuery& insert = writer.Prepared(QStringLiteral(
                    "INSERT INTO GN_NOTAS (NOM_PROG, COD_EMPR, ACT_USUA, ACT_HORA, TXT_NOTA) VALUES (?, ?, ?, ?, ?)"));
                QSqlError error;
                // The values follow the insert's column list. The time is taken per note, so the
                // notes of one delta can carry different times.
                const QVariantList values{program, database.ToDatabase(company, TFieldType::ftSmallint), userCode,
                                          database.ToDatabase(QDateTime::currentDateTime(), TFieldType::ftDateTime), text};
                if (!writer.Run(insert, values, &error)) {
                    database.RollbackToSavepoint(writer);
                    refusal = QStringLiteral("No se pudo guardar la nota.");
                }
                insert.finish();
                // Runs after a failed insert too: rolling back to a savepoint undoes the work but
                // leaves the savepoint defined, so it still has to be released before the next
                // note sets its own.
                database.ReleaseSavepoint(writer);
            }
            if (!refusal.isEmpty()) {
                TUpdateError failure;
                failure.DeltaRow = int(r);
                failure.ClientRow = row.ClientRow;
                failure.Message = refusal;
                result.Errors.push_back(failure);
                ++result.ErrorCount;
                // A negative maxErrors sets no limit, and 0 stops at the first refusal. With 2,
                // the third refusal ends the loop and the rows after it are not looked at.
                if (maxErrors >= 0 && result.ErrorCount > maxErrors)
                    break;
            }
        }
        // Repeats the loop's test to tell an early stop from a full pass. With maxErrors 2 and
        // five notes of which two are refused, the other three are committed and both errors still
        // go back.
        if (maxErrors >= 0 && result.ErrorCount > maxErrors) {
            database.Rollback(writer);
        } else {
            result.Applied = true;
            database.CommitApply(writer, result);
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
