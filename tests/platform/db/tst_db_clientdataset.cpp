// Client datasets: the change log and the delta built from it, undoing changes, local
// datasets from field definitions, and datasets with fields and parameters from a design file.
#include "DbTestUtil.h"

#include "DataModule.h"
#include "DesignLoader.h"
#include "Events.h"

#include <QTest>

using namespace dbtest;

// A data module with the handlers its design file binds.
class TTstDataModule : public TDataModule {
    Q_OBJECT

public:
    using TDataModule::TDataModule;
    void QryNmLqmreBeforePost(TDataSet* DataSet) { log.append("BeforePost " + DataSet->Name()); }
    // Logs the text the field holds while it is being validated, which can differ from the text
    // written: "Si" written to PAG_APVA is logged as "S".
    void QryNmLqmrePAG_APVAValidate(TField* Sender) { log.append("Validate " + Sender->AsString()); }
    QStringList log;
};

namespace {

// "kind old values > new values [changed fields]", values joined by "|".
QStringList describe(const TDelta& delta)
{
    QStringList out;
    // Indexed by the numeric value of TUpdateKind, so the order of these words has to follow the
    // order of that enum.
    static const char* kinds[] = {"modify", "insert", "delete"};
    for (const TDeltaRow& row : delta.Rows) {
        auto join = [](const TRow& values) {
            QStringList texts;
            for (const QVariant& v : values)
                texts.append(v.toString());
            return texts.join('|');
        };
        QStringList changed;
        for (qsizetype i = 0; i < row.Changed.size(); ++i)
            if (row.Changed[i])
                changed.append(delta.Fields[std::size_t(i)].Name);
        // The three texts go into one arg() call, which fills the places in a single pass; with
        // chained calls a value containing "%2" would be taken for a place to fill.
        QString text = QString("%1 %2 > %3").arg(kinds[int(row.Kind)], join(row.OldValues), join(row.NewValues));
        if (row.Kind == TUpdateKind::ukModify)
            text += " [" + changed.join(',') + "]";
        // Missing values leave stray blanks: an insert has no old values and gets two blanks
        // before its ">", a delete ends in a blank after it. simplified() folds and trims them, so
        // the expected texts can be written plainly.
        out.append(text.simplified());
    }
    return out;
}

// Steps "recno:action[:value]": edit (NAME), editid (ID), editcancel, delete, insert
// (NAME, before the row), "0:append:NAME" which appends the row with the next ID, and
// "0:sortdesc" which sorts by NAME, descending.
void run(TClientDataSet* ds, const QStringList& steps)
{
    for (const QString& step : steps) {
        const QStringList parts = step.split(':');
        // The record number is a position at the moment the step runs, not an ID, so earlier
        // inserts, deletes and sorts shift it. After "0:sortdesc" on Ana, Bea, Carla, number 1 is
        // Carla.
        const int recNo = parts[0].toInt();
        const QString action = parts[1];
        if (recNo > 0)
            ds->SetRecNo(recNo);
        if (action == "append") {
            // The next ID is the row count plus one, not the highest ID plus one. With three rows
            // it is 4; after a delete it can repeat an ID in use, as with Carla's 3 in
            // undoingChanges().
            const int id = ds->RecordCount() + 1;
            ds->Append();
            ds->FieldByName("ID")->SetAsInteger(id);
            ds->FieldByName("NAME")->SetAsString(parts[2]);
            ds->Post();
        } else if (action == "edit" || action == "editcancel") {
            ds->Edit();
            ds->FieldByName("NAME")->SetAsString(parts[2]);
            if (action == "edit")
                ds->Post();
            else
                ds->Cancel();
        } else if (action == "editid") {
            ds->Edit();
            ds->FieldByName("ID")->SetAsString(parts[2]);
            ds->Post();
        } else if (action == "delete") {
            ds->Delete();
        } else if (action == "insert") {
            const int id = ds->RecordCount() + 1;
            ds->Insert();
            ds->FieldByName("ID")->SetAsInteger(id);
            ds->FieldByName("NAME")->SetAsString(parts[2]);
            ds->Post();
        } else if (action == "sortdesc") {
            ds->SortBy(ds->FieldByName("NAME"), true);
        }
    }
}

// Walks the dataset itself and leaves the cursor at the end, so a caller that needs a certain row
// has to move there again. First() can also post or cancel a pending row before it moves.
QStringList names(TDataSet* ds)
{
    QStringList out;
    ds->First();
    while (!ds->Eof()) {
        out.append(ds->FieldByName("NAME")->AsString());
        ds->Next();
    }
    return out;
}

} // namespace

// Qt Test runs initTestCase() once before the other slots, and changeLog() once for each row of
// changeLog_data(). The tests build their own datasets, so none relies on rows or changes left by
// another.
class tst_ClientDataSet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void changeLog_data();
    void changeLog();
    void deltaFieldsCarryTheirFlags();
    void undoingChanges();
    void applyUpdatesNeedsAServer();
    void localDataSetFromFieldDefs();
    void emptyDataSetForgetsEverything();
    void refreshNeedsAnEmptyLog();
    void designFile();
};

void tst_ClientDataSet::initTestCase()
{
    // LoadDesign() finds the handlers by these names, so they have to be registered before
    // designFile() loads its module.
    THandlers<TTstDataModule>()
        .add("QryNmLqmreBeforePost", &TTstDataModule::QryNmLqmreBeforePost)
        .add("QryNmLqmrePAG_APVAValidate", &TTstDataModule::QryNmLqmrePAG_APVAValidate);
}

void tst_ClientDataSet::changeLog_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("delta");
    QTest::addColumn<int>("changeCount");

    // The second edit replaces the new value but not the old one: Ana to Bea to Cy is one change
    // from Ana to Cy.
    QTest::newRow("originals are those of the first edit") << QStringList{"1:edit:Bea", "1:edit:Cy"}
                                                           << QStringList{"modify 1|Ana > 1|Cy [NAME]"} << 1;
    QTest::newRow("only the changed field is marked") << QStringList{"2:editid:20"}
                                                      << QStringList{"modify 2|Beto > 20|Beto [ID]"} << 1;
    // Row 3 is changed first and keeps its place when it is edited again after row 1; just its new
    // value becomes Cora.
    QTest::newRow("rows in the order of their first change")
        << QStringList{"3:edit:Cata", "1:edit:Ali", "3:edit:Cora"}
        << QStringList{"modify 3|Carla > 3|Cora [NAME]", "modify 1|Ana > 1|Ali [NAME]"} << 2;
    QTest::newRow("an edited new row stays an insert") << QStringList{"0:append:Dora", "4:edit:Dina"}
                                                       << QStringList{"insert > 4|Dina"} << 1;
    QTest::newRow("a deleted new row leaves nothing") << QStringList{"0:append:Dora", "4:delete"} << QStringList{} << 0;
    QTest::newRow("a deleted edited row sends its originals") << QStringList{"2:edit:Bea", "2:delete"}
                                                              << QStringList{"delete 2|Beto >"} << 1;
    QTest::newRow("a deleted fetched row") << QStringList{"3:delete"} << QStringList{"delete 3|Carla >"} << 1;
    // The log keeps its entry, hence a change count of 1, but old and new values no longer differ
    // and the delta leaves the row out. The count and the number of delta rows can therefore
    // disagree.
    QTest::newRow("edited back to the original: nothing to send") << QStringList{"1:edit:Bea", "1:edit:Ana"}
                                                                  << QStringList{} << 1;
    QTest::newRow("a cancelled edit is not logged") << QStringList{"1:editcancel:Bea"} << QStringList{} << 0;
    // Sorted by name, descending, the rows are Carla, Bea, Ana, so the third step edits Carla, and
    // her original is found although her position has changed from 3 to 1.
    QTest::newRow("rows are found again after a sort") << QStringList{"2:edit:Bea", "0:sortdesc", "1:edit:Cy"}
                                                       << QStringList{"modify 2|Beto > 2|Bea [NAME]", "modify 3|Carla > 3|Cy [NAME]"}
                                                       << 2;
    // The rows go Ana, Beto, Cata; then Abel, Ana, Beto, Cata; then Abel, Beto, Cata. The last
    // step therefore reaches the row first edited as Carla, and its entry is updated in first
    // place, not added anew.
    QTest::newRow("rows are found again after inserts and deletes before them")
        << QStringList{"3:edit:Cata", "1:insert:Abel", "2:delete", "3:edit:Cora"}
        << QStringList{"modify 3|Carla > 3|Cora [NAME]", "insert > 4|Abel", "delete 1|Ana >"} << 3;
}

void tst_ClientDataSet::changeLog()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, delta);
    QFETCH(int, changeCount);
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    run(ds, steps);
    QCOMPARE(describe(ds->Delta()), delta);
    QCOMPARE(ds->ChangeCount(), changeCount);
}

void tst_ClientDataSet::deltaFieldsCarryTheirFlags()
{
    Owned<TComponent> owner(new TComponent);
    // people() gives the lookup source a row with ID 1 named Ana, which is what LOOK resolves to
    // below.
    TClientDataSet* cities = people(owner.get(), "Cities");
    auto* ds = new TClientDataSet(owner.get());
    addField(ds, new TSmallintField(owner.get()), "ID")->SetProviderFlags(pfInUpdate | pfInWhere | pfInKey);
    // NAME sets no provider flags, so the flags compared for it below are the defaults, update and
    // where.
    addField(ds, new TStringField(owner.get()), "NAME", 5)->SetRequired(true);
    addField(ds, new TBlobField(owner.get()), "PHOTO");
    addField(ds, new TStringField(owner.get()), "CALC", 5)->SetFieldKind(fkCalculated);
    TField* look = addField(ds, new TStringField(owner.get()), "LOOK", 5);
    look->SetFieldKind(fkLookup);
    look->SetLookupDataSet(cities);
    look->SetKeyFields("ID");
    look->SetLookupKeyFields("ID");
    look->SetLookupResultField("NAME");
    addField(ds, new TStringField(owner.get()), "SECRET", 5)->SetProviderFlags(pfHidden);
    ds->OnCalcFields = [](TDataSet* sender) { sender->FieldByName("CALC")->SetAsString("calc"); };
    ds->CreateDataSet();
    ds->Append();
    ds->FieldByName("ID")->SetAsInteger(1);
    ds->FieldByName("NAME")->SetAsString("Uno");
    ds->FieldByName("PHOTO")->SetValue(QByteArray("img"));
    ds->FieldByName("SECRET")->SetAsString("x");
    ds->Post();
    // Both fields do hold values; their absence from the delta below is thus down to their kind,
    // not to being empty.
    QCOMPARE(ds->FieldByName("LOOK")->AsString(), QString("Ana"));
    QCOMPARE(ds->FieldByName("CALC")->AsString(), QString("calc"));

    const TDelta delta = ds->Delta();
    QStringList fieldNames;
    for (const TFieldDef& def : delta.Fields)
        fieldNames.append(def.Name);
    // Calculated, lookup and hidden fields are never sent.
    QCOMPARE(fieldNames, (QStringList{"ID", "NAME", "PHOTO"}));
    QCOMPARE(delta.Fields[0].ProviderFlags, unsigned(pfInUpdate | pfInWhere | pfInKey));
    QCOMPARE(delta.Fields[0].DataType, TFieldType::ftSmallint);
    QCOMPARE(delta.Fields[1].ProviderFlags, unsigned(pfInUpdate | pfInWhere));
    QCOMPARE(delta.Fields[1].Size, 5);
    QVERIFY(delta.Fields[1].Required);
    // A blob is written but never locates a row.
    QCOMPARE(delta.Fields[2].ProviderFlags, unsigned(pfInUpdate));
    QCOMPARE(delta.Fields[2].DataType, TFieldType::ftBlob);
    QCOMPARE(int(delta.Rows.size()), 1);
    QCOMPARE(delta.Rows[0].NewValues, (TRow{1, "Uno", QByteArray("img")}));
}

void tst_ClientDataSet::undoingChanges()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    run(ds, {"1:edit:Ada", "2:delete", "0:append:Dora"});
    QCOMPARE(names(ds), (QStringList{"Ada", "Carla", "Dora"}));
    ds->SetRecNo(1);
    QCOMPARE(ds->UpdateStatus(), usModified);
    ds->SetRecNo(3);
    QCOMPARE(ds->UpdateStatus(), usInserted);
    ds->SetRecNo(2);
    QCOMPARE(ds->UpdateStatus(), usUnmodified);

    ds->SetRecNo(1);
    ds->RevertRecord();
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("Ana"));
    // RevertRecord() drops the current row's entry alone; the delete of Beto and the insert of
    // Dora remain, hence 2.
    QCOMPARE(ds->ChangeCount(), 2);

    ds->Edit();
    ds->FieldByName("NAME")->SetAsString("Pending");
    ds->CancelUpdates();   // the pending edit goes too
    // The state is checked before names(), whose First() would itself end a pending edit.
    QCOMPARE(ds->State(), dsBrowse);
    QCOMPARE(names(ds), (QStringList{"Ana", "Beto", "Carla"}));
    QCOMPARE(ds->ChangeCount(), 0);
}

void tst_ClientDataSet::applyUpdatesNeedsAServer()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    QCOMPARE(ds->ApplyUpdates(0), 0);   // nothing to send, nothing asked
    run(ds, {"1:edit:Ada"});
    ds->SetProviderName("DtsPNmLqmre");
    try {
        ds->ApplyUpdates(0);
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QString("People: falta la conexión con el servidor de aplicaciones"));
    }
    // A failed send keeps the change in the log, so it can still be applied later.
    QCOMPARE(ds->ChangeCount(), 1);
    // With a provider name set, Open() needs the server too. It fails, and the dataset has to stay
    // inactive rather than half open.
    ds->Close();
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds->Open());
    QVERIFY(!ds->Active());
}

void tst_ClientDataSet::localDataSetFromFieldDefs()
{
    TClientDataSet ds;
    ds.SetName("CdsTmp");
    // Without fields or field definitions there is nothing to build rows from, so creating is an
    // error.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.CreateDataSet());
    ds.FieldDefs() = {{"COD_GPRO", TFieldType::ftSmallint}, {"NOM_GPRO", TFieldType::ftString, 25},
                      {"NIT_EMPR", TFieldType::ftFloat}, {"ACT_HORA", TFieldType::ftDateTime}};
    ds.CreateDataSet();
    QCOMPARE(ds.FieldCount(), 4);
    QVERIFY(qobject_cast<TSmallintField*>(ds.FieldByName("COD_GPRO")));
    QVERIFY(qobject_cast<TFloatField*>(ds.FieldByName("NIT_EMPR")));
    QVERIFY(qobject_cast<TDateTimeField*>(ds.FieldByName("ACT_HORA")));
    QCOMPARE(ds.FieldByName("NOM_GPRO")->Size(), 25);
    QVERIFY(ds.IsEmpty());
    ds.Append();
    ds.FieldByName("NOM_GPRO")->SetAsString(QString(30, 'x'));
    ds.Post();
    QCOMPARE(ds.FieldByName("NOM_GPRO")->AsString().size(), 25);

    // Fields made by the dataset go with it on close and come back on the next open.
    QPointer<TField> made = ds.FieldByName("COD_GPRO");
    ds.Close();
    QVERIFY(!made);
    QCOMPARE(ds.FieldCount(), 0);
    // The definitions outlive the close, so the same four fields are built again, while the row
    // added before is gone.
    ds.CreateDataSet();
    QCOMPARE(ds.FieldCount(), 4);
    QCOMPARE(ds.RecordCount(), 0);
}

void tst_ClientDataSet::emptyDataSetForgetsEverything()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    run(ds, {"1:edit:Ada"});
    // There is now both a logged change and an edit in progress; EmptyDataSet() has to drop the
    // two of them.
    ds->Edit();
    ds->EmptyDataSet();
    QCOMPARE(ds->State(), dsBrowse);
    QVERIFY(ds->IsEmpty());
    QCOMPARE(ds->RecordCount(), 0);
    QCOMPARE(ds->ChangeCount(), 0);
    QCOMPARE(ds->RecNo(), -1);
    QVERIFY(ds->Bof() && ds->Eof());
}

void tst_ClientDataSet::refreshNeedsAnEmptyLog()
{
    Owned<TComponent> owner(new TComponent);
    TClientDataSet* ds = people(owner.get());
    run(ds, {"2:edit:Bea"});
    try {
        ds->Refresh();
        QFAIL("no error");
    } catch (const EDatabaseError& e) {
        QCOMPARE(e.Message(), QString("Debe aplicar o cancelar los cambios antes de refrescar"));
    }
    // Merging makes the edited values the stored ones and empties the log, which lifts the
    // refusal. After Refresh() the row still holds Bea and is still current at number 2.
    ds->MergeChangeLog();
    ds->Refresh();
    QCOMPARE(ds->RecNo(), 2);
    QCOMPARE(ds->FieldByName("NAME")->AsString(), QString("Bea"));
}

void tst_ClientDataSet::designFile()
{
    Owned<TTstDataModule> module(new TTstDataModule);
    LoadDesign(module.get(), ":/fixtures/datamodule.json");
    auto* qry = module->Find<TClientDataSet>("QryNmLqmre");
    auto* empresas = module->Find<TClientDataSet>("CdsEmpresas");
    auto* source = module->Find<TDataSource>("dtsFrm");
    QVERIFY(qry && empresas && source);
    QCOMPARE(source->DataSet(), qry);
    QCOMPARE(qry->ProviderName(), QString("DtsPNmLqmre"));

    // Fields nested in a dataset join it, in file order, and stay owned by the module.
    QCOMPARE(qry->FieldCount(), 3);
    TField* codEmpr = qry->Fields(0);
    QCOMPARE(codEmpr, module->Find<TField>("QryNmLqmreCOD_EMPR"));
    QCOMPARE(codEmpr->Owner(), module.get());
    QCOMPARE(codEmpr->DisplayLabel(), QString("Empresa"));
    QCOMPARE(codEmpr->ProviderFlags().toInt(), int(pfInUpdate | pfInWhere | pfInKey));
    TField* lookup = qry->FieldByName("DtfNmbEmpresa");
    QCOMPARE(lookup->FieldKind(), fkLookup);
    QCOMPARE(lookup->LookupDataSet(), empresas);
    QVERIFY(!lookup->Visible());
    QVERIFY(qobject_cast<TStringField*>(empresas->FieldByName("INI_EMPR"))->FixedChar());

    // The file's parameter types survive the command text that is set with them.
    QCOMPARE(qry->Params().Count(), 2);
    QCOMPARE(qry->Params().ParamByName("P_COD_EMPR")->DataType(), TFieldType::ftSmallint);
    QCOMPARE(qry->Params().ParamByName("P_COD_MDEJ")->DataType(), TFieldType::ftString);

    // The lookup source is filled first, so that the new row in qry finds code 1 there.
    empresas->CreateDataSet();
    empresas->Append();
    empresas->FieldByName("COD_EMPR")->SetAsInteger(1);
    empresas->FieldByName("INI_EMPR")->SetAsString("ORVALLE");
    empresas->Post();
    qry->CreateDataSet();
    qry->Append();
    qry->FieldByName("COD_EMPR")->SetAsInteger(1);
    qry->FieldByName("PAG_APVA")->SetAsString("Si");
    qry->Post();
    // Writing the field logs the validation, Post() logs the second entry. The handler sees "S":
    // the text "Si" is cut before validation, not after.
    QCOMPARE(module->log, (QStringList{"Validate S", "BeforePost QryNmLqmre"}));
    QCOMPARE(lookup->AsString(), QString("ORVALLE"));
}

QTEST_GUILESS_MAIN(tst_ClientDataSet)
#include "tst_db_clientdataset.moc"
