// The history of the changes to NM_LQMRE on each engine: what each insert, update and
// delete through DtsPNmLqmre leaves in GN_HISTORIA (and what a refused one does not), the
// history of one row (DtsPHistoria), the table as it stood at a moment (DtsPVigentes), and
// that nothing a client reaches can change the history.
#include "TestDatabases.h"

#include "HistoryLog.h"
#include "RowEdits.h"
#include "ServerDatabase.h"

#include <QTest>
#include <QThread>

using namespace TestDatabases;

namespace {

// Serves both as the provider the tests read and save through and as the PROVEEDOR parameter that
// tells DtsPHistoria and DtsPVigentes whose history is wanted.
const QString kLqmre = QStringLiteral("DtsPNmLqmre");
// The motive of the row the tests insert for themselves in company 1. The same number stands
// written out in expected texts such as "COD_EMPR=1;COD_MDEJ=77", so a change here has to be made
// there too.
const QString kMotive = QStringLiteral("77");

// The packet has two uses: its rows give the old values of the next delta and its fields give the
// delta's layout. After a save it no longer matches the table, so the tests read again before
// building another change of the same row.
TDataPacket readAll(IAppServer& server)
{
    return server.GetRecords(kLqmre, QStringLiteral("SELECT * FROM NM_LQMRE"), {});
}

// The index is for use with packet.Rows. The motive is compared as text, so "01" and "1" are
// different rows. When no row matches the result is -1, which the delete test uses as its proof
// that the row is gone.
int find(const TDataPacket& packet, int company, const QString& motive)
{
    for (std::size_t r = 0; r < packet.Rows.size(); ++r)
        if (packet.Rows[r].at(packet.IndexOf(QStringLiteral("COD_EMPR"))).toInt() == company
            && packet.Rows[r].at(packet.IndexOf(QStringLiteral("COD_MDEJ"))).toString() == motive)
            return int(r);
    return -1;
}

// The row must be in the packet: a -1 from find, cast to size_t, becomes an index far past the
// last row. The new values begin as a copy of the old ones, so only the columns in changes can
// differ. A column named there is flagged as changed even when its value is the one it had, which
// the update test uses with LIQ_INDE.
TDeltaRow modifyRow(const TDataPacket& packet, int company, const QString& motive, const QMap<QString, QVariant>& changes)
{
    TDeltaRow row;
    row.Kind = TUpdateKind::ukModify;
    row.OldValues = packet.Rows.at(std::size_t(find(packet, company, motive)));
    row.NewValues = row.OldValues;
    // Changed needs one flag per field before the loop below sets some of them by field position.
    for (std::size_t i = 0; i < packet.Fields.size(); ++i)
        row.Changed.append(false);
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        row.NewValues[packet.IndexOf(it.key())] = it.value();
        row.Changed[packet.IndexOf(it.key())] = true;
    }
    row.ClientRow = 1;
    return row;
}

// A delete carries only the old values, with no new values and no change flags. As in modifyRow,
// the row must be found in the packet.
TDeltaRow deleteRow(const TDataPacket& packet, int company, const QString& motive)
{
    TDeltaRow row;
    row.Kind = TUpdateKind::ukDelete;
    row.OldValues = packet.Rows.at(std::size_t(find(packet, company, motive)));
    row.ClientRow = 1;
    return row;
}

// The delta takes its fields from the same packet the rows were built on, so values and fields
// match by position. With maxErrors 0 one refusal undoes the whole delta, and with -1 each row
// stands or falls alone. The result comes back unchecked: a refused row shows in Applied,
// ErrorCount and Errors, which the caller has to look at.
TApplyResult apply(IAppServer& server, const TDataPacket& packet, std::vector<TDeltaRow> rows, int maxErrors = 0)
{
    return server.ApplyUpdates(kLqmre, TDelta{packet.Fields, std::move(rows)}, maxErrors);
}

// The query text is left empty because DtsPHistoria refuses a client's own; the row is chosen by
// the parameters alone, the provider and then both columns of its key.
TDataPacket historyOf(IAppServer& server, int company, const QString& motive)
{
    return server.GetRecords(QStringLiteral("DtsPHistoria"), {},
                             {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, kLqmre},
                              {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, company},
                              {QStringLiteral("COD_MDEJ"), TFieldType::ftString, motive}});
}

// "OP FIELD: old -> new" per history row, newest first; "-" for a null value.
QStringList describe(const TDataPacket& history)
{
    QStringList lines;
    // Null has a mark of its own because toString gives an empty text for it, which could not be
    // told from a stored empty text.
    auto text = [](const QVariant& v) { return v.isNull() ? QStringLiteral("-") : v.toString(); };
    // The four texts go into a single arg call, which replaces all the markers in one pass, so a
    // stored value that holds something like "%3" is not taken for a marker.
    for (const TRow& row : history.Rows)
        lines << QStringLiteral("%1 %2: %3 -> %4")
                     .arg(row.at(history.IndexOf(QStringLiteral("TIP_OPER"))).toString(),
                          row.at(history.IndexOf(QStringLiteral("NOM_CAMP"))).toString(),
                          text(row.at(history.IndexOf(QStringLiteral("VAL_ANTE")))),
                          text(row.at(history.IndexOf(QStringLiteral("VAL_NUEV")))));
    return lines;
}

// The motives and settlement types of company 1 at a moment, "01=D".
QStringList asOf(IAppServer& server, const QDateTime& moment)
{
    // The rows are kept in the order the server gives them, and the tests compare whole lists, so
    // they also require the order by motive: "01=I" before "77=N".
    const TDataPacket packet = server.GetRecords(QStringLiteral("DtsPVigentes"), {},
                                                 {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, kLqmre},
                                                  {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, moment},
                                                  {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 1}});
    QStringList rows;
    for (const TRow& row : packet.Rows)
        rows << row.at(packet.IndexOf(QStringLiteral("COD_MDEJ"))).toString() + QLatin1Char('=')
                    + row.at(packet.IndexOf(QStringLiteral("TIP_LIQU"))).toString();
    return rows;
}

// A moment strictly between the changes before it and those after it.
QDateTime momentBetween()
{
    // Times in the history have milliseconds, so a change made in the same millisecond as the
    // moment could fall on either side of it. With the two pauses, a change at .100 gives a moment
    // of .105 or later, and the next change comes at .110 or later. This holds while the history's
    // times come from a clock in step with this one.
    QThread::msleep(5);
    const QDateTime now = QDateTime::currentDateTime();
    QThread::msleep(5);
    return now;
}

} // namespace

// The class keeps no state between tests. Each test that needs a database makes its own
// TTestDatabase for the engine of its data row, so the tests can run alone or in another order,
// and none may count on rows that another one left.
class tst_AppServerHistory : public QObject {
    Q_OBJECT
private slots:
    void insertUpdateDelete_data() { AddEngineRows(); }
    void insertUpdateDelete();
    void refusedChangesLeaveNone_data();
    void refusedChangesLeaveNone();
    void unsavedChangesLeaveNoHistory_data();
    void unsavedChangesLeaveNoHistory();
    void sealsShowWhatChangedBehindTheServer_data();
    void sealsShowWhatChangedBehindTheServer();
    void migrationSealsTheRowsOfBefore_data() { AddEngineRows(); }
    void migrationSealsTheRowsOfBefore();
    void asOfMoments_data() { AddEngineRows(); }
    void asOfMoments();
    void asOfOneCompanyAmongOthers_data() { AddEngineRows(); }
    void asOfOneCompanyAmongOthers();
    void historyIsNotEditable_data() { AddEngineRows(); }
    void historyIsNotEditable();
    void valueTexts_data();
    void valueTexts();
};

// Follows one row through its whole life and counts its history as it grows: 6 rows from the
// insert, 2 from the update and 12 from the delete, 20 in all.
void tst_AppServerHistory::insertUpdateDelete()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    TDataPacket packet = SERVER_CALL(readAll(*server));

    // Four fields are given here besides the company and the motive, so the history gets six rows.
    // The columns left null get none.
    const TApplyResult inserted = SERVER_CALL(apply(*server, packet, {RowEdits::InsertRow(packet, 1, kMotive, {
        {QStringLiteral("LIQ_INDE"), QStringLiteral("S")}, {QStringLiteral("TIP_LIQU"), QStringLiteral("N")},
        {QStringLiteral("COD_GPRO"), 3}, {QStringLiteral("ACT_USUA"), QStringLiteral("PRUEBA")}})}));
    QVERIFY(inserted.Applied);
    // Every non-null field of the insert, in the table's order; newest first means the
    // statement's rows come in reverse.
    QStringList afterInsert = describe(SERVER_CALL(historyOf(*server, 1, kMotive)));
    std::reverse(afterInsert.begin(), afterInsert.end());
    QCOMPARE(afterInsert, (QStringList{"I ACT_USUA: - -> PRUEBA", "I COD_EMPR: - -> 1", "I COD_MDEJ: - -> 77",
                                       "I LIQ_INDE: - -> S", "I TIP_LIQU: - -> N", "I COD_GPRO: - -> 3"}));

    // An update of two fields (and one set to the value it had) records the two.
    packet = SERVER_CALL(readAll(*server));
    // Three columns are flagged as changed, but LIQ_INDE goes from S to S, so only two rows may
    // appear. Setting COD_GPRO to null is a real change and reads "3 -> -".
    QVERIFY(SERVER_CALL(apply(*server, packet, {modifyRow(packet, 1, kMotive, {
        {QStringLiteral("TIP_LIQU"), QStringLiteral("I")}, {QStringLiteral("COD_GPRO"), QVariant()},
        {QStringLiteral("LIQ_INDE"), QStringLiteral("S")}})})).Applied);
    TDataPacket history = SERVER_CALL(historyOf(*server, 1, kMotive));
    QCOMPARE(describe(history).mid(0, 2), (QStringList{"U COD_GPRO: 3 -> -", "U TIP_LIQU: N -> I"}));
    QCOMPARE(history.Rows.size(), std::size_t(8));
    // This ACT_USUA is the history's own column and must hold the login's user. The row in
    // NM_LQMRE has a column of the same name, to which the insert wrote PRUEBA.
    for (const TRow& row : history.Rows)
        QCOMPARE(row.at(history.IndexOf(QStringLiteral("ACT_USUA"))).toString(), db.User());
    // A minute leaves room for a slow run, yet a time stored in another zone, an hour or more
    // away, would fail.
    const QDateTime when = history.Rows.front().at(history.IndexOf(QStringLiteral("ACT_HORA"))).toDateTime();
    QVERIFY2(qAbs(when.msecsTo(QDateTime::currentDateTime())) < 60000, qPrintable(when.toString(Qt::ISODateWithMs)));

    // A delete records every field's last value, nulls included, and the history stays.
    packet = SERVER_CALL(readAll(*server));
    QVERIFY(SERVER_CALL(apply(*server, packet, {deleteRow(packet, 1, kMotive)})).Applied);
    QCOMPARE(find(SERVER_CALL(readAll(*server)), 1, kMotive), -1);
    history = SERVER_CALL(historyOf(*server, 1, kMotive));
    // A delete writes one row for each of the table's 12 columns, and being the newest they are
    // the first 12 of the history.
    const QStringList deleted = describe(history).mid(0, 12);
    QCOMPARE(history.Rows.size(), std::size_t(20));
    // COD_GPRO was set to null by the update before, so its line has no value on either side. That
    // line is what tells a delete, which records nulls, from an insert, which leaves them out.
    QVERIFY2(deleted.contains(QStringLiteral("D TIP_LIQU: I -> -")) && deleted.contains(QStringLiteral("D COD_GPRO: - -> -"))
                 && deleted.contains(QStringLiteral("D COD_MDEJ: 77 -> -")),
             qPrintable(deleted.join(QLatin1Char('\n'))));
    // Another row's history is its own.
    QCOMPARE(SERVER_CALL(historyOf(*server, 2, kMotive)).Rows.size(), std::size_t(0));
}

// The 3 rows kept in the second case are the non-null fields of the one insert that stays:
// COD_EMPR, COD_MDEJ and TIP_LIQU.
void tst_AppServerHistory::refusedChangesLeaveNone_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("maxErrors");
    QTest::addColumn<int>("kept");   // history rows the delta leaves
    for (const QString& engine : Engines()) {
        // All or none: the good row's history goes with it.
        QTest::addRow("%s: all or none", qPrintable(engine)) << engine << 0 << 0;
        // Row by row: the refused row's savepoint takes its history, the good row keeps its own.
        QTest::addRow("%s: row by row", qPrintable(engine)) << engine << -1 << 3;
    }
}

void tst_AppServerHistory::refusedChangesLeaveNone()
{
    QFETCH(QString, engine);
    QFETCH(int, maxErrors);
    QFETCH(int, kept);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    const TDataPacket packet = SERVER_CALL(readAll(*server));
    // The same insert twice: the first runs and writes its history, the second meets the
    // key the first made.
    const TDeltaRow insert = RowEdits::InsertRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("N")}});
    const TApplyResult result = SERVER_CALL(apply(*server, packet, {insert, insert}, maxErrors));
    // One error is expected in both modes, since the first insert is good even when it is undone
    // with the second.
    QCOMPARE(result.ErrorCount, 1);
    QCOMPARE(result.Errors.front().Kind, TUpdateErrorKind::KeyViolation);
    // The count takes in the whole table, not just this row, so it relies on the database starting
    // with an empty history and on nothing else being saved in this test.
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA")), QVariantList{kept});
    // The row and its history must agree: three history rows go with one row in the table, and
    // none with none.
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {kMotive}),
             QVariantList{kept > 0 ? 1 : 0});
}

// Each engine gets eight cases, from two causes, delete or update, and the two error modes,
// because the row and its history must stay together on every one of those paths.
void tst_AppServerHistory::unsavedChangesLeaveNoHistory_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("kind");      // what keeps the save from being made
    QTest::addColumn<bool>("deleting");     // a delete, else an update
    QTest::addColumn<int>("maxErrors");
    for (const QString& engine : Engines())
        for (const char* kind : {"stale", "history refused"})
            for (const bool deleting : {false, true})
                for (const int maxErrors : {0, -1})
                    QTest::addRow("%s: %s, %s, %s", qPrintable(engine), kind, deleting ? "delete" : "update",
                                  maxErrors == 0 ? "all or none" : "row by row")
                        << engine << QString::fromLatin1(kind) << deleting << maxErrors;
}

// A change that finds its row changed since the read, or whose history cannot be written,
// is not made and leaves no history; the row stays as it was.
void tst_AppServerHistory::unsavedChangesLeaveNoHistory()
{
    QFETCH(QString, engine);
    QFETCH(QString, kind);
    QFETCH(bool, deleting);
    QFETCH(int, maxErrors);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    TDataPacket packet = SERVER_CALL(readAll(*server));
    QVERIFY(SERVER_CALL(apply(*server, packet, {RowEdits::InsertRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("N")}})}))
                .Applied);
    // This packet is the one the change under test is built from. In the stale case it is
    // deliberately not read again after the other desk's save, so its LIQ_INDE is still null while
    // the table has S.
    packet = SERVER_CALL(readAll(*server));
    if (kind == QLatin1String("stale")) {
        // Another desk changed the row after this one read it.
        QVERIFY(SERVER_CALL(apply(*server, packet, {modifyRow(packet, 1, kMotive, {{QStringLiteral("LIQ_INDE"), QStringLiteral("S")}})}))
                    .Applied);
    } else {
        // The trigger makes each insert into the history fail, so the change itself could be made
        // but its record could not. It is created through a connection of its own, which closes at
        // the end of this block, before the change is tried.
        TServerDatabase owner(db.Settings());
        if (db.Engine() == QLatin1String("sqlite")) {
            owner.Writer().Exec(QStringLiteral("CREATE TRIGGER CERRADO BEFORE INSERT ON GN_HISTORIA "
                                               "BEGIN SELECT RAISE(ABORT, 'historial cerrado'); END"));
        } else {
            // PostgreSQL triggers call a function, which has to exist before the trigger that
            // names it; SQLite takes the statements in the trigger's own body.
            owner.Writer().Exec(QStringLiteral("CREATE FUNCTION CERRADO() RETURNS trigger LANGUAGE plpgsql AS "
                                               "$$ BEGIN RAISE EXCEPTION 'historial cerrado'; END $$"));
            owner.Writer().Exec(QStringLiteral("CREATE TRIGGER CERRADO BEFORE INSERT ON GN_HISTORIA "
                                               "FOR EACH ROW EXECUTE FUNCTION CERRADO()"));
        }
    }
    // Counted after the preparation, because the insert above, and in the stale case the other
    // desk's update, have already left history of their own.
    const QVariantList historyBefore = db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA"));
    const QVariantList rowBefore = db.Query(QStringLiteral("SELECT LIQ_INDE || TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {kMotive});
    QCOMPARE(rowBefore.size(), 1);

    const TDeltaRow change = deleting ? deleteRow(packet, 1, kMotive)
                                      : modifyRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("I")}});
    // An unwritable history may end in either of two ways, a result with one error or an
    // exception, so the exception is caught here. A stale row has only the first way: it must be
    // reported as a Conflict, and an exception would fail the comparison of kind in the catch.
    try {
        const TApplyResult result = server->ApplyUpdates(kLqmre, TDelta{packet.Fields, {change}}, maxErrors);
        QCOMPARE(result.ErrorCount, 1);
        if (kind == QLatin1String("stale"))
            QCOMPARE(result.Errors.front().Kind, TUpdateErrorKind::Conflict);
    } catch (const Exception& e) {
        // A history that cannot be written may stop the whole save.
        QCOMPARE(kind, QStringLiteral("history refused"));
        // The text raised by the trigger belongs to the database and must not reach the client
        // inside the message.
        QVERIFY2(!e.Message().contains(QLatin1String("historial cerrado")), qPrintable(e.Message()));
    }
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA")), historyBefore);
    QCOMPARE(db.Query(QStringLiteral("SELECT LIQ_INDE || TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 AND COD_MDEJ = ?"), {kMotive}),
             rowBefore);
}

namespace {

// Three changes of one row through the provider: an insert and two updates.
void threeChanges(IAppServer& server)
{
    TDataPacket packet = SERVER_CALL(readAll(server));
    QVERIFY(SERVER_CALL(apply(server, packet, {RowEdits::InsertRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("N")}})}))
                .Applied);
    for (const char* type : {"I", "D"}) {
        // Read again on each turn, since the old values must be those the turn before left; with
        // the first packet the update would be taken for a stale one.
        packet = SERVER_CALL(readAll(server));
        QVERIFY(SERVER_CALL(apply(server, packet, {modifyRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QString::fromLatin1(type)}})}))
                    .Applied);
    }
}

// The result points into checks, so the vector has to outlive it and must be a named variable, not
// the temporary a call returns. A table without a check gives nullptr, which the callers test
// before use.
const THistoryCheck* checkOf(const std::vector<THistoryCheck>& checks, const QString& table)
{
    for (const THistoryCheck& check : checks)
        if (check.Table == table)
            return &check;
    return nullptr;
}

} // namespace

// The case "none" shows that the check does not complain of an untouched history; without it a
// check that always failed would pass the others.
void tst_AppServerHistory::sealsShowWhatChangedBehindTheServer_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("tampering");
    for (const QString& engine : Engines())
        for (const char* tampering : {"none", "edit", "delete", "insert", "delete the last"})
            QTest::addRow("%s: %s", qPrintable(engine), tampering) << engine << QString::fromLatin1(tampering);
}

// What is done to the history with the owner's login or in the file itself, the server's
// guards set aside, shows in the chain of seals at the first row it touched.
void tst_AppServerHistory::sealsShowWhatChangedBehindTheServer()
{
    QFETCH(QString, engine);
    QFETCH(QString, tampering);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    threeChanges(*server);
    const QVariantList ids = db.Query(QStringLiteral("SELECT ID FROM GN_HISTORIA WHERE NOM_TABL = 'NM_LQMRE' ORDER BY ID"));
    // The middle row needs neighbours on both sides, and the delete case also reads the one after
    // it. With the five rows of threeChanges the middle is index 2 and the next is index 3.
    QVERIFY(ids.size() >= 4);
    const qint64 middle = ids.at(ids.size() / 2).toLongLong();
    // The last seal as an auditor wrote it down before.
    const QString lastSealBefore = db.Query(QStringLiteral("SELECT SEL_REGI FROM GN_HISTORIA WHERE ID = %1").arg(ids.last().toLongLong())).value(0).toString();
    const qint64 last = ids.last().toLongLong();
    // Stays 0 for "none" and "delete the last", which return before it is compared.
    qint64 foundAt = 0;   // the row the check must name
    {
        TServerDatabase owner(db.Settings());
        TSqlConnection& writer = owner.Writer();
        const bool sqlite = db.Engine() == QLatin1String("sqlite");
        // On SQLite these triggers refuse changes from this connection as well, so they go first.
        // They are dropped in every case, "none" included, and their absence alone must not count
        // as a broken chain.
        if (sqlite) {
            writer.Exec(QStringLiteral("DROP TRIGGER GN_HISTORIA_SIN_CAMBIOS"));
            writer.Exec(QStringLiteral("DROP TRIGGER GN_HISTORIA_SIN_BORRADOS"));
        }
        if (tampering == QLatin1String("edit")) {
            writer.Exec(QStringLiteral("UPDATE GN_HISTORIA SET VAL_NUEV = 'X' WHERE ID = %1").arg(middle));
            // An edited row is still there, and its seal no longer fits its values, so the check
            // names the row itself.
            foundAt = middle;
        } else if (tampering == QLatin1String("delete")) {
            writer.Exec(QStringLiteral("DELETE FROM GN_HISTORIA WHERE ID = %1").arg(middle));
            // A deleted row cannot be named. The break shows at the row after it, whose seal
            // followed from the one now gone.
            foundAt = ids.at(ids.size() / 2 + 1).toLongLong();
        } else if (tampering == QLatin1String("insert")) {
            // A row of its own after the last, with no seal (on PostgreSQL the database's
            // trigger turned off, which would otherwise seal it as the server's).
            if (!sqlite)
                writer.Exec(QStringLiteral("ALTER TABLE GN_HISTORIA DISABLE TRIGGER GN_HISTORIA_SELLO"));
            // The new row takes the next ID and gives no SEL_REGI. Its contents are believable,
            // going on from the D that the last update left, so only the lack of a seal sets it
            // apart.
            writer.Exec(QStringLiteral("INSERT INTO GN_HISTORIA (ID, NOM_TABL, LLA_REGI, NOM_CAMP, VAL_ANTE, VAL_NUEV, ACT_USUA, "
                                       "ACT_HORA, TIP_OPER) VALUES (%1, 'NM_LQMRE', 'COD_EMPR=1;COD_MDEJ=77', 'TIP_LIQU', 'D', "
                                       "'N', 'PRUEBA', '2026-12-01 08:00:00.000', 'U')")
                            .arg(last + 1));
            if (!sqlite)
                writer.Exec(QStringLiteral("ALTER TABLE GN_HISTORIA ENABLE TRIGGER GN_HISTORIA_SELLO"));
            // The rows before it are untouched, so the chain holds up to the added row and that is
            // the first one to fail.
            foundAt = last + 1;
        } else if (tampering == QLatin1String("delete the last")) {
            writer.Exec(QStringLiteral("DELETE FROM GN_HISTORIA WHERE ID = %1").arg(last));
        }
    }
    // Opened after the owner's connection has closed, so the check reads what was really stored.
    TServerDatabase database(db.Settings());
    const std::vector<THistoryCheck> checks = SERVER_CALL(VerifyHistory(database));
    const THistoryCheck* check = checkOf(checks, QStringLiteral("NM_LQMRE"));
    QVERIFY(check);
    if (tampering == QLatin1String("none")) {
        QVERIFY2(check->Sound, qPrintable(check->Problem));
        // A sound result must also have covered all the history; a check that stopped early would
        // give fewer rows than there are IDs.
        QCOMPARE(check->Rows, qint64(ids.size()));
        QCOMPARE(check->LastSeal.size(), 64);
        QCOMPARE(db.Query(QStringLiteral("SELECT SEL_REGI FROM GN_HISTORIA WHERE ID = %1").arg(last)), QVariantList{check->LastSeal});
        return;
    }
    if (tampering == QLatin1String("delete the last")) {
        // The chain that is left is sound; its last seal is not the one written down.
        QVERIFY(check->Sound);
        // Five rows were written and one removed, so four are counted and the chain ends one row
        // earlier.
        QCOMPARE(check->Rows, qint64(ids.size() - 1));
        QVERIFY(check->LastSeal != lastSealBefore);
        return;
    }
    QVERIFY(!check->Sound);
    QVERIFY(!check->Problem.isEmpty());
    QCOMPARE(check->Id, foundAt);
    QCOMPARE(check->Key, QStringLiteral("COD_EMPR=1;COD_MDEJ=77"));
}

// A history written before the seals existed is sealed once by the migration that brings
// them, and the chain goes on from there.
void tst_AppServerHistory::migrationSealsTheRowsOfBefore()
{
    // Builds a history with today's schema, takes the schema back to how it was before the seals,
    // opens it so that it migrates, and adds one more change. The check at the end runs over both
    // parts as one chain.
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    {
        // The server lives in a block of its own so that its connection is closed before the table
        // is altered below.
        auto server = SERVER_CALL(db.Connect());
        threeChanges(*server);
    }
    const int rows = db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA")).value(0).toInt();
    {
        // The history as the version before the seals left it.
        TServerDatabase older(db.Settings());
        TSqlConnection& writer = older.Writer();
        if (db.Engine() != QLatin1String("sqlite")) {
            writer.Exec(QStringLiteral("DROP TRIGGER GN_HISTORIA_SELLO ON GN_HISTORIA"));
            // PostgreSQL refuses to add an identity to a column that has one, so this works only
            // because today's ID column has none.
            writer.Exec(QStringLiteral("ALTER TABLE GN_HISTORIA ALTER COLUMN ID ADD GENERATED BY DEFAULT AS IDENTITY"));
        }
        writer.Exec(QStringLiteral("ALTER TABLE GN_HISTORIA DROP COLUMN SEL_REGI"));
        // The index is still there once the column is gone, so it needs its own statement; without
        // IF EXISTS the statement would fail if the index had gone with the column.
        writer.Exec(QStringLiteral("DROP INDEX GN_HISTORIA_CADENA"));
        // The recorded version has to go back together with the table, or the database would still
        // claim the schema with the seals.
        writer.Exec(QStringLiteral("UPDATE BORVAN_SCHEMA_VERSION SET VERSION = 6 WHERE PART = 'data'"));
    }
    // The owner's next open migrates (a service, which may not, waits for it).
    { TServerDatabase migrated(db.Settings()); }
    {
        auto server = SERVER_CALL(db.Connect());
        TDataPacket packet = SERVER_CALL(readAll(*server));
        // The type goes from the D that threeChanges left to N, a real change of one field, so it
        // adds exactly one row after the migrated ones.
        QVERIFY(SERVER_CALL(apply(*server, packet, {modifyRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("N")}})}))
                    .Applied);
    }
    TServerDatabase database(db.Settings());
    const std::vector<THistoryCheck> checks = SERVER_CALL(VerifyHistory(database));
    const THistoryCheck* check = checkOf(checks, QStringLiteral("NM_LQMRE"));
    QVERIFY(check);
    QVERIFY2(check->Sound, qPrintable(check->Problem));
    // The rows sealed by the migration and the one sealed on saving are counted together: 5 and 1
    // make 6.
    QCOMPARE(check->Rows, qint64(rows + 1));
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA WHERE SEL_REGI IS NULL")), QVariantList{0});
}

// The moments are noted while the changes are made but asked for only at the end, when company 1
// has no rows left in the table, so its answers have to come from the history.
void tst_AppServerHistory::asOfMoments()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    // Rows older than the history: the first one already there, changed later on.
    db.Query(QStringLiteral("DELETE FROM NM_LQMRE"));
    // Inserted straight into the table, so no insert is recorded for it. Its D is known to the
    // history only as the old value of the later change to I, and the view of beforeInsert depends
    // on that.
    db.Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, TIP_LIQU) VALUES (1, '01', 'D')"));
    db.Query(QStringLiteral("INSERT INTO NM_LQMRE (COD_EMPR, COD_MDEJ, TIP_LIQU) VALUES (2, '01', 'J')"));
    auto server = SERVER_CALL(db.Connect());

    const QDateTime beforeInsert = momentBetween();
    TDataPacket packet = SERVER_CALL(readAll(*server));
    // The insert and the change of 01 go in one delta, so both belong to the same step: neither
    // shows at beforeInsert and both show at afterInsert.
    QVERIFY(SERVER_CALL(apply(*server, packet, {RowEdits::InsertRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("N")}}),
                                                modifyRow(packet, 1, QStringLiteral("01"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("I")}})}))
                .Applied);
    const QDateTime afterInsert = momentBetween();
    packet = SERVER_CALL(readAll(*server));
    QVERIFY(SERVER_CALL(apply(*server, packet, {modifyRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("J")}})})).Applied);
    const QDateTime afterUpdate = momentBetween();
    // A change of key: the row moves from 77 to 78.
    packet = SERVER_CALL(readAll(*server));
    // From here on the row is 78. The view has to show it under one key only, 77 before this save
    // and 78 after it, with the same J.
    QVERIFY(SERVER_CALL(apply(*server, packet, {modifyRow(packet, 1, kMotive, {{QStringLiteral("COD_MDEJ"), QStringLiteral("78")}})})).Applied);
    const QDateTime afterKeyChange = momentBetween();
    packet = SERVER_CALL(readAll(*server));
    // The packet had to be read after the change of key, because deleteRow looks for the row by
    // its new motive.
    QVERIFY(SERVER_CALL(apply(*server, packet, {deleteRow(packet, 1, QStringLiteral("78")), deleteRow(packet, 1, QStringLiteral("01"))})).Applied);
    const QDateTime afterDelete = momentBetween();

    QCOMPARE(SERVER_CALL(asOf(*server, beforeInsert)), (QStringList{"01=D"}));
    QCOMPARE(SERVER_CALL(asOf(*server, afterInsert)), (QStringList{"01=I", "77=N"}));
    QCOMPARE(SERVER_CALL(asOf(*server, afterUpdate)), (QStringList{"01=I", "77=J"}));
    QCOMPARE(SERVER_CALL(asOf(*server, afterKeyChange)), (QStringList{"01=I", "78=J"}));
    QCOMPARE(SERVER_CALL(asOf(*server, afterDelete)), QStringList());
    // The other company's row, which never changed, at any moment; all columns, typed.
    const TDataPacket other = SERVER_CALL(server->GetRecords(QStringLiteral("DtsPVigentes"), {},
        {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, kLqmre},
         {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, beforeInsert},
         {QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 2}}));
    QCOMPARE(other.Rows.size(), std::size_t(1));
    QCOMPARE(other.Fields.size(), std::size_t(12));
    QCOMPARE(other.Rows.front().at(other.IndexOf(QStringLiteral("COD_EMPR"))), QVariant(2));
    QCOMPARE(other.Rows.front().at(other.IndexOf(QStringLiteral("TIP_LIQU"))).toString(), QStringLiteral("J"));
}

// The view of one company is read from that company's rows and history alone: company 1
// is not taken for company 10, whose key text starts the same, and a whole key narrows to
// its row.
void tst_AppServerHistory::asOfOneCompanyAmongOthers()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    // The copy takes the other four columns from company 1, so the new company needs no values
    // made up for it.
    db.Query(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, INI_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR) "
                            "SELECT 10, INI_EMPR, NOM_EMPR, NIT_EMPR, PAI_EMPR FROM GN_EMPRE WHERE COD_EMPR = 1"));
    db.Query(QStringLiteral("DELETE FROM NM_LQMRE"));
    auto server = SERVER_CALL(db.Connect());
    const QString n = QStringLiteral("N");
    TDataPacket packet = SERVER_CALL(readAll(*server));
    QVERIFY(SERVER_CALL(apply(*server, packet, {RowEdits::InsertRow(packet, 1, QStringLiteral("01"), {{QStringLiteral("TIP_LIQU"), n}}),
                                                RowEdits::InsertRow(packet, 10, QStringLiteral("01"), {{QStringLiteral("TIP_LIQU"), n}}),
                                                RowEdits::InsertRow(packet, 10, QStringLiteral("02"), {{QStringLiteral("TIP_LIQU"), n}})}))
                .Applied);
    const QDateTime moment = momentBetween();
    packet = SERVER_CALL(readAll(*server));
    QVERIFY(SERVER_CALL(apply(*server, packet, {deleteRow(packet, 10, QStringLiteral("01")),
                                                modifyRow(packet, 10, QStringLiteral("02"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("J")}}),
                                                modifyRow(packet, 1, QStringLiteral("01"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("I")}})}))
                .Applied);

    // The list is taken by value because the two parameters that each call needs, the provider and
    // the moment, are put in front of the caller's own. An empty list asks for all companies.
    auto view = [&](TParamList narrowing) {
        narrowing.insert(narrowing.begin(), {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, kLqmre},
                                             {QStringLiteral("FEC_VIGE"), TFieldType::ftDateTime, moment}});
        const TDataPacket rows = server->GetRecords(QStringLiteral("DtsPVigentes"), {}, narrowing);
        QStringList texts;
        for (const TRow& row : rows.Rows)
            texts << QStringLiteral("%1/%2=%3")
                         .arg(row.at(rows.IndexOf(QStringLiteral("COD_EMPR"))).toInt())
                         .arg(row.at(rows.IndexOf(QStringLiteral("COD_MDEJ"))).toString(),
                              row.at(rows.IndexOf(QStringLiteral("TIP_LIQU"))).toString());
        return texts;
    };
    const TParamValue one{QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 1};
    const TParamValue ten{QStringLiteral("COD_EMPR"), TFieldType::ftSmallint, 10};
    // A comparison of the key text by its beginning alone would take "COD_EMPR=10" for
    // "COD_EMPR=1" and give three rows here.
    QCOMPARE(SERVER_CALL(view({one})), (QStringList{"1/01=N"}));
    QCOMPARE(SERVER_CALL(view({ten})), (QStringList{"10/01=N", "10/02=N"}));
    QCOMPARE(SERVER_CALL(view({ten, {QStringLiteral("COD_MDEJ"), TFieldType::ftString, QStringLiteral("01")}})),
             (QStringList{"10/01=N"}));
    QCOMPARE(SERVER_CALL(view({})), (QStringList{"1/01=N", "10/01=N", "10/02=N"}));
}

void tst_AppServerHistory::historyIsNotEditable()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    TDataPacket packet = SERVER_CALL(readAll(*server));
    SERVER_CALL(apply(*server, packet, {RowEdits::InsertRow(packet, 1, kMotive, {{QStringLiteral("TIP_LIQU"), QStringLiteral("N")}})}));
    const TDataPacket history = SERVER_CALL(historyOf(*server, 1, kMotive));
    // The row deleted below is the first of these, so the history must not be empty. This also
    // shows that the insert, whose result is not looked at, was saved.
    QVERIFY(!history.Rows.empty());

    // A well-formed delete of a real history row, so the refusal is due to the provider and not to
    // a bad delta.
    TDeltaRow change;
    change.Kind = TUpdateKind::ukDelete;
    change.OldValues = history.Rows.front();
    for (const QString& provider : {QStringLiteral("DtsPHistoria"), QStringLiteral("DtsPVigentes")})
        QCOMPARE(SERVER_ERROR(server->ApplyUpdates(provider, TDelta{history.Fields, {change}}, 0)),
                 QStringLiteral("El proveedor %1 no admite cambios.").arg(provider));
    QVERIFY(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPHistoria"), QStringLiteral("DELETE FROM GN_HISTORIA"), {}))
                .contains(QStringLiteral("no admite consultas del cliente")));
    // Only a provider that keeps a history gives one.
    QCOMPARE(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPHistoria"), {},
                                             {{QStringLiteral("PROVEEDOR"), TFieldType::ftString, QStringLiteral("DtsPNmMdeja")}})),
             QStringLiteral("El proveedor DtsPNmMdeja no guarda el historial de sus cambios."));
    // A client's own text may only read.
    for (const char* statement : {"UPDATE GN_HISTORIA SET VAL_NUEV = 'X'", "DELETE FROM GN_HISTORIA"})
        QVERIFY2(SERVER_ERROR(server->GetRecords(QStringLiteral("DtsPTemporal"), QLatin1String(statement), {})) != QLatin1String("<no error>"),
                 statement);
    // SQLite has no roles: its triggers refuse even the server's own write connection.
    if (db.Engine() == QLatin1String("sqlite")) {
        TServerDatabase direct(db.Settings());
        QVERIFY(SERVER_ERROR(direct.Writer().Exec(QStringLiteral("UPDATE GN_HISTORIA SET VAL_NUEV = 'X'"))).contains(QStringLiteral("no se modifica")));
        QVERIFY(SERVER_ERROR(direct.Writer().Exec(QStringLiteral("DELETE FROM GN_HISTORIA"))).contains(QStringLiteral("no se borra")));
    }
    // After all the refusals the row has as many history rows as before, so none of the attempts
    // removed one or added its own.
    QCOMPARE(SERVER_CALL(historyOf(*server, 1, kMotive)).Rows.size(), history.Rows.size());
}

// The field type travels as an int and is turned back into a TFieldType in the test. Some values
// come in the form the database gives and others in the form a client gives, since the same text
// must result from both: a time without milliseconds gets ".000".
void tst_AppServerHistory::valueTexts_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::newRow("smallint") << QVariant(-12) << int(TFieldType::ftSmallint) << "-12";
    QTest::newRow("float, shortest") << QVariant(0.1) << int(TFieldType::ftFloat) << "0.1";
    QTest::newRow("fixed text without padding") << QVariant(QStringLiteral("S  ")) << int(TFieldType::ftFixedChar) << "S";
    // Built from an empty literal because a default QString is null, and this case is about a text
    // that is empty without being null.
    QTest::newRow("empty text is not null") << QVariant(QString(QLatin1String(""))) << int(TFieldType::ftString) << "";
    QTest::newRow("date and time from the database's text")
        << QVariant(QStringLiteral("2026-12-24 10:05:00")) << int(TFieldType::ftDateTime) << "2026-12-24 10:05:00.000";
    QTest::newRow("date and time from a client")
        << QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6))) << int(TFieldType::ftDateTime) << "2026-01-02 03:04:05.006";
    QTest::newRow("boolean") << QVariant(true) << int(TFieldType::ftBoolean) << "1";
}

// Each text reads back as the value it was written from.
void tst_AppServerHistory::valueTexts()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);
    QFETCH(QString, text);
    const TFieldType fieldType = TFieldType(type);
    const QString written = HistoryText(value, fieldType);
    QCOMPARE(written, text);
    // Needed besides the comparison above, since QString takes a null text and an empty one as
    // equal; for the empty case only this line tells them apart.
    QVERIFY(!written.isNull());
    // The round trip compares texts and not values, because the value read back may differ in form
    // from the first: "S  " is written as "S" and comes back without its padding.
    QCOMPARE(HistoryText(HistoryValue(written, fieldType), fieldType), text);
    // A null value must give a null text for each type, so that the history can keep "no value"
    // apart from an empty one.
    QVERIFY(HistoryText(QVariant(), fieldType).isNull());
}

// This main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after it because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_AppServerHistory)
#include "tst_appserver_history.moc"
