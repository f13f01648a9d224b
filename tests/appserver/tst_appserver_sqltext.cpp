// Reading statement text: parameter markers and the vetting of a client's free command text.
#include "SqlText.h"

#include "AppServer.h"
#include "Params.h"

#include <QTest>

// The data columns hold their values as QVariant, so the dialect must be a known meta type before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(TSqlDialect)

class tst_AppServerSqlText : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once for each row. Renaming one without the other leaves the test without its rows.
    void toPositional_data();
    void toPositional();
    void unterminated_data();
    void unterminated();
    void singleReadStatement_data();
    void singleReadStatement();
    void clientAndServerAgree_data();
    void clientAndServerAgree();
    void functionCallsFound_data();
    void functionCallsFound();
    void lastingCallsRefused_data();
    void lastingCallsRefused();
};

namespace {

// The distinct names of the markers the server binds, as the client lists them; "<error>"
// when the server refuses the text.
QStringList serverNames(const QString& text, TSqlDialect dialect)
{
    // Names are kept in order of first appearance and in their first spelling, so :Yes followed by
    // :YES gives just "Yes". ToPositional itself keeps both, since it binds one value per marker.
    QStringList names;
    try {
        for (const QString& name : ToPositional(text, dialect).Params)
            if (!names.contains(name, Qt::CaseInsensitive))
                names.append(name);
    } catch (const EServerError&) {
        // Turning the refusal into a list lets a row state it as an expected value, next to the
        // rows that succeed.
        return {QStringLiteral("<error>")};
    }
    return names;
}

} // namespace

void tst_AppServerSqlText::toPositional_data()
{
    QTest::addColumn<TSqlDialect>("dialect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("params");
    // Rows inside the loop must hold for both dialects. A text that the two engines read
    // differently belongs below it, under one dialect.
    const auto both = {TSqlDialect::SQLite, TSqlDialect::PostgreSQL};
    for (TSqlDialect d : both) {
        // The prefix keeps row names distinct between the two passes. addRow takes a printf
        // format, so a literal percent sign in a row name has to be doubled.
        const char* n = d == TSqlDialect::SQLite ? "sqlite" : "postgresql";
        QTest::addRow("%s: duplicate check", n) << d
            << "SELECT * FROM NM_LQMRE WHERE COD_EMPR = :COD_EMPR AND COD_MDEJ = :COD_MDEJ "
            << "SELECT * FROM NM_LQMRE WHERE COD_EMPR = ? AND COD_MDEJ = ? " << QStringList{"COD_EMPR", "COD_MDEJ"};
        // The name ends at the carriage return, and the line break reaches the output unchanged.
        QTest::addRow("%s: marker right after =", n) << d << "WHERE COD_EMPR =:PCODEMPR\r\n"
            << "WHERE COD_EMPR =?\r\n" << QStringList{"PCODEMPR"};
        // Each marker becomes its own question mark, so a repeated name is listed again, spelled
        // as it stands in the text: "P", then "p".
        QTest::addRow("%s: same name twice binds twice", n) << d << "a = :P or b = :p"
            << "a = ? or b = ?" << QStringList{"P", "p"};
        // A double colon has to be taken as a pair; otherwise its second colon would start a
        // marker named "text". In :A::int the name stops at A and the cast stays behind the
        // question mark.
        QTest::addRow("%s: cast is no marker", n) << d << "SELECT x::text, :A::int"
            << "SELECT x::text, ?::int" << QStringList{"A"};
        QTest::addRow("%s: marker in a string stays", n) << d << "SELECT ':NO', 'it''s :NO', :YES"
            << "SELECT ':NO', 'it''s :NO', ?" << QStringList{"YES"};
        QTest::addRow("%s: marker in a quoted name stays", n) << d << "SELECT \":NO\" FROM t WHERE a = :YES"
            << "SELECT \":NO\" FROM t WHERE a = ?" << QStringList{"YES"};
        // The blank stands in for the comment alone: the spaces around it stay, hence three before
        // WHERE, and so does the line feed that ends a -- comment. The question mark in the
        // comment disappears too, so it cannot pass for a placeholder.
        QTest::addRow("%s: comments become a blank", n) << d << "SELECT 1 -- :NO ?\nFROM t /* :NO */ WHERE a = :YES"
            << "SELECT 1  \nFROM t   WHERE a = ?" << QStringList{"YES"};
        QTest::addRow("%s: colon and digit is no marker", n) << d << "SELECT a[1:2], '10:30'"
            << "SELECT a[1:2], '10:30'" << QStringList{};
    }
    // The lone quote is content of the dollar string. Read as the start of a string, it would
    // swallow :YES.
    QTest::newRow("postgresql: dollar string hides a marker") << TSqlDialect::PostgreSQL << "SELECT $q$ :NO ' $q$, :YES"
        << "SELECT $q$ :NO ' $q$, ?" << QStringList{"YES"};
    // The scanner sees E'\' :NO', where the backslash makes the next quote part of the string. The
    // string therefore ends after :NO, and only :YES is bound.
    QTest::newRow("postgresql: escape string with a backslash quote") << TSqlDialect::PostgreSQL << "SELECT E'\\' :NO', :YES"
        << "SELECT E'\\' :NO', ?" << QStringList{"YES"};
    QTest::newRow("postgresql: nested comment") << TSqlDialect::PostgreSQL << "SELECT /* a /* :NO */ :NO */ :YES"
        << "SELECT   ?" << QStringList{"YES"};
    QTest::newRow("sqlite: bracket name hides a marker") << TSqlDialect::SQLite << "SELECT [:NO] FROM t WHERE a = :YES"
        << "SELECT [:NO] FROM t WHERE a = ?" << QStringList{"YES"};
}

void tst_AppServerSqlText::toPositional()
{
    QFETCH(TSqlDialect, dialect);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(QStringList, params);
    const TPositionalStatement s = ToPositional(text, dialect);
    // QCOMPARE leaves the function on a mismatch, so the names are compared only once the text is
    // right.
    QCOMPARE(s.Text, expected);
    QCOMPARE(s.Params, params);
}

void tst_AppServerSqlText::unterminated_data()
{
    QTest::addColumn<TSqlDialect>("dialect");
    QTest::addColumn<QString>("text");
    QTest::newRow("string") << TSqlDialect::SQLite << "SELECT 'abc";
    QTest::newRow("quoted name") << TSqlDialect::PostgreSQL << "SELECT \"abc";
    QTest::newRow("block comment") << TSqlDialect::SQLite << "SELECT 1 /* abc";
    // Two openings and one closing leave the outer comment open in PostgreSQL. SQLite does not
    // nest comments and would take this one as closed, so the row is for one dialect.
    QTest::newRow("postgresql: nested comment closed once") << TSqlDialect::PostgreSQL << "SELECT /* /* */ 1";
    QTest::newRow("postgresql: dollar string") << TSqlDialect::PostgreSQL << "SELECT $$abc";
}

void tst_AppServerSqlText::unterminated()
{
    QFETCH(TSqlDialect, dialect);
    QFETCH(QString, text);
    // Both entry points must refuse such a text, because what lies inside the open quote or
    // comment and what lies outside cannot be told apart.
    QVERIFY_THROWS_EXCEPTION(EServerError, ToPositional(text, dialect));
    QVERIFY_THROWS_EXCEPTION(EServerError, CheckSingleReadStatement(text, dialect));
}

void tst_AppServerSqlText::singleReadStatement_data()
{
    QTest::addColumn<TSqlDialect>("dialect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    const auto both = {TSqlDialect::SQLite, TSqlDialect::PostgreSQL};
    for (TSqlDialect d : both) {
        const char* n = d == TSqlDialect::SQLite ? "sqlite" : "postgresql";
        // Leading blanks, doubled blanks and Windows line ends must not matter to the check.
        QTest::addRow("%s: select", n) << d << " SELECT COD_MDEJ, NOM_MDEJ AS DtfNomMdej\r\n  FROM NM_MDEJA  \r\n WHERE COD_EMPR = 7" << true;
        QTest::addRow("%s: lower-case select", n) << d << "select cod_mdej from nm_mdeja" << true;
        QTest::addRow("%s: with", n) << d << "WITH m AS (SELECT 1 AS x) SELECT x FROM m" << true;
        // The opening parenthesis is passed over on the way to the first word, which is SELECT.
        QTest::addRow("%s: parenthesised select", n) << d << "(SELECT 1) UNION (SELECT 2)" << true;
        // A semicolon is allowed when nothing but blanks and comments follows it.
        QTest::addRow("%s: trailing semicolon and comment", n) << d << "SELECT 1; -- done\n" << true;
        QTest::addRow("%s: leading comment", n) << d << "/* list */ -- x\nSELECT 1" << true;
        QTest::addRow("%s: semicolon inside a string", n) << d << "SELECT 'a;b'" << true;
        QTest::addRow("%s: delete", n) << d << "DELETE FROM NM_LQMRE" << false;
        QTest::addRow("%s: update", n) << d << "update NM_LQMRE set PAG_APVA = 'N'" << false;
        QTest::addRow("%s: pragma", n) << d << "PRAGMA query_only = OFF" << false;
        QTest::addRow("%s: attach", n) << d << "ATTACH DATABASE 'x.users' AS u" << false;
        QTest::addRow("%s: second statement", n) << d << "SELECT 1; DELETE FROM NM_LQMRE" << false;
        // The first semicolon belongs to the comment; the one after it really ends the statement,
        // and DROP follows.
        QTest::addRow("%s: second statement after a comment", n) << d << "SELECT 1 /* ; */; DROP TABLE NM_LQMRE" << false;
        // The string holds one semicolon and the next comes directly after its closing quote. A
        // second statement is refused even when it also just reads.
        QTest::addRow("%s: second statement right after a string", n) << d << "SELECT ';';SELECT 2" << false;
        QTest::addRow("%s: select hidden in a comment", n) << d << "/* SELECT */ DELETE FROM NM_LQMRE" << false;
        QTest::addRow("%s: string first", n) << d << "'SELECT' DELETE" << false;
        QTest::addRow("%s: empty", n) << d << "  ;  " << false;
        // The first word is compared whole, not by its beginning.
        QTest::addRow("%s: selectx is no select", n) << d << "SELECTX 1" << false;
    }
    // In E'\'' the backslash keeps the second quote inside and the third closes the string, so the
    // semicolon stands outside it and DELETE is a second statement.
    QTest::newRow("postgresql: semicolon after a backslash quote") << TSqlDialect::PostgreSQL << "SELECT E'\\''; DELETE FROM t; SELECT ''" << false;
    QTest::newRow("postgresql: semicolon after a dollar string") << TSqlDialect::PostgreSQL << "SELECT $$'$$; DELETE FROM t; SELECT '$$'" << false;
    QTest::newRow("postgresql: semicolon inside a nested comment") << TSqlDialect::PostgreSQL << "SELECT 1 /* /* */ ; */" << true;
    QTest::newRow("sqlite: semicolon after a nested-looking comment") << TSqlDialect::SQLite << "SELECT 1 /* /* */ ; DELETE FROM t" << false;
}

void tst_AppServerSqlText::singleReadStatement()
{
    QFETCH(TSqlDialect, dialect);
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    // Only EServerError counts as a refusal; an exception of another type is not caught here and
    // does not pass for one.
    bool passed = true;
    try {
        CheckSingleReadStatement(text, dialect);
    } catch (const EServerError&) {
        passed = false;
    }
    QCOMPARE(passed, accepted);
}

// The texts the client's and the server's scanners once read differently. The client, not
// knowing the engine, reads as PostgreSQL does, and so does the server on PostgreSQL;
// SQLite reads some of them otherwise (and would then refuse the statement itself).
void tst_AppServerSqlText::clientAndServerAgree_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");         // the client's, and the server's on PostgreSQL
    QTest::addColumn<QStringList>("sqliteNames");   // the server's on SQLite
    const QStringList yes{"YES"};
    // SQLite has no dollar strings, so there :NO is an ordinary marker.
    QTest::newRow("dollar string") << "SELECT $$ :NO $$, :YES" << yes << QStringList{"NO", "YES"};
    // A dollar string ends only at its own tag, so the inner $$ is plain content until $a$
    // returns.
    QTest::newRow("tagged dollar string holding $$") << "SELECT $a$ $$ :NO $$ $a$ WHERE x = :YES" << yes << QStringList{"NO", "YES"};
    // On SQLite the apostrophe in "it's" opens a string that never closes, and the server refuses
    // the text.
    QTest::newRow("dollar string with a quote inside") << "SELECT $$it's :NO$$, :YES" << yes << QStringList{"<error>"};
    // PostgreSQL allows a dollar sign after the first character of a name. Taking a$$b as an
    // opening would hide :YES up to c$$.
    QTest::newRow("dollars inside a name open nothing") << "SELECT a$$b, :YES, c$$" << yes << yes;
    QTest::newRow("nested comment") << "SELECT /* a /* :NO */ :NO */ :YES" << yes << QStringList{"NO", "YES"};
    QTest::newRow("comment marks inside strings") << "SELECT '/*', :YES, '*/'" << yes << yes;
    // SQLite gives the backslash no meaning: the string ends right after it, :NO is exposed, and
    // the last quote opens a string without an end.
    QTest::newRow("escape string with a backslash quote") << "SELECT E'\\' :NO', :YES" << yes << QStringList{"<error>"};
    QTest::newRow("escape string ending in a backslash") << "SELECT e'\\\\', :YES" << yes << yes;
    QTest::newRow("plain string keeps its backslash") << "SELECT '\\', :YES" << yes << yes;
    // If the final e of "type" counted as a prefix, the backslash would escape the closing quote
    // and the string would run on over :YES.
    QTest::newRow("a word ending in e is no escape prefix") << "SELECT type'\\', :YES" << yes << yes;
    QTest::newRow("casts and slices") << "SELECT a::int, b[1:2], :YES::text" << yes << yes;
    QTest::newRow("one name in two cases") << "a = :Yes OR b = :YES" << QStringList{"Yes"} << QStringList{"Yes"};
    // PostgreSQL takes any character beyond ASCII as a letter of a name, symbols included.
    QTest::newRow("dollars ending a name that begins beyond ASCII") << "SELECT 1 AS €$$, :YES AS x$$" << yes << yes;
    QTest::newRow("dollar tag beyond ASCII") << "SELECT $€$ :NO $€$, :YES" << yes << QStringList{"NO", "YES"};
}

void tst_AppServerSqlText::clientAndServerAgree()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, sqliteNames);
    // The client's function takes no dialect, so its one answer is held against the server's
    // PostgreSQL reading. A difference would mean a marker bound by the server that the client
    // does not list, or the reverse.
    QCOMPARE(ParamNamesOf(text), names);
    QCOMPARE(serverNames(text, TSqlDialect::PostgreSQL), names);
    QCOMPARE(serverNames(text, TSqlDialect::SQLite), sqliteNames);
}

void tst_AppServerSqlText::functionCallsFound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("calls");
    QTest::newRow("a look-up") << "select cod_mdej,nom_mdej from nm_mdeja where cod_empr = :E and cod_mdej = :M" << false;
    QTest::newRow("no parenthesis, words of the kind") << "SELECT current_user, current_date FROM t" << false;
    QTest::newRow("parenthesis in a string") << "SELECT 'set_config(x)' FROM t" << false;
    QTest::newRow("parenthesis in a comment") << "SELECT a /* f(x) */ FROM t -- g(y)" << false;
    QTest::newRow("parenthesis in a quoted name") << "SELECT \"a(b\" FROM t" << false;
    // With false as its last argument, set_config changes the setting for the session, beyond the
    // current transaction.
    QTest::newRow("a call") << "SELECT set_config('default_transaction_read_only', 'off', false)" << true;
    QTest::newRow("a call by a quoted name") << "SELECT \"set_config\"('a', 'b', false)" << true;
    QTest::newRow("a call after a comment") << "SELECT pg_catalog.set_config/**/('a', 'b', false)" << true;
    // A subquery calls nothing, yet its parenthesis is enough for a yes. Erring this way costs a
    // transaction, while a missed call would run without one.
    QTest::newRow("a subquery") << "SELECT a FROM t WHERE b IN (SELECT c FROM u)" << true;
    // Text that cannot be read to its end also counts as one that may call.
    QTest::newRow("an open quote") << "SELECT 'a" << true;
    // The dollars belong to the names €$$ and x$$. Read as a dollar string, they would enclose the
    // call and hide it.
    QTest::newRow("a call after dollars ending a name") << "SELECT 1 AS €$$, set_config('a', 'b', false) AS x$$" << true;
}

// A statement without a parenthesis outside quotes and comments calls nothing; any other
// may, and runs in a transaction of its own.
void tst_AppServerSqlText::functionCallsFound()
{
    QFETCH(QString, text);
    QFETCH(bool, calls);
    QCOMPARE(MayCallFunctions(text, TSqlDialect::PostgreSQL), calls);
}

void tst_AppServerSqlText::lastingCallsRefused_data()
{
    QTest::addColumn<TSqlDialect>("dialect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("function");   // the one refused; empty when the text passes
    // This value stands for the refusal of a Unicode-escaped name, which has a message of its own
    // and names no function.
    const QString unicodeName = QStringLiteral("U&");
    const auto both = {TSqlDialect::SQLite, TSqlDialect::PostgreSQL};
    for (TSqlDialect d : both) {
        const char* n = d == TSqlDialect::SQLite ? "sqlite" : "postgresql";
        // Advisory locks of this kind belong to the session, so ending the transaction does not
        // release them. The expected name is in lower case and without its schema, whatever the
        // text uses.
        QTest::addRow("%s: the migration's lock", n) << d << "SELECT pg_advisory_lock(hashtext('borvan_migrate'))" << "pg_advisory_lock";
        QTest::addRow("%s: upper case", n) << d << "SELECT PG_Advisory_Lock(1)" << "pg_advisory_lock";
        QTest::addRow("%s: in its schema", n) << d << "SELECT pg_catalog.pg_advisory_lock_shared(1)" << "pg_advisory_lock_shared";
        QTest::addRow("%s: quoted, in a quoted schema", n) << d << "SELECT \"pg_catalog\".\"pg_try_advisory_lock\"(1)" << "pg_try_advisory_lock";
        // The parentheses inside the two comments do not count; the name is joined to the real one
        // on the last line.
        QTest::addRow("%s: blanks and comments before the parenthesis", n) << d
            << "SELECT pg_catalog . pg_try_advisory_lock_shared \n /* ( */ -- (\n\t(1)" << "pg_try_advisory_lock_shared";
        QTest::addRow("%s: in the FROM list", n) << d << "SELECT * FROM pg_advisory_unlock(1) AS u" << "pg_advisory_unlock";
        QTest::addRow("%s: in a subquery after a string", n) << d
            << "SELECT 'pg_advisory_unlock_shared(', (SELECT pg_advisory_unlock_shared(1)) FROM NM_LQMRE" << "pg_advisory_unlock_shared";
        QTest::addRow("%s: no arguments", n) << d << "SELECT pg_advisory_unlock_all()" << "pg_advisory_unlock_all";
        // dblink works over a connection of its own, which the transaction around this query does
        // not govern.
        QTest::addRow("%s: a dblink connection", n) << d << "SELECT dblink_connect('c', 'dbname=x')" << "dblink_connect";
        QTest::addRow("%s: a dblink query", n) << d << "SELECT * FROM DBLINK('dbname=x', 'SELECT 1') AS t(a int)" << "dblink";
        // The inner call is hidden in a string that query_to_xml itself executes, so the outer
        // function has to be the one refused.
        QTest::addRow("%s: a statement run from a text", n) << d
            << "SELECT query_to_xml('SELECT pg_advisory_lock(1)', true, false, '')" << "query_to_xml";
        // The escape \0070 is the letter p, so the name is really pg_advisory_lock. The notation
        // is refused as such, which is why the next row fails without any call.
        QTest::addRow("%s: a name by Unicode escapes", n) << d << "SELECT U&\"\\0070g_advisory_lock\"(1)" << unicodeName;
        QTest::addRow("%s: a name by Unicode escapes, not called", n) << d << "SELECT u&\"d\\0061t\" FROM t" << unicodeName;

        QTest::addRow("%s: the name in a string", n) << d << "SELECT 'pg_advisory_lock(1)', 'U&\"x\"' FROM t" << "";
        QTest::addRow("%s: the name in comments", n) << d << "SELECT 1 /* pg_advisory_lock(1) */ -- dblink('x')\nFROM t" << "";
        // Without a parenthesis after it, the name is just a column, quoted or not.
        QTest::addRow("%s: a column of that name", n) << d << "SELECT pg_advisory_lock, \"pg_advisory_lock\" FROM t" << "";
        QTest::addRow("%s: longer names", n) << d << "SELECT my_pg_advisory_lock(1), pg_advisory_lock2(1), dblinks(1)" << "";
        // The transaction's own locks end with the rollback that ends the query.
        QTest::addRow("%s: locks of the transaction", n) << d
            << "SELECT pg_advisory_xact_lock(1), pg_try_advisory_xact_lock_shared(2)" << "";
        QTest::addRow("%s: a Unicode string is no name", n) << d << "SELECT U&'d\\0061t'" << "";
        // The u ends the name "menu" and the ampersand is an operator, so this is no U& prefix.
        QTest::addRow("%s: an operator after a name ending in u", n) << d << "SELECT menu&\"bits\" FROM t" << "";
    }
    QTest::newRow("postgresql: the name in a dollar string") << TSqlDialect::PostgreSQL << "SELECT $f$pg_advisory_lock(1)$f$" << "";
    // Here too the dollars end the names €$$ and x$$, so the lock between them is a real call and
    // must be found.
    QTest::newRow("postgresql: after dollars ending a name") << TSqlDialect::PostgreSQL
        << "SELECT 1 AS €$$, pg_advisory_lock(hashtext('borvan_migrate')) AS x$$" << "pg_advisory_lock";
    QTest::newRow("postgresql: after an escape string") << TSqlDialect::PostgreSQL << "SELECT E'\\'', pg_advisory_lock(1)" << "pg_advisory_lock";
}

void tst_AppServerSqlText::lastingCallsRefused()
{
    QFETCH(TSqlDialect, dialect);
    QFETCH(QString, text);
    QFETCH(QString, function);
    // It stays a null string when the check passes, which is what the accepted rows compare
    // against.
    QString message;
    try {
        CheckSingleReadStatement(text, dialect);
    } catch (const EServerError& e) {
        message = e.Message();
    }
    // Refusals are compared by their full message, so a text turned down for another reason, or
    // under another function's name, still fails its row.
    if (function.isEmpty())
        QCOMPARE(message, QString());
    else if (function == QLatin1String("U&"))
        QCOMPARE(message, QStringLiteral("La consulta usa un nombre escrito con escapes Unicode (U&\"...\"), que el servidor "
                                         "no permite en una consulta de lectura."));
    else
        QCOMPARE(message, QStringLiteral("La consulta usa la función %1, que el servidor no permite en una consulta de "
                                         "lectura.").arg(function));
}

// The tests work on strings alone and need no application object or event loop.
QTEST_APPLESS_MAIN(tst_AppServerSqlText)
#include "tst_appserver_sqltext.moc"
