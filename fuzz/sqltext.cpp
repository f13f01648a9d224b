// Statement text: the shared scanner, the server's check of a client's command text and
// its replacement of ":NAME" markers, on both dialects. The server may refuse a text with
// an EServerError; nothing may crash, the scanner's pieces cover the text in order, and
// the server binds exactly the markers the client's scanner names.
#include "FuzzSupport.h"
#include "SqlScanner.h"
#include "SqlText.h"

namespace {

QStringList distinctNames(const QStringList& names)
{
    QStringList distinct;
    for (const QString& name : names)
        if (!distinct.contains(name, Qt::CaseInsensitive))
            distinct.append(name);
    return distinct;
}

bool sameNames(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i).compare(b.at(i), Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const TSqlDialect dialect = data[0] & 1 ? TSqlDialect::PostgreSQL : TSqlDialect::SQLite;
    const QString text = Fuzz::Text(data + 1, size - 1);

    const TSqlScan scan = ScanSql(text, dialect);
    qsizetype at = 0;
    for (const TSqlPiece& piece : scan.Pieces) {
        FUZZ_CHECK(piece.Begin == at && piece.End > piece.Begin, text);
        at = piece.End;
    }
    FUZZ_CHECK(at == text.size(), text);
    const QStringList clientNames = SqlParamNames(text, dialect);
    if (!text.contains(QLatin1Char('(')) && scan.Complete)
        FUZZ_CHECK(!MayCallFunctions(text, dialect), text);

    try {
        CheckSingleReadStatement(text, dialect);
    } catch (const EServerError&) {
    }
    try {
        const TPositionalStatement statement = ToPositional(text, dialect);
        FUZZ_CHECK(scan.Complete, text);
        FUZZ_CHECK(sameNames(distinctNames(statement.Params), clientNames),
                   QStringLiteral("%1\n  server: %2\n  client: %3").arg(text, statement.Params.join(QLatin1Char(',')), clientNames.join(QLatin1Char(','))));
        FUZZ_CHECK(statement.Text.count(QLatin1Char('?')) >= statement.Params.size(), text);
    } catch (const EServerError&) {
        FUZZ_CHECK(!scan.Complete, QStringLiteral("refused a complete text: ") + text);
    }
    return 0;
}
