// The dataset's state machine: the order of its events per operation, the post-error
// loop, refused posts, scrolling at the ends, and when calculated and lookup fields are
// computed.
#include "DbTestUtil.h"

#include <QHash>
#include <QTest>

using namespace dbtest;

namespace {

using Op = std::function<void(TTstPresetDataSet*)>;

// Maps the step names used in the data tables to calls on the dataset, so a test row can spell its
// scenario as a list of words. A name must match a key exactly: QHash::value gives an empty
// std::function for an unknown one, and calling that throws std::bad_function_call.
const QHash<QString, Op>& operations()
{
    // Built once, on the first call, and shared by every test afterwards; the entries keep no
    // state of their own and act on the dataset handed to them. The two steps that change the
    // preset rows alter what the next open will read, not the rows already loaded, so they belong
    // between "close" and "open". A QVERIFY failing inside an entry marks the test as failed but
    // returns from the entry alone.
    static const QHash<QString, Op> table = {
        {"open", [](TTstPresetDataSet* ds) { ds->Open(); }},
        {"close", [](TTstPresetDataSet* ds) { ds->Close(); }},
        {"no rows", [](TTstPresetDataSet* ds) { ds->preset.clear(); }},
        {"one row", [](TTstPresetDataSet* ds) { ds->preset.resize(1); }},
        {"empty", [](TTstPresetDataSet* ds) { ds->EmptyDataSet(); }},
        {"insert", [](TTstPresetDataSet* ds) { ds->Insert(); }},
        {"append", [](TTstPresetDataSet* ds) { ds->Append(); }},
        {"edit", [](TTstPresetDataSet* ds) { ds->Edit(); }},
        {"write", [](TTstPresetDataSet* ds) { ds->FieldByName("NAME")->SetAsString("Zoe"); }},
        {"post", [](TTstPresetDataSet* ds) { ds->Post(); }},
        {"cancel", [](TTstPresetDataSet* ds) { ds->Cancel(); }},
        {"delete", [](TTstPresetDataSet* ds) { ds->Delete(); }},
        {"first", [](TTstPresetDataSet* ds) { ds->First(); }},
        {"last", [](TTstPresetDataSet* ds) { ds->Last(); }},
        {"next", [](TTstPresetDataSet* ds) { ds->Next(); }},
        {"prior", [](TTstPresetDataSet* ds) { ds->Prior(); }},
        {"move by 5", [](TTstPresetDataSet* ds) { ds->MoveBy(5); }},
        {"recno 3", [](TTstPresetDataSet* ds) { ds->SetRecNo(3); }},
        {"locate carla", [](TTstPresetDataSet* ds) { QVERIFY(ds->Locate("NAME", "carla", loCaseInsensitive)); }},
        {"locate ana", [](TTstPresetDataSet* ds) { QVERIFY(ds->Locate("NAME", "Ana")); }},
    };
    // Returned by reference to the static table, so looking up a step does not copy the whole
    // hash.
    return table;
}

// Ana, Beto, Carla, opened from the preset rows; the first row is current.
Owned<TComponent> presetPeople(TTstPresetDataSet** out)
{
    // The returned owner holds the dataset and its fields, and the pointer given through out is
    // borrowed from it. The caller must keep the owner for as long as it uses the dataset;
    // discarding the result would leave the pointer dangling.
    Owned<TComponent> owner(new TComponent);
    auto* ds = new TTstPresetDataSet(owner.get());
    addPeopleFields(ds);
    // Values are matched to fields by position, so this order has to follow the one in which
    // addPeopleFields adds them: ID first, then NAME.
    ds->preset = {{1, "Ana"}, {2, "Beto"}, {3, "Carla"}};
    // Opening comes before any recorder is bound, so the events of this first open do not reach a
    // test's log.
    ds->Open();
    *out = ds;
    return owner;
}

// A new row whose NAME is required: posting it untouched fails in the store.
Owned<TComponent> requiredName(TClientDataSet** out, QStringList* log)
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    // Set after people() has stored its three rows, so the rule bears on the row appended below
    // and not on the setup.
    ds->FieldByName("NAME")->SetRequired(true);
    recordEvents(ds, log);
    // The new row gets ID 9 and no NAME. The dataset is left in dsInsert with that row pending as
    // a fourth, while the three stored rows stay untouched.
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(9);
    // Drops the events of the append, so the caller's log begins with what its own Post causes.
    log->clear();
    *out = ds;
    return owner;
}

} // namespace

// Qt Test calls the private slots one after another; a slot with a companion ending in _data runs
// once for each row that companion adds. The slots share no members: each run builds its own owner
// and dataset, so a test that leaves a row pending or a dataset closed cannot affect the next one.
class tst_DataSet : public QObject {
    Q_OBJECT

private slots:
    void eventOrder_data();
    void eventOrder();
    void endsSetEofAndBof_data();
    void endsSetEofAndBof();
    void postError_data();
    void postError();
    void beforePostRefusalPropagatesUnchanged();
    void refusedPostStopsTheMove();
    void newRowDefaultsAreNoChange();
    void failingNewRecordLeavesNoRow();
    void writesOutsideEditing_data();
    void writesOutsideEditing();
    void fieldByNameNamesTheMissingField();
    void locate_data();
    void locate();
    void calculatedFieldMoments();
    void lookupSeesItsSourceAtEveryLoad();
    void dataSourceFollowsTheDataSet();
    void sortBy_data();
    void sortBy();
    void sortKeepsTheRowAndHoldsForLaterRows();
};

void tst_DataSet::eventOrder_data()
{
    // Column names and types are the contract with eventOrder, whose QFETCH calls ask for the same
    // ones. The steps in "prepare" run unrecorded and those in "act" are recorded; the last three
    // columns describe the dataset after both. States travel as int so that the enumeration needs
    // no metatype.
    QTest::addColumn<QStringList>("prepare");
    QTest::addColumn<QStringList>("act");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("recNo");
    QTest::addColumn<int>("recordCount");

    // A new row scrolls as well, because the cursor leaves the current row for it; the defaults
    // handler runs between the two halves, before AfterInsert. Cancelling such a row scrolls back,
    // while cancelling an edit stays on the same row and therefore has no scroll events.
    const QStringList insertEvents{"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"};
    const QStringList cancelInsertEvents{"BeforeCancel", "BeforeScroll", "AfterCancel", "AfterScroll"};
    const QStringList scroll{"BeforeScroll", "AfterScroll"};
    const QStringList post{"BeforePost", "AfterPost"};

    QTest::newRow("open with rows") << QStringList{"close"} << QStringList{"open"}
                                    << QStringList{"BeforeOpen", "AfterOpen", "AfterScroll"} << int(dsBrowse) << 1 << 3;
    // An open dataset without rows reports record number -1 and count 0, the same numbers as a
    // closed one, so the state column is what tells the two apart.
    QTest::newRow("open empty: no AfterScroll") << QStringList{"close", "no rows"} << QStringList{"open"}
                                                << QStringList{"BeforeOpen", "AfterOpen"} << int(dsBrowse) << -1 << 0;
    QTest::newRow("close") << QStringList{} << QStringList{"close"} << QStringList{"BeforeClose", "AfterClose"}
                           << int(dsInactive) << -1 << 0;
    // Neither post nor cancel events may appear here: closing throws the typed value away without
    // asking. Code that wants the edit kept has to post before it closes.
    QTest::newRow("close drops a pending edit silently") << QStringList{"edit", "write"} << QStringList{"close"}
                                                         << QStringList{"BeforeClose", "AfterClose"} << int(dsInactive) << -1 << 0;
    QTest::newRow("close drops a pending insert silently") << QStringList{"insert", "write"} << QStringList{"close"}
                                                           << QStringList{"BeforeClose", "AfterClose"} << int(dsInactive) << -1 << 0;
    // The pending row has a position but is not counted yet. Insert puts it before the current
    // row, at 1, and append after the last, at 4, and in both cases the count stays 3 until the
    // post.
    QTest::newRow("insert") << QStringList{} << QStringList{"insert"} << insertEvents << int(dsInsert) << 1 << 3;
    QTest::newRow("append") << QStringList{} << QStringList{"append"} << insertEvents << int(dsInsert) << 4 << 3;
    // The "write" step is what makes the edit modified, and a modified row is posted before the
    // cursor leaves it. The new row then goes in front of Ana, so the record number is 1 again.
    QTest::newRow("insert posts a modified edit first") << QStringList{"edit", "write"} << QStringList{"insert"}
                                                        << post + insertEvents << int(dsInsert) << 1 << 3;
    QTest::newRow("edit") << QStringList{} << QStringList{"edit"} << QStringList{"BeforeEdit", "AfterEdit"}
                          << int(dsEdit) << 1 << 3;
    QTest::newRow("edit while editing") << QStringList{"edit"} << QStringList{"edit"} << QStringList{} << int(dsEdit) << 1 << 3;
    QTest::newRow("edit while inserting") << QStringList{"insert"} << QStringList{"edit"} << QStringList{}
                                          << int(dsInsert) << 1 << 3;
    // With no row to edit, the call turns into the start of a new one: the full insert events,
    // state dsInsert, and position 1 while the count is still 0.
    QTest::newRow("edit on an empty dataset appends") << QStringList{"empty"} << QStringList{"edit"} << insertEvents
                                                      << int(dsInsert) << 1 << 0;
    QTest::newRow("post an edit") << QStringList{"edit", "write"} << QStringList{"post"} << post << int(dsBrowse) << 1 << 3;
    // The counterpart of the plain append row: after the post the same position 4 is a stored row,
    // and the count rises from 3 to 4.
    QTest::newRow("post an appended row") << QStringList{"append", "write"} << QStringList{"post"} << post
                                          << int(dsBrowse) << 4 << 4;
    QTest::newRow("cancel an insert") << QStringList{"insert", "write"} << QStringList{"cancel"} << cancelInsertEvents
                                      << int(dsBrowse) << 1 << 3;
    QTest::newRow("cancel an edit") << QStringList{"edit", "write"} << QStringList{"cancel"}
                                    << QStringList{"BeforeCancel", "AfterCancel"} << int(dsBrowse) << 1 << 3;
    // Removing Ana makes Beto the current row at position 1. The number does not change, but the
    // scroll events still fire because another row is now current.
    QTest::newRow("delete") << QStringList{} << QStringList{"delete"}
                            << QStringList{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"} << int(dsBrowse) << 1 << 2;
    // The pending row is not stored, so there is nothing to delete. The call ends as a cancel,
    // with no delete events, and the three stored rows remain.
    QTest::newRow("delete while inserting cancels") << QStringList{"insert"} << QStringList{"delete"} << cancelInsertEvents
                                                    << int(dsBrowse) << 1 << 3;
    QTest::newRow("next") << QStringList{} << QStringList{"next"} << scroll << int(dsBrowse) << 2 << 3;
    // A move that cannot leave the current row is silent. This is why a handler bound to the
    // scroll events can take them as a real change of row.
    QTest::newRow("next on the last row goes nowhere") << QStringList{"last"} << QStringList{"next"} << QStringList{}
                                                       << int(dsBrowse) << 3 << 3;
    QTest::newRow("prior on the first row goes nowhere") << QStringList{} << QStringList{"prior"} << QStringList{}
                                                         << int(dsBrowse) << 1 << 3;
    QTest::newRow("first on the first row goes nowhere") << QStringList{} << QStringList{"first"} << QStringList{}
                                                         << int(dsBrowse) << 1 << 3;
    QTest::newRow("last") << QStringList{} << QStringList{"last"} << scroll << int(dsBrowse) << 3 << 3;
    // From row 1 a move by 5 would reach 6; it is cut to the last row, 3. Since the row did
    // change, it scrolls once, not once per row passed.
    QTest::newRow("move by past the end stops at the last row") << QStringList{} << QStringList{"move by 5"} << scroll
                                                                << int(dsBrowse) << 3 << 3;
    QTest::newRow("recno setter") << QStringList{} << QStringList{"recno 3"} << scroll << int(dsBrowse) << 3 << 3;
    QTest::newRow("locate another row") << QStringList{} << QStringList{"locate carla"} << scroll << int(dsBrowse) << 3 << 3;
    QTest::newRow("locate the current row") << QStringList{} << QStringList{"locate ana"} << QStringList{}
                                            << int(dsBrowse) << 1 << 3;
    QTest::newRow("next posts a modified edit") << QStringList{"edit", "write"} << QStringList{"next"} << post + scroll
                                                << int(dsBrowse) << 2 << 3;
    // The new row was inserted at position 1 and is posted there, which makes four rows; moving on
    // from it lands on 2, which is Ana. Compare the next case, where the new row vanishes first
    // and position 2 is Beto.
    QTest::newRow("next posts a modified new row") << QStringList{"insert", "write"} << QStringList{"next"} << post + scroll
                                                   << int(dsBrowse) << 2 << 4;
    // Two scrolls in a row: cancelling returns from the new row to Ana at 1, and the move itself
    // then goes to 2. With nothing written, the row is not worth storing and the count stays 3.
    QTest::newRow("next cancels an untouched new row") << QStringList{"insert"} << QStringList{"next"}
                                                       << cancelInsertEvents + scroll << int(dsBrowse) << 2 << 3;
    QTest::newRow("next cancels an untouched edit") << QStringList{"edit"} << QStringList{"next"}
                                                    << QStringList{"BeforeCancel", "AfterCancel"} + scroll << int(dsBrowse) << 2 << 3;
}

void tst_DataSet::eventOrder()
{
    QFETCH(QStringList, prepare);
    QFETCH(QStringList, act);
    QFETCH(QStringList, expected);
    QFETCH(int, state);
    QFETCH(int, recNo);
    QFETCH(int, recordCount);

    TTstPresetDataSet* ds = nullptr;
    auto owner = presetPeople(&ds);
    QStringList log;
    recordEvents(ds, &log);
    // Steps run in the order listed, each on the state the previous one left, so "write" has to
    // follow "edit", "insert" or "append".
    for (const QString& step : prepare)
        operations().value(step)(ds);
    // Forgets what the preparation fired; without it the expected list would have to include those
    // events too.
    log.clear();
    for (const QString& step : act)
        operations().value(step)(ds);

    // The log is compared as a whole, so an extra event, a missing one or a swapped pair fails
    // alike. It is checked before the getters below are called, which keeps them out of the
    // recorded sequence.
    QCOMPARE(log, expected);
    QCOMPARE(int(ds->State()), state);
    QCOMPARE(ds->RecNo(), recNo);
    QCOMPARE(ds->RecordCount(), recordCount);
}

void tst_DataSet::endsSetEofAndBof_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("bof");
    QTest::addColumn<bool>("eof");

    QTest::newRow("after open") << QStringList{} << true << false;
    // Standing on a middle row sets neither flag. The flags tell of an attempt to go past an end,
    // which is why a loop on Eof still visits the last row: reaching it with "last" is not enough,
    // the following "next" is what sets Eof.
    QTest::newRow("next leaves both") << QStringList{"next"} << false << false;
    QTest::newRow("next past the last row") << QStringList{"last", "next"} << false << true;
    // The first "prior" goes from row 2 back to row 1 and the second finds nothing before it.
    QTest::newRow("prior before the first row") << QStringList{"next", "prior", "prior"} << true << false;
    // An empty dataset is at both ends at once, so a loop that tests Eof before its body runs zero
    // times; a further "next" changes nothing.
    QTest::newRow("empty") << QStringList{"empty"} << true << true;
    QTest::newRow("next on empty") << QStringList{"empty", "next"} << true << true;
    // A second loop over a single row starts with the row, not at the end.
    QTest::newRow("first again on one row") << QStringList{"close", "one row", "open", "next", "first"} << true << false;
}

void tst_DataSet::endsSetEofAndBof()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, bof);
    QFETCH(bool, eof);
    TTstPresetDataSet* ds = nullptr;
    auto owner = presetPeople(&ds);
    for (const QString& step : steps)
        operations().value(step)(ds);
    QCOMPARE(ds->Bof(), bof);
    QCOMPARE(ds->Eof(), eof);
}

void tst_DataSet::postError_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("raised");   // the exception's class, empty for none
    QTest::addColumn<int>("state");

    // The raised column is compared with a name the test notes in its catch clauses. Failing and
    // aborting differ only in the exception the caller gets: both leave the new row pending in
    // dsInsert. A retry raises nothing and ends in dsBrowse.
    QTest::newRow("daFail: the error propagates") << int(daFail) << "EDatabaseError" << int(dsInsert);
    QTest::newRow("daAbort: a silent abort") << int(daAbort) << "EAbort" << int(dsInsert);
    QTest::newRow("daRetry: stored again after the fix") << int(daRetry) << "" << int(dsBrowse);
}

void tst_DataSet::postError()
{
    QFETCH(int, action);
    QFETCH(QString, raised);
    QFETCH(int, state);

    TClientDataSet* ds = nullptr;
    QStringList log;
    auto owner = requiredName(&ds, &log);
    QString message;
    // Replaces the handler that recordEvents bound, so it must append the event name itself. For
    // daRetry it also supplies the missing NAME before answering; a retry with the row unchanged
    // would meet the same error again.
    ds->OnPostError = [&](TDataSet* sender, EDatabaseError* e, TDataAction& answer) {
        log.append("OnPostError");
        message = e->Message();
        QCOMPARE(sender, ds);
        answer = TDataAction(action);
        if (answer == daRetry)
            sender->FieldByName("NAME")->SetAsString("Dora");
    };

    QString caught;
    try {
        ds->Post();
    } catch (const EAbort&) {
        caught = "EAbort";
    } catch (const EDatabaseError& e) {
        caught = "EDatabaseError";
        // The caller receives the message the handler already saw, so the error is passed on
        // rather than worded anew.
        QCOMPARE(e.Message(), message);
    }
    QCOMPARE(caught, raised);
    QCOMPARE(message, QString("El campo 'NAME' debe tener un valor"));
    QCOMPARE(int(ds->State()), state);
    // ID 9 survives all three answers: on failure the typed row is kept for correction, on a retry
    // it is the row that was stored.
    QCOMPARE(ds->FieldByName("ID")->AsInteger(), 9);
    if (action == daRetry) {
        // BeforePost appears once although the row is stored on the second attempt: a retry
        // repeats the storing, not the whole post. AfterPost follows only the attempt that
        // succeeds.
        QCOMPARE(log, (QStringList{"BeforePost", "OnPostError", "AfterPost"}));
        QCOMPARE(ds->RecordCount(), 4);
    } else {
        QCOMPARE(log, (QStringList{"BeforePost", "OnPostError"}));
        QCOMPARE(ds->RecordCount(), 3);
        // The row still counts as changed, so a later move would try to post it again instead of
        // dropping it.
        QVERIFY(ds->Modified());
    }
}

void tst_DataSet::beforePostRefusalPropagatesUnchanged()
{
    TClientDataSet* ds = nullptr;
    QStringList log;
    auto owner = requiredName(&ds, &log);
    // Fills the required field, so the store would have accepted the row and the handler's
    // exception is the sole reason for the post to fail.
    ds->FieldByName("NAME")->SetAsString("Dora");
    log.clear();
    ds->BeforePost = [&](TDataSet*) {
        log.append("BeforePost");
        throw Exception("No se puede insertar un registro duplicado.");
    };
    // The two narrower types are caught ahead of Exception, so a refusal that had been turned into
    // one of them is reported as such and cannot pass through the general clause.
    try {
        ds->Post();
        QFAIL("the post went through");
    } catch (const EDatabaseError&) {
        QFAIL("a refusal of BeforePost became a database error");
    } catch (const EAbort&) {
        QFAIL("a refusal of BeforePost became an abort");
    } catch (const Exception& e) {
        QCOMPARE(e.Message(), QString("No se puede insertar un registro duplicado."));
    }
    QCOMPARE(log, QStringList{"BeforePost"});   // OnPostError is for the store's errors only
    // The refused row is still being inserted with its typed value, and the count of 3 shows that
    // nothing was stored.
    QCOMPARE(ds->State(), dsInsert);
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("Dora"));
    QCOMPARE(ds->RecordCount(), 3);
}

void tst_DataSet::refusedPostStopsTheMove()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    QStringList log;
    recordEvents(ds, &log);
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Anita");
    ds->BeforePost = [&](TDataSet*) {
        log.append("BeforePost");
        throw EDatabaseError("no");
    };
    log.clear();
    // Next has to post the changed row before it moves. The exception leaves the call at that
    // point, so no scroll event is logged and the cursor remains on row 1, still in dsEdit with
    // "Anita" in the buffer.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Next());
    QCOMPARE(log, QStringList{"BeforePost"});
    QCOMPARE(ds->RecNo(), 1);
    QCOMPARE(ds->State(), dsEdit);
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("Anita"));
}

void tst_DataSet::newRowDefaultsAreNoChange()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    ds->OnNewRecord = [](TDataSet* sender) { sender->FieldByName("NAME")->SetAsString("S"); };
    ds->Append();
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("S"));
    // What OnNewRecord writes does not mark the row as modified, which is what lets a user walk
    // away from an untouched new row without storing a record made of defaults alone.
    QVERIFY(!ds->Modified());
    ds->First();   // an untouched new row is cancelled, not stored
    QCOMPARE(ds->RecordCount(), 3);
    // The setup merged its change log, so zero here means that the cancelled row left no trace for
    // a later apply.
    QCOMPARE(ds->ChangeCount(), 0);

    ds->Append();
    // One write outside the handler is enough to make the row count as changed, and the same
    // First() that cancelled before now posts it: 3 rows become 4.
    ds->FieldByName("ID")->SetAsInteger(4);
    QVERIFY(ds->Modified());
    ds->First();
    QCOMPARE(ds->RecordCount(), 4);
}

void tst_DataSet::failingNewRecordLeavesNoRow()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    // Moves off the first row, so the last check can tell "back where it was" from "reset to the
    // start".
    ds->Next();
    ds->OnNewRecord = [](TDataSet*) { throw EDatabaseError("sin valores por defecto"); };
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Insert());
    // The insert is undone as a whole: browse state, no half-made row, and Beto current again. A
    // caller that catches the error can go on using the dataset without calling Cancel.
    QCOMPARE(ds->State(), dsBrowse);
    QCOMPARE(ds->RecordCount(), 3);
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("Beto"));
}

void tst_DataSet::writesOutsideEditing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("message");

    // Three separate refusals, each with its own message. The first depends on the dataset's
    // state; the other two belong to the field and hold even in edit mode, so those rows set
    // editing to true to get past the state check.
    QTest::newRow("stored field in browse state") << "NAME" << false
                                                  << "No se puede modificar: el conjunto de datos no está en modo de edición";
    QTest::newRow("calculated field while editing") << "CALC" << true
                                                    << "El campo calculado 'CALC' solo se asigna al calcular los campos";
    QTest::newRow("read-only field while editing") << "RO" << true << "El campo 'RO' no se puede modificar";
}

void tst_DataSet::writesOutsideEditing()
{
    QFETCH(QString, field);
    QFETCH(bool, editing);
    QFETCH(QString, message);

    Owned<TComponent> owner(new TComponent);
    auto* ds = new TClientDataSet(owner.get());
    addPeopleFields(ds);
    // The field kind and the read-only mark are set before CreateDataSet. No OnCalcFields handler
    // is bound and fill writes only ID and NAME, so both extra fields are null in the single row.
    addField(ds, new TStringField(owner.get()), "CALC", 5)->SetFieldKind(fkCalculated);
    addField(ds, new TStringField(owner.get()), "RO", 5)->SetReadOnly(true);
    ds->CreateDataSet();
    fill(ds, {{1, "Ana"}});
    if (editing)
        ds->Edit();
    try {
        ds->FieldByName(field)->SetAsString("x");
        QFAIL("the write went through");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), message);
    }
    // A refused write must leave no value behind. NAME is exempt from the null check because it
    // holds "Ana" from the setup, which the next line verifies instead.
    QVERIFY(ds->FieldByName(field)->IsNull() || field == "NAME");
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("Ana"));
}

void tst_DataSet::fieldByNameNamesTheMissingField()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    // Names match without regard to case. The two lookups differ on a miss: FindField answers null
    // and suits an optional field, while FieldByName throws with the name it was asked for.
    QCOMPARE(ds->FieldByName("name"), ds->FindField("NAME"));
    QVERIFY(!ds->FindField("PAG_APVA"));
    try {
        ds->FieldByName("PAG_APVA");
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QString("Campo 'PAG_APVA' no encontrado"));
    }
}

void tst_DataSet::locate_data()
{
    QTest::addColumn<QString>("fields");
    QTest::addColumn<QVariant>("values");
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("recNo");   // -1: not found, the cursor stays on row 2

    // The options are combined as integers to fit the int column; the test turns them back into
    // flags.
    const int ci = int(loCaseInsensitive);
    const int partial = int(loPartialKey);
    // The test adds a second Carla with ID 4, so rows 3 and 4 both match by name and the search
    // has to stop at 3.
    QTest::newRow("exact: the first of two") << "NAME" << QVariant("Carla") << 0 << 3;
    QTest::newRow("exact is case-sensitive") << "NAME" << QVariant("carla") << 0 << -1;
    QTest::newRow("case-insensitive") << "NAME" << QVariant("CARLA") << ci << 3;
    QTest::newRow("partial is a prefix") << "NAME" << QVariant("Ca") << partial << 3;
    QTest::newRow("partial is no substring") << "NAME" << QVariant("arl") << partial << -1;
    QTest::newRow("partial, any case: first match") << "NAME" << QVariant("cA") << (ci | partial) << 3;
    QTest::newRow("integer from text") << "ID" << QVariant("3") << 0 << 3;
    // Field names are separated by semicolons and the values come as a list in the same order.
    // Both have to match one and the same row: ID 4 with "carla" gives row 4, passing over the
    // Carla at 3, whereas ID 2 with "Carla" fits no row since 2 is Beto.
    QTest::newRow("two fields") << "ID;NAME" << QVariant(QVariantList{4, "carla"}) << ci << 4;
    QTest::newRow("two fields, one differs") << "ID;NAME" << QVariant(QVariantList{2, "Carla"}) << 0 << -1;
}

void tst_DataSet::locate()
{
    QFETCH(QString, fields);
    QFETCH(QVariant, values);
    QFETCH(int, options);
    QFETCH(int, recNo);

    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    ds->Last();
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(4);
    ds->FieldByName("NAME")->SetAsString("Carla");
    ds->Post();
    // Row 2 is the expected result of no search in the table, so a cursor found there afterwards
    // means that it did not move.
    ds->SetRecNo(2);
    const bool found = ds->Locate(fields, values, TLocateOptions::fromInt(options));
    QCOMPARE(found, recNo > 0);
    QCOMPARE(ds->RecNo(), recNo > 0 ? recNo : 2);
}

void tst_DataSet::calculatedFieldMoments()
{
    // Counts how often, and with which values, a row's lookup and calculated fields are worked
    // out. The handler logs one entry per run, so an unexpected extra computation shows up as
    // clearly as a missing one.
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* cities = new TClientDataSet(owner.get());
    addField(cities, new TIntegerField(owner.get()), "ID");
    addField(cities, new TStringField(owner.get()), "NAME", 20);
    cities->CreateDataSet();
    for (const auto& [id, name] : QList<std::pair<int, QString>>{{1, "Lima"}, {2, "Quito"}}) {
        cities->Append();
        cities->FieldByName("ID")->SetAsInteger(id);
        cities->FieldByName("NAME")->SetAsString(name);
        cities->Post();
    }

    auto* ds = new TClientDataSet(owner.get());
    addPeopleFields(ds);
    addField(ds, new TIntegerField(owner.get()), "CITY");
    // Size 3 is shorter than both city names, so a resolved value is recognisable by its cut: Lima
    // gives "Lim" and Quito gives "Qui".
    TField* cityName = addField(ds, new TStringField(owner.get()), "CITY_NAME", 3);
    cityName->SetFieldKind(fkLookup);
    // The lookup takes CITY from this row, finds the row of cities whose ID equals it and takes
    // that row's NAME. CITY 2 therefore leads to Quito.
    cityName->SetKeyFields("CITY");
    cityName->SetLookupDataSet(cities);
    cityName->SetLookupKeyFields("ID");
    cityName->SetLookupResultField("NAME");
    TField* upper = addField(ds, new TStringField(owner.get()), "UPPER", 10);
    upper->SetFieldKind(fkCalculated);
    QStringList log;
    ds->OnCalcFields = [&](TDataSet* sender) {
        // Calculated fields start empty, the lookup is already resolved.
        log.append(QString("%1 %2 %3").arg(sender->FieldByName("NAME")->AsString(), cityName->AsString(),
                                           upper->IsNull() ? "empty" : "stale"));
        // A state of its own during the handler is what allows writing a calculated field here, a
        // write that is refused elsewhere even in edit mode.
        QCOMPARE(sender->State(), dsCalcFields);
        upper->SetAsString(sender->FieldByName("NAME")->AsString().toUpper());
    };
    ds->CreateDataSet();
    for (const auto& [name, city] : QList<std::pair<QString, int>>{{"Ana", 1}, {"Beto", 2}}) {
        ds->Append();
        ds->FieldByName("NAME")->SetAsString(name);
        ds->FieldByName("CITY")->SetAsInteger(city);
        ds->Post();
    }
    ds->MergeChangeLog();
    ds->First();
    // Storing the rows and returning to the first computed fields too; those entries are dropped
    // so that the next one belongs to Next alone.
    log.clear();

    ds->Next();
    QCOMPARE(log, QStringList{"Beto Qui empty"});   // the lookup is cut to its field's size
    QCOMPARE(upper->AsString(), QString("BETO"));
    log.clear();
    ds->Next();   // goes nowhere: the row's buffer is not loaded again
    QCOMPARE(log, QStringList{});

    ds->Edit();
    // Entering edit mode loads the row's buffer again and so computes once, before anything has
    // been typed.
    QCOMPARE(log, QStringList{"Beto Qui empty"});
    log.clear();
    ds->FieldByName("NAME")->SetAsString("Bea");
    ds->FieldByName("CITY")->SetAsInteger(1);
    // Each write computes at once with what the row holds at that moment: after NAME the city is
    // still the old one, after CITY both are new. The word "empty" in the second entry shows that
    // the earlier "BEA" was cleared before the handler ran again.
    QCOMPARE(log, (QStringList{"Bea Qui empty", "Bea Lim empty"}));
    QCOMPARE(upper->AsString(), QString("BEA"));
    log.clear();
    ds->Cancel();   // the row's stored values come back, and their calculated ones
    QCOMPARE(log, QStringList{"Beto Qui empty"});
    QCOMPARE(upper->AsString(), QString("BETO"));

    log.clear();
    ds->Refresh();
    QCOMPARE(log, QStringList{"Beto Qui empty"});

    // Writes held together compute once: when a calculated field is read, or as the row
    // is loaded at its post.
    ds->BeginFieldWrites();
    // Starting the edit is not what is measured here, so the log is cleared after it and holds the
    // effect of the writes alone.
    ds->Edit();
    log.clear();
    ds->FieldByName("NAME")->SetAsString("Bruno");
    ds->FieldByName("CITY")->SetAsInteger(1);
    QCOMPARE(log, QStringList{});
    // This read triggers the held computation, which sees both writes together: one entry, "Bruno
    // Lim", instead of two.
    QCOMPARE(upper->AsString(), QString("BRUNO"));
    QCOMPARE(log, QStringList{"Bruno Lim empty"});
    log.clear();
    ds->FieldByName("NAME")->SetAsString("Beto");
    ds->FieldByName("CITY")->SetAsInteger(2);
    // No calculated field was read since the last two writes, so the single entry comes from the
    // post. It has to happen before EndFieldWrites to show this.
    ds->Post();
    QCOMPARE(log, QStringList{"Beto Qui empty"});
    ds->EndFieldWrites();
    // Released, every write computes again.
    ds->Edit();
    log.clear();
    ds->FieldByName("NAME")->SetAsString("Bea");
    QCOMPARE(log, QStringList{"Bea Qui empty"});
    ds->Cancel();
}

void tst_DataSet::lookupSeesItsSourceAtEveryLoad()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* cities = people(owner.get(), "Cities");
    auto* ds = new TClientDataSet(owner.get());
    addField(ds, new TIntegerField(owner.get()), "CITY");
    TField* cityName = addField(ds, new TStringField(owner.get()), "CITY_NAME", 10);
    cityName->SetFieldKind(fkLookup);
    cityName->SetKeyFields("CITY");
    cityName->SetLookupDataSet(cities);
    cityName->SetLookupKeyFields("ID");
    cityName->SetLookupResultField("NAME");
    ds->CreateDataSet();
    ds->Append();
    ds->FieldByName("CITY")->SetAsInteger(2);
    ds->Post();
    ds->MergeChangeLog();
    QCOMPARE(cityName->AsString(), QString("Beto"));

    // Changes the source row that the lookup used, while the dataset itself is not touched.
    cities->SetRecNo(2);
    cities->Edit();
    cities->FieldByName("NAME")->SetAsString("Bruno");
    cities->Post();
    QCOMPARE(cityName->AsString(), QString("Beto"));   // the buffer holds what its load found
    // Loading the row again is what resolves the lookup anew. A screen showing looked-up names
    // therefore needs a refresh after its source has changed.
    ds->Refresh();
    QCOMPARE(cityName->AsString(), QString("Bruno"));

    ds->Edit();
    // Writing the key field resolves the lookup immediately. A key without a match gives null, not
    // the previous name "Bruno" and not an error; a null key gives the same.
    ds->FieldByName("CITY")->SetAsInteger(7);   // no such key
    QVERIFY(cityName->IsNull());
    ds->FieldByName("CITY")->Clear();
    QVERIFY(cityName->IsNull());
}

void tst_DataSet::dataSourceFollowsTheDataSet()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    auto* source = new TDataSource(owner.get());
    QStringList log;
    // States are logged by number: 0 is dsInactive, 1 dsBrowse and 2 dsEdit.
    source->OnStateChange = [&](TObject*) { log.append(QString("state %1").arg(int(source->State()))); };
    source->OnDataChange = [&](TObject*, TField* field) { log.append(field ? "data " + field->FieldName() : "data"); };
    source->OnUpdateData = [&](TObject*) { log.append("update"); };
    // The handlers are bound first because attaching to an open dataset already announces its
    // state and its data.
    source->SetDataSet(ds);
    QCOMPARE(log, (QStringList{"state 1", "data"}));
    log.clear();

    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Ada");
    ds->Post();
    // Edit gives "state 2" and "data", the write gives "data NAME" with the changed field, and the
    // post gives the remaining three. "update" comes while the dataset is still editing, so a
    // handler can still write into the row before it is stored.
    QCOMPARE(log, (QStringList{"state 2", "data", "data NAME", "update", "state 1", "data"}));
    log.clear();
    source->SetEnabled(false);
    ds->Next();
    // Disabling announces the inactive state once, and the following move adds nothing: a disabled
    // source passes no data change on, although its dataset stays open and does move.
    QCOMPARE(log, QStringList{"state 0"});
    QCOMPARE(source->State(), dsInactive);
}

namespace {

// Rows in an order no sort gives, with an empty name, a number that sorts apart from its
// text (10 after 3) and a tie on ID; LAST is calculated, the name's last letter.
Owned<TComponent> unsortedPeople(TTstPresetDataSet** out)
{
    Owned<TComponent> owner(new TComponent);
    auto* ds = new TTstPresetDataSet(owner.get());
    addPeopleFields(ds);
    TField* last = addField(ds, new TStringField(owner.get()), "LAST", 1);
    last->SetFieldKind(fkCalculated);
    // The handler outlives this function, so it captures the field pointer by value. It is bound
    // before Open so that the loaded rows get their LAST.
    ds->OnCalcFields = [last](TDataSet* sender) { last->SetAsString(sender->FieldByName("NAME")->AsString().right(1)); };
    ds->preset = {{3, "beto"}, {1, QVariant()}, {2, "Ana"}, {10, "Carla"}, {2, "Dora"}};
    ds->Open();
    *out = ds;
    return owner;
}

// Walks the whole dataset, so afterwards the last row is current and an earlier position is lost;
// a pending row would be posted or cancelled by the First() it starts with. A null name comes out
// as an empty string.
QStringList names(TDataSet* ds)
{
    QStringList out;
    for (ds->First(); !ds->Eof(); ds->Next())
        out.append(ds->FieldByName("NAME")->AsString());
    return out;
}

} // namespace

void tst_DataSet::sortBy_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("text, empty first, case aside") << "NAME" << false << QStringList{"", "Ana", "beto", "Carla", "Dora"};
    QTest::newRow("text descending") << "NAME" << true << QStringList{"Dora", "Carla", "beto", "Ana", ""};
    // The IDs 3, 1, 2, 10, 2 sort to 1, 2, 2, 3, 10. As text, 10 would come right after 1. Ana
    // stands before Dora in the preset and keeps that place.
    QTest::newRow("numbers by value, ties in their order") << "ID" << false << QStringList{"", "Ana", "Dora", "beto", "Carla"};
    // Descending is not the ascending list reversed: the tie on 2 still gives Ana before Dora.
    QTest::newRow("numbers descending, ties in their order") << "ID" << true << QStringList{"Carla", "beto", "Ana", "Dora", ""};
    // The last letters are "o", nothing, "a", "a", "a", so the empty name leads, the three ending
    // in "a" keep their preset order and beto comes last.
    QTest::newRow("calculated field") << "LAST" << false << QStringList{"", "Ana", "Carla", "Dora", "beto"};
}

void tst_DataSet::sortBy()
{
    QFETCH(QString, field);
    QFETCH(bool, descending);
    QFETCH(QStringList, order);
    TTstPresetDataSet* ds = nullptr;
    auto owner = unsortedPeople(&ds);
    // Field and direction stay readable from the dataset afterwards, as the last two checks
    // confirm, even after names() has moved the cursor over all rows.
    ds->SortBy(ds->FieldByName(field), descending);
    QCOMPARE(names(ds), order);
    QCOMPARE(ds->SortFieldName(), field);
    QCOMPARE(ds->SortDescending(), descending);
}

void tst_DataSet::sortKeepsTheRowAndHoldsForLaterRows()
{
    TTstPresetDataSet* ds = nullptr;
    auto owner = unsortedPeople(&ds);
    QStringList log;
    recordEvents(ds, &log);
    // Row 4 in preset order. After the rename the sorted names are empty, Ana, beto, Cora, Dora,
    // so the row happens to have number 4 again; the check on NAME is what proves that it is the
    // same row.
    ds->SetRecNo(4);   // Carla
    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Cora");
    log.clear();
    ds->SortBy(ds->FieldByName("NAME"));
    // The pending edit was posted first; the row moved with the sort and is still current,
    // and no scroll happened.
    QCOMPARE(log, (QStringList{"BeforePost", "AfterPost"}));
    QCOMPARE(ds->State(), dsBrowse);
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("Cora"));
    QCOMPARE(ds->RecNo(), 4);

    // Rows started afterwards stay where they are started: appended ones at the end.
    ds->Append();
    ds->FieldByName("NAME")->SetAsString("Abel");
    ds->Post();
    // Sorted by name, Abel would come right after the empty name. It stays at 6 instead, since the
    // sort is applied when asked for and at opening, not at each post.
    QCOMPARE(ds->RecNo(), 6);
    QCOMPARE(names(ds).last(), QString("Abel"));

    // Reading the rows again gives them in the order asked for, until the sort is dropped.
    ds->Close();
    // Opening takes the preset rows afresh, so Cora is Carla again and Abel is gone, and the
    // remembered sort is applied to them.
    ds->Open();
    QCOMPARE(names(ds), (QStringList{"", "Ana", "beto", "Carla", "Dora"}));
    // Dropping the sort clears the remembered field but does not move the loaded rows. The preset
    // order returns with the next open, as the last comparison shows.
    ds->SortBy(nullptr);
    QVERIFY(ds->SortFieldName().isEmpty());
    QCOMPARE(names(ds), (QStringList{"", "Ana", "beto", "Carla", "Dora"}));
    ds->Close();
    ds->Open();
    QCOMPARE(names(ds), (QStringList{"beto", "", "Ana", "Carla", "Dora"}));
}

// Runs the tests with a core application and no GUI, which is enough since no widgets are
// involved. The moc file has to be included after the class because the class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_DataSet)
#include "tst_db_dataset.moc"
