// Client datasets on the real application server, every engine: what the table requires
// the declared fields require, a post that lacks it stops before anything is sent, a
// change the server refuses can always be cancelled, a delete saved at once leaves the
// cursor on the row after it, and the change log after a save keeps exactly what the
// server did not commit.
#include "DbTestUtil.h"
#include "RemoteTestUtil.h"

#include <QTest>

using namespace TestDatabases;
using namespace remotetest;
using namespace dbtest;

class tst_DbRemote : public QObject {
    Q_OBJECT

private slots:
    void requiredFieldStopsThePostBeforeAnythingIsSent_data() { AddEngineRows(); }
    void requiredFieldStopsThePostBeforeAnythingIsSent();
    void refusedChangeCanBeCancelled_data();
    void refusedChangeCanBeCancelled();
    void deleteSavedAtOnceMovesToTheNextRow_data();
    void deleteSavedAtOnceMovesToTheNextRow();
    void raisingReconcileKeepsOnlyTheRefusedRows_data() { AddEngineRows(); }
    void raisingReconcileKeepsOnlyTheRefusedRows();
    void saveThatFailsAsAWholeKeepsEveryRow_data();
    void saveThatFailsAsAWholeKeepsEveryRow();
};

namespace {

// Three changes to the motives of company 1: 01 edited, 02 edited after someone else
// changed it (a conflict), and a new 05.
void editThreeMotives(const TTestDatabase& db, TClientDataSet* ds)
{
    db.Query(QStringLiteral("UPDATE NM_LQMRE SET TIP_LIQU = 'D' WHERE COD_EMPR = 1 AND COD_MDEJ = '02'"));
    QVERIFY(ds->Locate("COD_MDEJ", "01"));
    ds->Edit();
    ds->FieldByName("TIP_LIQU")->SetAsString("J");
    ds->Post();
    QVERIFY(ds->Locate("COD_MDEJ", "02"));
    ds->Edit();
    ds->FieldByName("TIP_LIQU")->SetAsString("J");
    ds->Post();
    ds->Append();
    ds->FieldByName("COD_EMPR")->SetAsInteger(1);
    ds->FieldByName("COD_MDEJ")->SetAsString("05");
    ds->FieldByName("TIP_LIQU")->SetAsString("N");
    ds->Post();
    QCOMPARE(ds->ChangeCount(), 3);
}

// The motives of company 1 on the engine, the server over them and the motives' client
// dataset on it, not yet open; the dataset and server go before the database.
struct TMotives {
    explicit TMotives(const QString& engine) : db(engine)
    {
        prepareMotives(db);
        server = new TTstRemoteServer(owner.get(), db);
        ds = motives(owner.get(), server);
    }
    TTestDatabase db;
    Owned<TComponent> owner{new TComponent};
    TTstRemoteServer* server = nullptr;
    TClientDataSet* ds = nullptr;
};

QString motiveTypes(const TTestDatabase& db)
{
    QStringList out;
    for (const QVariant& v : db.Query(QStringLiteral("SELECT COD_MDEJ || '=' || TIP_LIQU FROM NM_LQMRE WHERE COD_EMPR = 1 ORDER BY COD_MDEJ")))
        out.append(v.toString());
    return out.join(QLatin1Char(' '));
}

} // namespace

void tst_DbRemote::requiredFieldStopsThePostBeforeAnythingIsSent()
{
    QFETCH(QString, engine);
    TMotives fixture(engine);
    auto& [db, owner, server, ds] = fixture;
    SERVER_CALL(ds->Open());
    QVERIFY(ds->FieldByName("COD_EMPR")->Required());
    QVERIFY(ds->FieldByName("COD_MDEJ")->Required());
    QVERIFY(!ds->FieldByName("TIP_LIQU")->Required());

    QString refusal;
    ds->OnPostError = [&](TDataSet*, EDatabaseError* e, TDataAction& action) {
        refusal = e->Message();
        action = daAbort;   // as the module answers it: silently
    };
    ds->Append();
    ds->FieldByName("COD_EMPR")->SetAsInteger(1);
    ds->FieldByName("TIP_LIQU")->SetAsString("N");
    const int requests = server->Requests();
    QVERIFY_THROWS_EXCEPTION(EAbort, ds->Post());
    QCOMPARE(refusal, QString("El campo 'Código Motivo de Retiro' debe tener un valor"));
    QCOMPARE(ds->State(), dsInsert);
    QCOMPARE(ds->FieldByName("TIP_LIQU")->AsString(), QString("N"));
    QCOMPARE(ds->ChangeCount(), 0);
    QCOMPARE(server->Requests(), requests);

    ds->Cancel();
    QCOMPARE(ds->State(), dsBrowse);
    SERVER_CALL(ds->Refresh());
    QCOMPARE(codes(ds), (QStringList{"01", "02", "03", "04"}));
}

void tst_DbRemote::refusedChangeCanBeCancelled_data()
{
    // What the server refuses: a new row the client did not know to be incomplete, and
    // changes to a row someone else changed since it was read.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("change");
    for (const char* change : {"new row without motive", "edit of a row changed meanwhile",
                               "delete of a row changed meanwhile"})
        AddEngineCaseRows(change, [change](QTestData& row) { row << QString::fromLatin1(change); });
}

void tst_DbRemote::refusedChangeCanBeCancelled()
{
    QFETCH(QString, engine);
    QFETCH(QString, change);
    TMotives fixture(engine);
    auto& [db, owner, server, ds] = fixture;
    SERVER_CALL(ds->Open());
    QVERIFY(ds->Locate("COD_MDEJ", "02"));

    if (change.startsWith("new row")) {
        ds->FieldByName("COD_MDEJ")->SetRequired(false);
        ds->Append();
        ds->FieldByName("COD_EMPR")->SetAsInteger(1);
        ds->FieldByName("TIP_LIQU")->SetAsString("N");
        ds->Post();
    } else {
        db.Query(QStringLiteral("UPDATE NM_LQMRE SET TIP_LIQU = 'D' WHERE COD_EMPR = 1 AND COD_MDEJ = '02'"));
        if (change.startsWith("edit")) {
            ds->Edit();
            ds->FieldByName("TIP_LIQU")->SetAsString("J");
            ds->Post();
        } else {
            ds->Delete();
        }
    }
    QCOMPARE(SERVER_CALL(ds->ApplyUpdates(0)), 1);
    QCOMPARE(ds->ChangeCount(), 1);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Refresh());   // not while a change is pending

    // Cancel with no edit pending gives the refused change up; the rows are then read anew.
    ds->Cancel();
    QCOMPARE(ds->ChangeCount(), 0);
    SERVER_CALL(ds->Refresh());
    QCOMPARE(codes(ds), (QStringList{"01", "02", "03", "04"}));
    QVERIFY(ds->Locate("COD_MDEJ", "02"));
    QCOMPARE(ds->FieldByName("TIP_LIQU")->AsString(), change.startsWith("new row") ? QString("I") : QString("D"));
    QCOMPARE(SERVER_CALL(ds->ApplyUpdates(0)), 0);
}

void tst_DbRemote::deleteSavedAtOnceMovesToTheNextRow_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<QString>("current");
    AddEngineCaseRows("first row", [](QTestData& row) { row << 1 << 1 << "02"; });
    AddEngineCaseRows("middle row", [](QTestData& row) { row << 2 << 2 << "03"; });
    AddEngineCaseRows("last row: the one before", [](QTestData& row) { row << 4 << 3 << "03"; });
}

void tst_DbRemote::deleteSavedAtOnceMovesToTheNextRow()
{
    QFETCH(QString, engine);
    QFETCH(int, deleted);
    QFETCH(int, recNo);
    QFETCH(QString, current);
    TMotives fixture(engine);
    auto& [db, owner, server, ds] = fixture;
    // As the maintenance form does: every delete is saved at once.
    ds->AfterDelete = [](TDataSet* sender) { static_cast<TClientDataSet*>(sender)->ApplyUpdates(0); };
    SERVER_CALL(ds->Open());
    ds->SetRecNo(deleted);
    SERVER_CALL(ds->Delete());
    QCOMPARE(ds->ChangeCount(), 0);
    QCOMPARE(ds->RecNo(), recNo);
    QCOMPARE(ds->FieldByName("COD_MDEJ")->AsString(), current);
    QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1")).value(0).toInt(), 3);
}

void tst_DbRemote::raisingReconcileKeepsOnlyTheRefusedRows()
{
    QFETCH(QString, engine);
    TMotives fixture(engine);
    auto& [db, owner, server, ds] = fixture;
    SERVER_CALL(ds->Open());
    editThreeMotives(db, ds);
    if (QTest::currentTestFailed())
        return;

    QStringList handled;
    ds->OnReconcileError = [&](TClientDataSet*, const QString& message, TUpdateKind, TReconcileAction&) {
        handled.append(message);
        throw Exception(QStringLiteral("Revise el motivo 02"));
    };
    QVERIFY_THROWS_EXCEPTION(Exception, ds->ApplyUpdates(-1));
    QCOMPARE(handled.size(), 1);
    QCOMPARE(motiveTypes(db), QString("01=J 02=D 03=J 04=D 05=N"));
    // Only the refused edit of 02 is left, with the server's message.
    QCOMPARE(ds->ChangeCount(), 1);
    const TDelta delta = ds->Delta();
    QCOMPARE(delta.Rows.size(), std::size_t(1));
    QVERIFY(ds->Locate("COD_MDEJ", "02"));
    QCOMPARE(ds->UpdateStatus(), usModified);
    QCOMPARE(ds->UpdateErrorMessage(), handled.first());
    QVERIFY(ds->Locate("COD_MDEJ", "05"));
    QCOMPARE(ds->UpdateStatus(), usUnmodified);

    // The next save sends 02 alone: the committed edit and insert do not go again (they
    // would come back as a conflict and a duplicate key).
    ds->OnReconcileError = nullptr;
    QCOMPARE(SERVER_CALL(ds->ApplyUpdates(-1)), 1);
    QCOMPARE(ds->ChangeCount(), 1);
    QCOMPARE(motiveTypes(db), QString("01=J 02=D 03=J 04=D 05=N"));
}

void tst_DbRemote::saveThatFailsAsAWholeKeepsEveryRow_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("failure");
    for (const char* failure : {"connection lost", "more errors than allowed"})
        AddEngineCaseRows(failure, [failure](QTestData& row) { row << QString::fromLatin1(failure); });
}

void tst_DbRemote::saveThatFailsAsAWholeKeepsEveryRow()
{
    QFETCH(QString, engine);
    QFETCH(QString, failure);
    TMotives fixture(engine);
    auto& [db, owner, server, ds] = fixture;
    SERVER_CALL(ds->Open());
    editThreeMotives(db, ds);
    if (QTest::currentTestFailed())
        return;
    const std::size_t sent = ds->Delta().Rows.size();

    int reconciled = 0;
    ds->OnReconcileError = [&](TClientDataSet*, const QString&, TUpdateKind, TReconcileAction&) { ++reconciled; };
    if (failure == "connection lost") {
        server->SetLineDown(true);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->ApplyUpdates(-1));
        QCOMPARE(reconciled, 0);
        server->SetLineDown(false);
    } else {
        // Not one error allowed: the conflict on 02 undoes the whole save.
        QCOMPARE(SERVER_CALL(ds->ApplyUpdates(0)), 1);
        QCOMPARE(reconciled, 1);
    }
    QCOMPARE(motiveTypes(db), QString("01=N 02=D 03=J 04=D"));
    QCOMPARE(ds->ChangeCount(), 3);
    QCOMPARE(ds->Delta().Rows.size(), sent);

    // Once the conflict is given up, the other two go through at the next save.
    QVERIFY(ds->Locate("COD_MDEJ", "02"));
    ds->RevertRecord();
    QCOMPARE(SERVER_CALL(ds->ApplyUpdates(0)), 0);
    QCOMPARE(ds->ChangeCount(), 0);
    QCOMPARE(motiveTypes(db), QString("01=J 02=D 03=J 04=D 05=N"));
}

QTEST_GUILESS_MAIN(tst_DbRemote)
#include "tst_db_remote.moc"
