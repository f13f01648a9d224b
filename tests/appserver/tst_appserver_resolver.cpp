// Saving rows through DtsPNmLqmre on each engine: the row-locating condition, conflicts
// between two server objects, key violations, refusals of the database told in Spanish,
// and deltas that fail as a whole or in part.
#include "TestDatabases.h"

#include "Provider.h"

#include <QTest>

using namespace TestDatabases;

namespace {

// Sent to the provider as the client's own query text, with the line ends of Windows.
const QString AllRows = QStringLiteral("SELECT *\r\nFROM NM_LQMRE\r\n");

// A client's view of NM_LQMRE: the packet, and deltas built from its rows.
struct TClient {
    // Each client owns its server object, so two TClient values in a test stand for two users at
    // work at once.
    std::unique_ptr<IAppServer> Server;
    // The rows as they were at the last Fetch(). Old values are taken from here, so the copy goes
    // stale as soon as somebody else saves, which the conflict tests rely on; a row just inserted
    // is not in it until the next Fetch().
    TDataPacket Packet;

    void Fetch() { Packet = Server->GetRecords(QStringLiteral("DtsPNmLqmre"), AllRows, {}); }

    // Looks for the row by company and motive and returns its index in Packet, or -1 when the last
    // fetch did not bring it.
    int Find(int company, const QString& motive) const
    {
        for (std::size_t r = 0; r < Packet.Rows.size(); ++r) {
            const TRow& row = Packet.Rows[r];
            if (row.at(Packet.IndexOf(QStringLiteral("COD_EMPR"))).toInt() == company
                && row.at(Packet.IndexOf(QStringLiteral("COD_MDEJ"))).toString() == motive)
                return int(r);
        }
        return -1;
    }

    // Copies the fields of the packet, so that the rows built below line up with them by position.
    TDelta NewDelta() const { return {Packet.Fields, {}}; }

    // Builds a change as a client would send it: the old values are the fetched row, the new ones
    // a copy of it with the changes laid over, and Changed marks just those fields. The row must
    // be in Packet, and each key of changes must name one of its columns.
    TDeltaRow Modify(int company, const QString& motive, const QMap<QString, QVariant>& changes, int clientRow = 1) const
    {
        const int r = Find(company, motive);
        Q_ASSERT(r >= 0);
        TDeltaRow row;
        row.Kind = TUpdateKind::ukModify;
        row.OldValues = Packet.Rows[std::size_t(r)];
        row.NewValues = row.OldValues;
        // Changed needs one flag for each field, at the same position, before single flags can be
        // set below.
        for (std::size_t i = 0; i < Packet.Fields.size(); ++i)
            row.Changed.append(false);
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            const int f = Packet.IndexOf(it.key());
            row.NewValues[f] = it.value();
            row.Changed[f] = true;
        }
        row.ClientRow = clientRow;
        return row;
    }

    // Fills the columns known by name and leaves the others null, among them COD_GPRO, which
    // roundTrip() needs to be null. Changed stays empty, as there is no earlier row to differ
    // from.
    TDeltaRow Insert(int company, const QString& motive, const QString& pagApva, int clientRow = 1) const
    {
        TDeltaRow row;
        row.Kind = TUpdateKind::ukInsert;
        for (const TFieldDef& f : Packet.Fields) {
            // PostgreSQL reports unquoted column names in lower case, so the name is raised before
            // it is compared.
            const QString name = f.Name.toUpper();
            row.NewValues.append(name == QLatin1String("COD_EMPR") ? QVariant(company)
                                 : name == QLatin1String("COD_MDEJ") ? QVariant(motive)
                                 : name == QLatin1String("PAG_APVA") ? QVariant(pagApva)
                                 : name == QLatin1String("ACT_ESTA") ? QVariant(QStringLiteral("A"))
                                 : name == QLatin1String("ACT_HORA") ? QVariant(QDateTime::currentDateTime())
                                                                     : QVariant());
        }
        row.ClientRow = clientRow;
        return row;
    }

    // Carries only the old values, which are all that is needed to locate the row. As in Modify(),
    // the row has to be in Packet already.
    TDeltaRow Delete(int company, const QString& motive, int clientRow = 1) const
    {
        TDeltaRow row;
        row.Kind = TUpdateKind::ukDelete;
        row.OldValues = Packet.Rows[std::size_t(Find(company, motive))];
        row.ClientRow = clientRow;
        return row;
    }
};

// Connects and fetches at once, so the moment of this call decides which state of the table the
// client's old values show. Tests that need a stale copy must call it before the other client
// saves.
TClient connectClient(const TTestDatabase& db)
{
    TClient client{SERVER_CALL(db.Connect()), {}};
    SERVER_CALL(client.Fetch());
    return client;
}

// The warnings logged while one of these lives.
class TWarningLog {
public:
    // The pointer is set before the handler is installed and cleared only after the earlier
    // handler is back, so handle() finds the log whenever it is called in between. There is one
    // pointer for the class, so only one log may live at a time.
    TWarningLog() { s_log = this; m_previous = qInstallMessageHandler(&TWarningLog::handle); }
    ~TWarningLog() { qInstallMessageHandler(m_previous); s_log = nullptr; }
    QString Text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    // Keeps warnings and drops messages of other types. Nothing is passed on to the previous
    // handler, so messages sent while the log lives do not show in the test's output.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg && s_log)
            s_log->m_lines.append(text);
    }
    // Qt takes a plain function as message handler, without an object, so the current log has to
    // be reached through a static pointer.
    static inline TWarningLog* s_log = nullptr;
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// One stored column of a row, read back through a fresh server object.
QVariant stored(const TTestDatabase& db, int company, const QString& motive, const char* column)
{
    // A new connection sees only what was committed, not the copy of the client under test. A
    // missing row gives the text <no row>, so a test can expect its absence with the same QCOMPARE
    // it uses for a value.
    TClient reader = connectClient(db);
    const int r = reader.Find(company, motive);
    if (r < 0)
        return QStringLiteral("<no row>");
    return reader.Packet.Rows[std::size_t(r)].at(reader.Packet.IndexOf(QString::fromLatin1(column)));
}

} // namespace

// Each test runs once per engine, or once per engine and case where its _data slot adds cases, and
// builds its own database, so the changes of one run do not reach the next.
class tst_AppServerResolver : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() { AddEngineRows(); }
    void roundTrip();
    void updateWritesOnlyChangedFields_data() { AddEngineRows(); }
    void updateWritesOnlyChangedFields();
    void secondSaveOfTheSameRowIsAConflict_data();
    void secondSaveOfTheSameRowIsAConflict();
    void sameKeyInsertedTwice_data() { AddEngineRows(); }
    void sameKeyInsertedTwice();
    void keyChangedOntoAnotherRow_data() { AddEngineRows(); }
    void keyChangedOntoAnotherRow();
    void maxErrors_data();
    void maxErrors();
    void loneFailedRowLeavesTheServerUsable_data();
    void loneFailedRowLeavesTheServerUsable();
    void refusesFieldsOutsideTheTable_data();
    void refusesFieldsOutsideTheTable();
    void readOnlyProviderRefusesChanges_data() { AddEngineRows(); }
    void readOnlyProviderRefusesChanges();
    void blobsAreNeverCompared_data() { AddEngineRows(); }
    void blobsAreNeverCompared();
    void refusalsNameTheField_data();
    void refusalsNameTheField();
    void namedSaveAnsweredOnce_data() { AddEngineRows(); }
    void namedSaveAnsweredOnce();
};

// A save its client names is resolved once: sent again, by another server object as after
// a restart, it is answered as it was then (its refused rows included), with no second
// change and no second history; a refused save keeps nothing and is resolved again; the
// same name from another user is another save.
void tst_AppServerResolver::namedSaveAnsweredOnce()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TClient first = connectClient(db);
    TDelta delta = first.NewDelta();
    // The first row is good and the second has a key already taken. With -1 any number of errors
    // is allowed, so the answer is Applied with one error, and it is this mixed answer that must
    // come back on the repeat.
    delta.Rows.push_back(first.Insert(1, QStringLiteral("N1"), QStringLiteral("S"), 1));
    delta.Rows.push_back(first.Insert(1, QStringLiteral("01"), QStringLiteral("S"), 2));   // already there
    // The name is made of the user, a line break and an identifier; the last part of the test
    // changes the user alone.
    const QString key = QStringLiteral("PRUEBA\n6a1f0c2e-0000-4000-8000-000000000001");
    const TApplyResult answer = SERVER_CALL(first.Server->ApplyUpdatesNamed(QStringLiteral("DtsPNmLqmre"), delta, -1, key));
    QVERIFY(answer.Applied);
    QCOMPARE(answer.ErrorCount, 1);
    // Counted after the first save, so that any history written by the repeat shows as a
    // difference.
    const QVariantList history = db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA"));

    // The same delta goes through a second server object. If it were resolved again, N1 would now
    // be a taken key as well and ErrorCount would be 2 instead of 1.
    TClient again = connectClient(db);
    const TApplyResult repeated = SERVER_CALL(again.Server->ApplyUpdatesNamed(QStringLiteral("DtsPNmLqmre"), delta, -1, key));
    QCOMPARE(repeated.Applied, answer.Applied);
    QCOMPARE(repeated.ErrorCount, answer.ErrorCount);
    QCOMPARE(repeated.Errors.size(), std::size_t(1));
    QCOMPARE(repeated.Errors.front().ClientRow, 2);
    QCOMPARE(repeated.Errors.front().Kind, answer.Errors.front().Kind);
    QCOMPARE(repeated.Errors.front().Message, answer.Errors.front().Message);
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM GN_HISTORIA")), history);

    // Refused as a whole: nothing is kept, and the same name resolves again.
    TDelta refused = first.NewDelta();
    refused.Rows.push_back(first.Insert(1, QStringLiteral("01"), QStringLiteral("S")));
    const QString refusedKey = QStringLiteral("PRUEBA\n6a1f0c2e-0000-4000-8000-000000000002");
    // No error is allowed and the only row has a taken key, so the save is refused as a whole.
    QVERIFY(!SERVER_CALL(first.Server->ApplyUpdatesNamed(QStringLiteral("DtsPNmLqmre"), refused, 0, refusedKey)).Applied);
    // Deleting row 01 removes the cause of the refusal. The same named save can now succeed, which
    // it could not if the first answer had been kept. The old values fetched at the start still
    // locate the row, as nothing has changed it since.
    SERVER_CALL(first.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"),
                                           {first.Packet.Fields, {first.Delete(1, QStringLiteral("01"))}}, 0));
    QVERIFY(SERVER_CALL(first.Server->ApplyUpdatesNamed(QStringLiteral("DtsPNmLqmre"), refused, 0, refusedKey)).Applied);

    // Another user's save of the same name is not answered with this one.
    TDelta other = first.NewDelta();
    // The identifier equals that of the first save and only the user differs. Answered from the
    // first save, this one would report its error and N2 would not be stored.
    other.Rows.push_back(first.Insert(1, QStringLiteral("N2"), QStringLiteral("N")));
    const TApplyResult theirs = SERVER_CALL(first.Server->ApplyUpdatesNamed(
        QStringLiteral("DtsPNmLqmre"), other, 0, QStringLiteral("OTRO\n6a1f0c2e-0000-4000-8000-000000000001")));
    QVERIFY(theirs.Applied && theirs.ErrorCount == 0);
    QCOMPARE(stored(db, 1, QStringLiteral("N2"), "PAG_APVA"), QVariant(QStringLiteral("N")));
}

// Insert, change (a row whose group is null, located with IS NULL) and delete, each
// read back.
void tst_AppServerResolver::roundTrip()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TClient a = connectClient(db);

    TDelta insert = a.NewDelta();
    insert.Rows.push_back(a.Insert(7, QStringLiteral("09"), QStringLiteral("S")));
    TApplyResult result = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), insert, 0));
    QVERIFY(result.Applied);
    QCOMPARE(result.ErrorCount, 0);
    QCOMPARE(stored(db, 7, QStringLiteral("09"), "PAG_APVA"), QVariant(QStringLiteral("S")));

    // The packet dates from before the insert, so without this fetch Find() would return -1 and
    // Modify() would have no row to start from.
    SERVER_CALL(a.Fetch());
    // Makes sure the group is null before the change; otherwise the update below would not test
    // how a null old value is matched.
    QVERIFY(a.Packet.Rows[std::size_t(a.Find(7, QStringLiteral("09")))].at(a.Packet.IndexOf(QStringLiteral("COD_GPRO"))).isNull());
    // The milliseconds are there on purpose: a stamp rounded to the second would fail the
    // comparison below.
    const QDateTime stamp(QDate(2024, 6, 1), QTime(14, 5, 9, 123));
    TDelta modify = a.NewDelta();
    modify.Rows.push_back(a.Modify(7, QStringLiteral("09"),
                                   {{QStringLiteral("OTR_GPRO"), QStringLiteral("S")}, {QStringLiteral("COD_GPRO"), 4},
                                    {QStringLiteral("ACT_ESTA"), QStringLiteral("M")}, {QStringLiteral("ACT_HORA"), stamp}}));
    result = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), modify, 0));
    // On failure the text shown is that of the first row error, if there is one.
    QVERIFY2(result.Applied && result.ErrorCount == 0, result.Errors.empty() ? "" : qPrintable(result.Errors[0].Message));
    QCOMPARE(stored(db, 7, QStringLiteral("09"), "COD_GPRO"), QVariant(4));
    QCOMPARE(stored(db, 7, QStringLiteral("09"), "ACT_HORA").toDateTime(), stamp);

    // The stamp just written locates the row again, to the millisecond.
    SERVER_CALL(a.Fetch());
    // The delete is built from the row fetched after the change, so its old values include the new
    // stamp. A stamp that lost its 123 milliseconds on the way would match no row.
    TDelta remove = a.NewDelta();
    remove.Rows.push_back(a.Delete(7, QStringLiteral("09")));
    result = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), remove, 0));
    QVERIFY2(result.Applied && result.ErrorCount == 0, result.Errors.empty() ? "" : qPrintable(result.Errors[0].Message));
    QCOMPARE(stored(db, 7, QStringLiteral("09"), "PAG_APVA"), QVariant(QStringLiteral("<no row>")));
}

void tst_AppServerResolver::updateWritesOnlyChangedFields()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TClient a = connectClient(db);
    // Only TIP_LIQU is marked as changed; the next step alters PAG_APVA in the new values without
    // touching its flag.
    TDeltaRow row = a.Modify(1, QStringLiteral("02"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("I")}});
    // A value the client holds but did not mark as changed is not written.
    row.NewValues[a.Packet.IndexOf(QStringLiteral("PAG_APVA"))] = QStringLiteral("N");
    TDelta delta = a.NewDelta();
    delta.Rows.push_back(row);
    const TApplyResult result = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), delta, 0));
    QVERIFY(result.Applied);
    QCOMPARE(stored(db, 1, QStringLiteral("02"), "TIP_LIQU"), QVariant(QStringLiteral("I")));
    // The stored S remains, although the delta carried N: the flag decides what is written, not a
    // difference between old and new values.
    QCOMPARE(stored(db, 1, QStringLiteral("02"), "PAG_APVA"), QVariant(QStringLiteral("S")));
}

void tst_AppServerResolver::secondSaveOfTheSameRowIsAConflict_data()
{
    QTest::addColumn<QString>("engine");
    // A change and a delete locate their row by the same fetched values, so both must end in the
    // same conflict.
    QTest::addColumn<bool>("secondDeletes");
    AddEngineCaseRows("second changes the row", [](QTestData& row) { row << false; });
    AddEngineCaseRows("second deletes the row", [](QTestData& row) { row << true; });
}

// Two server objects, two connections: both fetch the same row; the first saves, and the
// second's save, located by the values it fetched, reaches no row.
void tst_AppServerResolver::secondSaveOfTheSameRowIsAConflict()
{
    QFETCH(QString, engine);
    QFETCH(bool, secondDeletes);
    TTestDatabase db(engine);
    // Both clients have to fetch before the first save. If b connected afterwards, it would hold
    // the new value and its save would succeed.
    TClient a = connectClient(db);
    TClient b = connectClient(db);

    TDelta first = a.NewDelta();
    first.Rows.push_back(a.Modify(2, QStringLiteral("06"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("I")}}));
    QVERIFY(SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), first, 0)).Applied);

    TDelta second = b.NewDelta();
    // The client's row number is 42 while the row is at position 0 of the delta, so the checks
    // below can tell ClientRow from DeltaRow.
    second.Rows.push_back(secondDeletes ? b.Delete(2, QStringLiteral("06"), 42)
                                        : b.Modify(2, QStringLiteral("06"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("J")}}, 42));
    const TApplyResult result = SERVER_CALL(b.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), second, 0));
    QCOMPARE(result.ErrorCount, 1);
    QCOMPARE(result.Errors.at(0).Kind, TUpdateErrorKind::Conflict);
    QCOMPARE(result.Errors.at(0).Message, QStringLiteral("El registro fue modificado o eliminado por otro usuario."));
    QCOMPARE(result.Errors.at(0).ClientRow, 42);
    QCOMPARE(result.Errors.at(0).DeltaRow, 0);
    // The first save stands: the value is its I, neither the J of the second client nor a missing
    // row.
    QCOMPARE(stored(db, 2, QStringLiteral("06"), "TIP_LIQU"), QVariant(QStringLiteral("I")));
}

void tst_AppServerResolver::sameKeyInsertedTwice()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TClient a = connectClient(db);
    TClient b = connectClient(db);

    TDelta first = a.NewDelta();
    first.Rows.push_back(a.Insert(3, QStringLiteral("07"), QStringLiteral("S"), 5));
    QVERIFY(SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), first, 0)).Applied);

    TDelta second = b.NewDelta();
    // The same key with another PAG_APVA, so that the last check can tell which of the two inserts
    // was kept.
    second.Rows.push_back(b.Insert(3, QStringLiteral("07"), QStringLiteral("N"), 9));
    const TApplyResult result = SERVER_CALL(b.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), second, 0));
    QVERIFY(!result.Applied);
    QCOMPARE(result.ErrorCount, 1);
    QCOMPARE(result.Errors.at(0).Kind, TUpdateErrorKind::KeyViolation);
    QCOMPARE(result.Errors.at(0).Message, QStringLiteral("Ya existe un registro con la misma llave. Tabla: NM_LQMRE."));
    // The number is the one the second client gave its row, 9, not the 5 of the first client's.
    QCOMPARE(result.Errors.at(0).ClientRow, 9);
    QCOMPARE(stored(db, 3, QStringLiteral("07"), "PAG_APVA"), QVariant(QStringLiteral("S")));
}

void tst_AppServerResolver::keyChangedOntoAnotherRow()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TClient a = connectClient(db);
    TDelta delta = a.NewDelta();
    // Moves row 01 onto the key of row 02, which exists. The old values still locate the row, so
    // the error is a key violation and not a conflict.
    delta.Rows.push_back(a.Modify(1, QStringLiteral("01"), {{QStringLiteral("COD_MDEJ"), QStringLiteral("02")}}));
    const TApplyResult result = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), delta, 0));
    QCOMPARE(result.ErrorCount, 1);
    QCOMPARE(result.Errors.at(0).Kind, TUpdateErrorKind::KeyViolation);
    // The two rows differ in LIQ_INDE, N against S, which shows that each is still under its own
    // key and neither replaced the other.
    QCOMPARE(stored(db, 1, QStringLiteral("01"), "LIQ_INDE"), QVariant(QStringLiteral("N")));
    QCOMPARE(stored(db, 1, QStringLiteral("02"), "LIQ_INDE"), QVariant(QStringLiteral("S")));
}

void tst_AppServerResolver::maxErrors_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("maxErrors");
    QTest::addColumn<int>("failingRows");   // 1 or 2 of the delta's four rows fail
    QTest::addColumn<bool>("applied");
    // The limit is the number of errors still accepted: two failures with a limit of 1 undo
    // everything, one failure with the same limit keeps the good rows, and -1 sets no limit.
    AddEngineCaseRows("no error allowed, one fails", [](QTestData& row) { row << 0 << 1 << false; });
    AddEngineCaseRows("one allowed, two fail", [](QTestData& row) { row << 1 << 2 << false; });
    AddEngineCaseRows("one allowed, one fails", [](QTestData& row) { row << 1 << 1 << true; });
    AddEngineCaseRows("any number allowed", [](QTestData& row) { row << -1 << 2 << true; });
}

// A delta of an update, a good insert and one or two failing rows (a duplicate key, a
// conflict): past MaxErrors nothing of it stays, within it the good rows are committed.
void tst_AppServerResolver::maxErrors()
{
    QFETCH(QString, engine);
    QFETCH(int, maxErrors);
    QFETCH(int, failingRows);
    QFETCH(bool, applied);
    TTestDatabase db(engine);
    TClient a = connectClient(db);
    TClient other = connectClient(db);

    // The other client saves after a has fetched, so a's copy of row 3/04 is out of date. It
    // changes LIQ_INDE while a will change TIP_LIQU, so the conflict comes from a column that a
    // does not write.
    TDelta stale = other.NewDelta();
    stale.Rows.push_back(other.Modify(3, QStringLiteral("04"), {{QStringLiteral("LIQ_INDE"), QStringLiteral("S")}}));
    QVERIFY(SERVER_CALL(other.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), stale, 0)).Applied);

    // The good rows stand before and after the failing one. Undoing therefore has to reach back to
    // row 1, and going on has to get past row 2 to row 3.
    TDelta delta = a.NewDelta();
    delta.Rows.push_back(a.Modify(1, QStringLiteral("01"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("D")}}, 1));
    delta.Rows.push_back(a.Insert(1, QStringLiteral("02"), QStringLiteral("N"), 2));   // key taken
    delta.Rows.push_back(a.Insert(1, QStringLiteral("10"), QStringLiteral("S"), 3));
    if (failingRows == 2)
        delta.Rows.push_back(a.Modify(3, QStringLiteral("04"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("N")}}, 4));   // changed meanwhile
    const TApplyResult result = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), delta, maxErrors));

    QCOMPARE(result.Applied, applied);
    // The duplicate key comes first in the delta, so it is the first error in all cases, whether
    // or not the delta is applied.
    QCOMPARE(result.Errors.at(0).ClientRow, 2);
    QCOMPARE(result.Errors.at(0).Kind, TUpdateErrorKind::KeyViolation);
    // The second error is checked only where the limit lets the work reach the fourth row and the
    // result is kept.
    if (applied && failingRows == 2) {
        QCOMPARE(result.ErrorCount, 2);
        QCOMPARE(result.Errors.at(1).ClientRow, 4);
        QCOMPARE(result.Errors.at(1).Kind, TUpdateErrorKind::Conflict);
    }
    // D is the value from the delta and N the one stored before it, so a leftover of an undone
    // delta would show here.
    QCOMPARE(stored(db, 1, QStringLiteral("01"), "TIP_LIQU"), QVariant(applied ? QStringLiteral("D") : QStringLiteral("N")));
    QCOMPARE(stored(db, 1, QStringLiteral("10"), "PAG_APVA"), QVariant(applied ? QStringLiteral("S") : QStringLiteral("<no row>")));
    QCOMPARE(stored(db, 1, QStringLiteral("02"), "PAG_APVA"), QVariant(QStringLiteral("S")));
    // The row of the conflict keeps its earlier D in every case; a's N must not reach it even when
    // the rest is committed.
    QCOMPARE(stored(db, 3, QStringLiteral("04"), "TIP_LIQU"), QVariant(QStringLiteral("D")));
}

void tst_AppServerResolver::loneFailedRowLeavesTheServerUsable_data()
{
    QTest::addColumn<QString>("engine");
    // Both limits accept one failure, so the two cases differ from maxErrors() in that no good row
    // goes along with the bad one.
    QTest::addColumn<int>("maxErrors");
    AddEngineCaseRows("one error allowed", [](QTestData& row) { row << 1; });
    AddEngineCaseRows("any number allowed", [](QTestData& row) { row << -1; });
}

// A delta of one row that fails while errors are allowed: the row is reported, nothing of
// it stays, and the next delta on the same server is saved (PostgreSQL's transaction was
// not left aborted).
void tst_AppServerResolver::loneFailedRowLeavesTheServerUsable()
{
    QFETCH(QString, engine);
    QFETCH(int, maxErrors);
    TTestDatabase db(engine);
    TClient a = connectClient(db);

    TDelta taken = a.NewDelta();
    taken.Rows.push_back(a.Insert(1, QStringLiteral("02"), QStringLiteral("N"), 7));
    const TApplyResult refused = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), taken, maxErrors));
    // Applied is true although no row was saved: it says that the errors stayed within the limit,
    // so a caller must look at ErrorCount as well.
    QVERIFY(refused.Applied);
    QCOMPARE(refused.ErrorCount, 1);
    QCOMPARE(refused.Errors.at(0).Kind, TUpdateErrorKind::KeyViolation);
    QCOMPARE(refused.Errors.at(0).ClientRow, 7);
    QCOMPARE(stored(db, 1, QStringLiteral("02"), "PAG_APVA"), QVariant(QStringLiteral("S")));

    // Sent through the same server object on purpose, since a new connection would hide a
    // transaction left open or aborted by the refused row.
    TDelta good = a.NewDelta();
    good.Rows.push_back(a.Insert(1, QStringLiteral("11"), QStringLiteral("N"), 8));
    const TApplyResult saved = SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), good, maxErrors));
    QVERIFY(saved.Applied);
    QCOMPARE(saved.ErrorCount, 0);
    QCOMPARE(stored(db, 1, QStringLiteral("11"), "PAG_APVA"), QVariant(QStringLiteral("N")));
}

void tst_AppServerResolver::refusesFieldsOutsideTheTable_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QString>("message");   // empty: the field is ignored and the row saved
    AddEngineCaseRows("unknown column", [](QTestData& row) {
        // With these flags the field would take part in both the new values and the condition that
        // locates the row.
        row << "NO_EXISTE" << unsigned(pfInUpdate | pfInWhere) << "El campo NO_EXISTE no es una columna de la tabla NM_LQMRE.";
    });
    AddEngineCaseRows("text that would end the statement", [](QTestData& row) {
        // The name begins like a real column but as a whole is none, so it is refused and comes
        // back in the message unaltered.
        row << "PAG_APVA\" = 'N'; --" << unsigned(pfInUpdate) << "El campo PAG_APVA\" = 'N'; -- no es una columna de la tabla NM_LQMRE.";
    });
    // Without flags the field takes part neither in the update nor in the condition, so a name
    // that is no column does no harm to the save.
    AddEngineCaseRows("calculated field sent without flags", [](QTestData& row) { row << "DtfNomMdej" << 0u << ""; });
}

void tst_AppServerResolver::refusesFieldsOutsideTheTable()
{
    QFETCH(QString, engine);
    QFETCH(QString, fieldName);
    QFETCH(unsigned, flags);
    QFETCH(QString, message);
    TTestDatabase db(engine);
    TClient a = connectClient(db);
    TDelta delta = a.NewDelta();
    TFieldDef extra;
    extra.Name = fieldName;
    extra.DataType = TFieldType::ftString;
    extra.ProviderFlags = flags;
    delta.Fields.push_back(extra);
    TDeltaRow row = a.Modify(1, QStringLiteral("01"), {{QStringLiteral("TIP_LIQU"), QStringLiteral("J")}});
    // The extra field is the last of the delta's fields, so one value is added at the end of each
    // list to keep the positions aligned. It is marked as changed, so only its flags can keep it
    // out of the update.
    row.OldValues.append(QStringLiteral("x"));
    row.NewValues.append(QStringLiteral("y"));
    row.Changed.append(true);
    delta.Rows.push_back(row);
    if (message.isEmpty()) {
        QVERIFY(SERVER_CALL(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), delta, 0)).Applied);
        QCOMPARE(stored(db, 1, QStringLiteral("01"), "TIP_LIQU"), QVariant(QStringLiteral("J")));
        return;
    }
    // Any number of row errors is allowed here, yet the call still fails: a field outside the
    // table is an error of the whole delta and is not counted as a failed row.
    QCOMPARE(SERVER_ERROR(a.Server->ApplyUpdates(QStringLiteral("DtsPNmLqmre"), delta, -1)), message);
    QCOMPARE(stored(db, 1, QStringLiteral("01"), "TIP_LIQU"), QVariant(QStringLiteral("N")));
    // Another row is read as well, because an update cut off before its condition would have
    // changed PAG_APVA in it too.
    QCOMPARE(stored(db, 1, QStringLiteral("02"), "PAG_APVA"), QVariant(QStringLiteral("S")));
}

void tst_AppServerResolver::readOnlyProviderRefusesChanges()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    auto server = SERVER_CALL(db.Connect());
    // The delta is empty, so the refusal depends on the provider alone and not on what the rows
    // contain.
    for (const char* provider : {"DtsPNmMdeja", "DtsPTemporal", "DtsGnEmpre"})
        QCOMPARE(SERVER_ERROR(server->ApplyUpdates(QString::fromLatin1(provider), TDelta{}, 0)),
                 QStringLiteral("El proveedor %1 no admite cambios.").arg(QLatin1String(provider)));
}

// The company's logo takes no part in locating the row, even when the client's copy of
// it differs from the stored one.
void tst_AppServerResolver::blobsAreNeverCompared()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    TServerDatabase database(db.Settings());
    // The test uses the database without a server object, so it sets the companies its reads may
    // cover itself, before the first read.
    database.ScopeReader({TServerDatabase::EveryCompany});
    // DtsGnEmpre admits no changes, so the test builds its own provider that selects from GN_EMPRE
    // and saves to it.
    TProvider companies(QStringLiteral("Companies"));
    companies.SetStatement(QStringLiteral("SELECT * FROM GN_EMPRE WHERE COD_EMPR = :C")).ResolveTo(QStringLiteral("GN_EMPRE"));
    const TDataPacket packet = SERVER_CALL(companies.GetRecords(database, {}, {{QStringLiteral("C"), TFieldType::ftSmallint, 3}}));
    TDelta delta{packet.Fields, {}};
    for (TFieldDef& f : delta.Fields)
        f.ProviderFlags |= pfInWhere;   // even when the client asks for it
    TDeltaRow row;
    row.OldValues = packet.Rows.at(0);
    // If the logo were compared, this value would match no row and the save would end as a
    // conflict.
    row.OldValues[packet.IndexOf(QStringLiteral("BMP_REPO"))] = QByteArray("another logo");
    row.NewValues = packet.Rows.at(0);
    // INI_EMPR is the only value that differs from the fetched row. Changed is left empty here,
    // and the new value must be written all the same.
    row.NewValues[packet.IndexOf(QStringLiteral("INI_EMPR"))] = QStringLiteral("PACIF");
    delta.Rows.push_back(row);
    const TApplyResult result = SERVER_CALL(companies.ApplyUpdates(database, delta, 0));
    QVERIFY2(result.Applied && result.ErrorCount == 0, result.Errors.empty() ? "" : qPrintable(result.Errors[0].Message));
    // Trimmed, so that blanks filling up a fixed-width column do not count as a difference.
    QCOMPARE(db.Query(QStringLiteral("SELECT INI_EMPR FROM GN_EMPRE WHERE COD_EMPR = 3")).value(0).toString().trimmed(), QStringLiteral("PACIF"));
}

void tst_AppServerResolver::refusalsNameTheField_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("change");        // insert (a copy of the table's first row), modify or delete it
    QTest::addColumn<QVariantMap>("values");    // the columns the change writes
    QTest::addColumn<int>("kind");              // a TUpdateErrorKind
    QTest::addColumn<QString>("fieldName");     // empty: the database does not tell which column
    QTest::addColumn<QString>("message");       // with %1 for the field as the delta spells it
    // The place of the field stays open because its spelling depends on the engine;
    // refusalsNameTheField() fills it from the error returned.
    const QString required = QStringLiteral("El campo '%1' debe tener un valor");
    const QString invalid = QStringLiteral("El valor del campo '%1' no es válido.");
    const QVariant null = QVariant(QMetaType::fromType<QString>());
    for (const QString& engine : Engines()) {
        const bool pg = engine == QLatin1String("postgresql");
        // Adds a row named after the engine and the case with the engine already filled in, so
        // each use below supplies the other six columns in the order declared above.
        auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s: %s", qPrintable(engine), name) << engine; };
        row("new row without motive") << "NM_LQMRE" << "insert" << QVariantMap{{"COD_MDEJ", null}}
                                      << int(TUpdateErrorKind::Required) << "COD_MDEJ" << required;
        row("motive emptied") << "NM_LQMRE" << "modify" << QVariantMap{{"COD_MDEJ", null}}
                              << int(TUpdateErrorKind::Required) << "COD_MDEJ" << required;
        row("motive longer than its column") << "NM_LQMRE" << "insert" << QVariantMap{{"COD_MDEJ", "LARGO7"}}
                                             << int(TUpdateErrorKind::InvalidValue) << "COD_MDEJ" << invalid;
        // A smallint ends at 32767, so 70000 does not fit.
        row("group beyond a smallint") << "NM_LQMRE" << "modify" << QVariantMap{{"COD_GPRO", 70000}}
                                       << int(TUpdateErrorKind::InvalidValue) << "COD_GPRO" << invalid;
        // SQLite's foreign-key refusal names no column.
        row("motive of a company that does not exist")
            << "NM_MDEJA" << "insert" << QVariantMap{{"COD_EMPR", 99}} << int(TUpdateErrorKind::Reference)
            << (pg ? "COD_EMPR" : "")
            << (pg ? "El valor del campo '%1' no existe en la tabla relacionada." : "El registro hace referencia a datos que no existen.");
        // The row cannot go because others refer to it. The column that refers belongs to another
        // table, so no field is expected on either engine.
        row("company that motives refer to") << "GN_EMPRE" << "delete" << QVariantMap{} << int(TUpdateErrorKind::Reference) << ""
                                             << TProvider::ReferredToMessage();
    }
}

// A row the database refuses comes back with its kind, the column it is about and a
// Spanish message, and nothing of it is stored; the driver's own text goes only to the log,
// without the row's values.
void tst_AppServerResolver::refusalsNameTheField()
{
    QFETCH(QString, engine);
    QFETCH(QString, table);
    QFETCH(QString, change);
    QFETCH(QVariantMap, values);
    QFETCH(int, kind);
    QFETCH(QString, fieldName);
    QFETCH(QString, message);
    // Without the skip the row would simply be saved on SQLite, and there would be no refusal to
    // check.
    if (kind == int(TUpdateErrorKind::InvalidValue) && engine == QLatin1String("sqlite"))
        QSKIP("SQLite stores text of any length and integers of any size whatever the declared type.");
    TTestDatabase db(engine);
    TServerDatabase database(db.Settings());
    database.ScopeReader({TServerDatabase::EveryCompany});
    // One provider made on the spot serves every table of the cases: it reads the whole table and
    // resolves to the same one.
    TProvider provider(QStringLiteral("Prueba"));
    provider.SetStatement(QStringLiteral("SELECT * FROM ") + table).ResolveTo(table);
    const TDataPacket packet = SERVER_CALL(provider.GetRecords(database, {}, {}));
    // The first row is the model for the change, so an empty table would leave nothing to copy.
    QVERIFY(!packet.Rows.empty());
    const QString countRows = QStringLiteral("SELECT COUNT(*) FROM ") + table;
    // Taken before the change, so that a refused insert or delete can be seen to leave the number
    // of rows as it was.
    const QVariantList countBefore = db.Query(countRows);

    TDeltaRow row;
    row.Kind = change == QLatin1String("insert") ? TUpdateKind::ukInsert
               : change == QLatin1String("modify") ? TUpdateKind::ukModify
                                                   : TUpdateKind::ukDelete;
    // Differs from the row's position in the delta, 0, so a mix-up of the two would show.
    row.ClientRow = 3;
    if (row.Kind != TUpdateKind::ukInsert)
        row.OldValues = packet.Rows.front();
    if (row.Kind != TUpdateKind::ukDelete) {
        // An insert starts from a copy of a stored row too, so it is valid but for the columns in
        // values and for the key it shares unless they change it.
        row.NewValues = packet.Rows.front();
        for (std::size_t i = 0; i < packet.Fields.size(); ++i)
            row.Changed.append(false);
        for (auto it = values.begin(); it != values.end(); ++it) {
            const int f = packet.IndexOf(it.key());
            row.NewValues[f] = it.value();
            row.Changed[f] = true;
        }
    }
    TDelta delta{packet.Fields, {row}};

    TApplyResult result;
    QString log;
    {
        // The log lives only around the save, and its text is copied before it ends, so warnings
        // of the other steps are not mixed in.
        TWarningLog warnings;
        result = SERVER_CALL(provider.ApplyUpdates(database, delta, 0));
        log = warnings.Text();
    }
    QVERIFY(!result.Applied);
    QCOMPARE(result.ErrorCount, 1);
    const TUpdateError& error = result.Errors.at(0);
    QCOMPARE(int(error.Kind), kind);
    QCOMPARE(error.ClientRow, 3);
    // Compared in upper case because the cases spell the column that way on both engines. With an
    // empty name there is no column to look up, so the exact spelling is checked only for the
    // others.
    QCOMPARE(error.FieldName.toUpper(), fieldName);
    // The field as the delta spells it: lower case on PostgreSQL, which folds unquoted names.
    if (!fieldName.isEmpty())
        QCOMPARE(error.FieldName, packet.Fields[std::size_t(packet.IndexOf(fieldName))].Name);
    // QString::arg() warns when the text has no place for its argument, so messages without %1 are
    // compared as they are.
    QCOMPARE(error.Message, message.contains(QLatin1String("%1")) ? message.arg(error.FieldName) : message);
    QCOMPARE(db.Query(countRows), countBefore);

    QVERIFY2(log.contains(QStringLiteral("tabla ") + table), qPrintable(log));
    // Null values are left out because their text is empty, and every string contains the empty
    // string, so the check would fail on any log. A delete has no values, and the loop then does
    // nothing.
    for (const QVariant& value : values)
        if (!value.isNull())
            QVERIFY2(!log.contains(value.toString()), qPrintable(log));
    // PostgreSQL uses these words where it quotes the contents of a row or a piece of the
    // statement, so none of them may appear in the log.
    for (const char* rowText : {"DETAIL", "Failing row", "LINE"})
        QVERIFY2(!log.contains(QLatin1String(rowText)), qPrintable(log));
}

// As no window is needed, the main function creates a QCoreApplication, and the moc output is
// included for the Q_OBJECT class declared in this source file.
QTEST_GUILESS_MAIN(tst_AppServerResolver)
#include "tst_appserver_resolver.moc"
