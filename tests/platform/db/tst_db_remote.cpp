// Client datasets on the real application server, every engine: what the table requires
// the declared fields require, a post that lacks it stops before anything is sent, a
// change the server refuses can always be cancelled, and a delete saved at once leaves the
// cursor on the row after it.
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
};

void tst_DbRemote::requiredFieldStopsThePostBeforeAnythingIsSent()
{
    QFETCH(QString, engine);
    TTestDatabase db(engine);
    prepareMotives(db);
    Owned<TComponent> owner(new TComponent);
    auto* server = new TTstRemoteServer(owner.get(), db);
    TClientDataSet* ds = motives(owner.get(), server);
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
    TTestDatabase db(engine);
    prepareMotives(db);
    Owned<TComponent> owner(new TComponent);
    auto* server = new TTstRemoteServer(owner.get(), db);
    TClientDataSet* ds = motives(owner.get(), server);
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
    TTestDatabase db(engine);
    prepareMotives(db);
    Owned<TComponent> owner(new TComponent);
    auto* server = new TTstRemoteServer(owner.get(), db);
    TClientDataSet* ds = motives(owner.get(), server);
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

QTEST_GUILESS_MAIN(tst_DbRemote)
#include "tst_db_remote.moc"
