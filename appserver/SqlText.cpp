/*
 * Works on statement text as the pieces the scanner cuts it into, so that what stands inside a
 * literal or a comment is not taken for code. Rewriting for positional binding and the single-read
 * check both go through completeScan, which raises on text left open. The function-call test asks
 * the scanner directly, because for such text it has to answer true instead of raising. Nothing is
 * kept between calls.
 */
#include "SqlText.h"

#include "AppServer.h"

namespace {

TSqlScan completeScan(const QString& text, TSqlDialect dialect)
{
    TSqlScan scan = ScanSql(text, dialect);
    if (!scan.Complete)
        throw EServerError(QStringLiteral("La sentencia tiene comillas o comentarios sin cerrar."));
    return scan;
}

} // namespace

TPositionalStatement ToPositional(const QString& text, TSqlDialect dialect)
{
    TPositionalStatement result;
    result.Text.reserve(text.size());
    // The loop binds to a member of the returned scan, which keeps the whole temporary alive until
    // the loop ends.
    for (const TSqlPiece& piece : completeScan(text, dialect).Pieces) {
        switch (piece.Kind) {
        case TSqlPieceKind::Comment: result.Text += QLatin1Char(' '); break;
        case TSqlPieceKind::Marker:
            // Leaves out the colon: a marker :ID from 10 to 13 gives mid(11, 2), which is ID.
            result.Params.append(text.mid(piece.Begin + 1, piece.End - piece.Begin - 1));
            result.Text += QLatin1Char('?');
            break;
        case TSqlPieceKind::Code:
        case TSqlPieceKind::Literal: result.Text += QStringView(text).mid(piece.Begin, piece.End - piece.Begin); break;
        }
    }
    return result;
}

void CheckSingleReadStatement(const QString& text, TSqlDialect dialect)
{
    QString firstWord;
    bool haveFirstWord = false;
    bool statementEnded = false;
    for (const TSqlPiece& piece : completeScan(text, dialect).Pieces) {
        if (piece.Kind == TSqlPieceKind::Comment)
            continue;
        if (piece.Kind != TSqlPieceKind::Code) {
            if (statementEnded)
                throw EServerError(QStringLiteral("Solo se admite una sentencia por consulta."));
            // A literal or marker in first place leaves firstWord empty, so the last test refuses
            // the text.
            haveFirstWord = true;
            continue;
        }
        for (qsizetype i = piece.Begin; i < piece.End; ++i) {
            const QChar c = text.at(i);
            if (statementEnded) {
                if (c != QLatin1Char(';') && !c.isSpace())
                    throw EServerError(QStringLiteral("Solo se admite una sentencia por consulta."));
                continue;
            }
            if (c == QLatin1Char(';')) {
                statementEnded = true;
                continue;
            }
            // Opening parentheses are passed over, so (SELECT 1) still begins with SELECT.
            if (haveFirstWord || c.isSpace() || c == QLatin1Char('('))
                continue;
            haveFirstWord = true;
            qsizetype j = i;
            while (j < piece.End && text.at(j).isLetter())
                ++j;
            firstWord = text.mid(i, j - i);
        }
    }
    // Empty text, or a first character that is not a letter, also arrives here with an empty
    // firstWord.
    if (firstWord.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0
        && firstWord.compare(QLatin1String("WITH"), Qt::CaseInsensitive) != 0)
        throw EServerError(QStringLiteral("Solo se admiten consultas de lectura (SELECT)."));
}

QString QuoteIdentifier(const QString& name)
{
    QString inner = name;
    // The name a"b comes out as "a""b".
    inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

bool MayCallFunctions(const QString& text, TSqlDialect dialect)
{
    const TSqlScan scan = ScanSql(text, dialect);
    if (!scan.Complete)
        return true;
    // Errs towards true: the parenthesis of IN (1, 2) counts too.
    for (const TSqlPiece& piece : scan.Pieces)
        if (piece.Kind == TSqlPieceKind::Code && QStringView(text).mid(piece.Begin, piece.End - piece.Begin).contains(QLatin1Char('(')))
            return true;
    return false;
}
