// The table model over a dataset: columns of the visible fields under their display
// labels, calculated values per buffer load, edits and moves through the dataset, and
// errors handed to the handler instead of thrown through Qt.
#include "DataSetModel.h"
#include "DbTestUtil.h"

#include <QHash>
#include <QSignalSpy>
#include <QTest>
#include <set>

using namespace dbtest;

namespace {

// Three people in a dataset with the model already attached. Members are destroyed in reverse
// order, so model goes before owner, the component that ds and source were created with. The
// handlers capture this, so a bench has to stay where it was built.
struct TModelBench {
    Owned<TComponent> owner{new TComponent};
    TClientDataSet* ds = new TClientDataSet(owner.get());
    TDataSource* source = new TDataSource(owner.get());
    TDataSetModel model;
    QString suffix = "!";
    int calcCount = 0;
    QStringList errors;

    TModelBench()
    {
        addPeopleFields(ds);
        ds->FieldByName("ID")->SetDisplayLabel("Código");
        // UPPER has no stored value: OnCalcFields fills it in. It becomes column 2, after ID and
        // NAME, and the model does not let it be edited.
        addField(ds, new TStringField(owner.get()), "UPPER", 10)->SetFieldKind(fkCalculated);
        // Hidden and added last, so leaving it out does not shift the column numbers the tests
        // use.
        addField(ds, new TStringField(owner.get()), "SECRET", 5)->SetVisible(false);
        // suffix is read at each call, so a test that changes it can tell a value calculated
        // earlier from a fresh one, and calcCount tells how often rows were calculated.
        ds->OnCalcFields = [this](TDataSet* sender) {
            ++calcCount;
            sender->FieldByName("UPPER")->SetAsString(sender->FieldByName("NAME")->AsString().toUpper() + suffix);
        };
        ds->CreateDataSet();
        fill(ds, {{1, "Ana"}, {2, "Beto"}, {3, "Carla"}});
        // The model is attached after the rows are in and the dataset stands on Ana, so the spies
        // that tests create later do not see the filling.
        source->SetDataSet(ds);
        model.SetDataSource(source);
        // Errors are kept as text in the order they arrive, so a test can check both the message
        // and that it came just once.
        model.SetErrorHandler([this](const std::exception& e) { errors.append(QString::fromUtf8(e.what())); });
    }
    QString text(int row, int column) const { return model.data(model.index(row, column)).toString(); }
};

} // namespace

class tst_DataSetModel : public QObject {
    Q_OBJECT

private slots:
    void columnsAndHeaders();
    void calculatedValuesPerBufferLoad();
    void setDataEditsThroughTheDataSet();
    void refusedEditIsReported_data();
    void refusedEditIsReported();
    void refusedMoveKeepsTheRow();
    void newRowShowsInItsPlace();
    void followsTheDataSet();
    void changesAreToldRowByRow_data();
    void changesAreToldRowByRow();
};

void tst_DataSetModel::columnsAndHeaders()
{
    TModelBench bench;
    QCOMPARE(bench.model.columnCount(), 3);   // SECRET is not visible
    QStringList headers;
    for (int c = 0; c < bench.model.columnCount(); ++c)
        headers.append(bench.model.headerData(c, Qt::Horizontal).toString());
    QCOMPARE(headers, (QStringList{"Código", "NAME", "UPPER"}));
    QCOMPARE(bench.model.rowCount(), 3);
    // Column numbers count visible fields only, so FieldOfColumn and ColumnOfField are the way
    // between a column and its field.
    QCOMPARE(bench.model.FieldOfColumn(1), bench.ds->FieldByName("NAME"));
    QVERIFY(bench.model.flags(bench.model.index(0, 1)) & Qt::ItemIsEditable);
    QVERIFY(!(bench.model.flags(bench.model.index(0, 2)) & Qt::ItemIsEditable));

    // A closed dataset leaves the model with neither rows nor columns, though the field objects
    // still exist.
    bench.ds->Close();
    QCOMPARE(bench.model.rowCount(), 0);
    QCOMPARE(bench.model.columnCount(), 0);
}

void tst_DataSetModel::calculatedValuesPerBufferLoad()
{
    TModelBench bench;
    // Filling the dataset and attaching the model may already have run the handler; the count
    // starts again for the reads below.
    bench.calcCount = 0;
    QCOMPARE(bench.text(2, 2), QString("CARLA!"));
    QCOMPARE(bench.text(2, 1), QString("Carla"));
    QCOMPARE(bench.calcCount, 1);   // one load of the row for all its columns
    QCOMPARE(bench.text(0, 2), QString("ANA!"));   // the current row's own buffer
    QCOMPARE(bench.calcCount, 1);

    // Nothing tells the model about this change, so a row it has loaded must go on showing the old
    // suffix until the dataset itself reports something.
    bench.suffix = "?";
    QCOMPARE(bench.text(2, 2), QString("CARLA!"));   // still the same load
    bench.ds->Next();   // the dataset changed: rows are loaded again when read
    QCOMPARE(bench.text(2, 2), QString("CARLA?"));
    QCOMPARE(bench.text(1, 2), QString("BETO?"));   // now the current row
}

void tst_DataSetModel::setDataEditsThroughTheDataSet()
{
    TModelBench bench;
    QSignalSpy moved(&bench.model, &TDataSetModel::currentRowChanged);
    QSignalSpy changed(&bench.model, &QAbstractItemModel::dataChanged);
    // Row 1 is not the current one, so setData first moves the dataset there, then puts it in edit
    // and writes the field. It does not post: the state is still dsEdit afterwards.
    QVERIFY(bench.model.setData(bench.model.index(1, 1), "Bea"));
    QCOMPARE(bench.ds->RecNo(), 2);
    QCOMPARE(bench.ds->State(), dsEdit);
    QCOMPARE(bench.ds->FieldByName("NAME")->AsString(), QString("Bea"));
    // Writing NAME recalculates UPPER at once, before any post.
    QCOMPARE(bench.text(1, 2), QString("BEA!"));
    QCOMPARE(moved.size(), 1);
    // The signal carries the model's row, counted from 0, while RecNo counts from 1: row 1 here is
    // record 2.
    QCOMPARE(moved.first().first().toInt(), 1);
    QVERIFY(!changed.isEmpty());

    // Moving on posts the edit.
    QVERIFY(bench.model.SetCurrentRow(0));
    QCOMPARE(bench.ds->State(), dsBrowse);
    QCOMPARE(bench.text(1, 1), QString("Bea"));
    // Only the posted edit is pending; the three rows put in by fill do not count as changes.
    QCOMPARE(bench.ds->ChangeCount(), 1);
    QVERIFY(bench.errors.isEmpty());

    // Read-only is checked before the dataset is touched: setData returns false and the dataset
    // stays in dsBrowse.
    bench.model.SetReadOnly(true);
    QVERIFY(!bench.model.setData(bench.model.index(0, 1), "Ada"));
    QCOMPARE(bench.ds->State(), dsBrowse);
}

void tst_DataSetModel::refusedEditIsReported_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");   // empty: refused silently

    QTest::newRow("validation") << "NAME" << QVariant("X") << "Los valores permitidos son S o  N";
    // The text fails while being converted, so no validation handler is involved; the field's own
    // message goes to the error handler.
    QTest::newRow("conversion") << "ID" << QVariant("uno") << "'uno' no es un valor entero válido para el campo ID";
    // Abort() stops the operation by an exception that carries nothing to tell the user. setData
    // still returns false, but the error handler is not called.
    QTest::newRow("abort is silent") << "NAME" << QVariant("abort") << "";
}

void tst_DataSetModel::refusedEditIsReported()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    TModelBench bench;
    bench.ds->FieldByName("NAME")->OnValidate = [](TField* sender) {
        if (sender->AsString() == "abort")
            Abort();
        if (sender->AsString() == "X")
            throw EDatabaseError("Los valores permitidos son S o  N");
    };
    const int c = bench.model.ColumnOfField(bench.ds->FieldByName(column));
    // Row 2 is not current, so the move to it succeeds before the value is refused. That is why
    // RecNo is 3 afterwards although setData returned false.
    QVERIFY(!bench.model.setData(bench.model.index(2, c), value));
    QCOMPARE(bench.errors, error.isEmpty() ? QStringList{} : QStringList{error});
    QCOMPARE(bench.ds->RecNo(), 3);
    QCOMPARE(bench.text(2, 1), QString("Carla"));
    QCOMPARE(bench.text(2, 0), QString("3"));
}

void tst_DataSetModel::refusedMoveKeepsTheRow()
{
    TModelBench bench;
    // Row 0 is already current, so this only starts an edit and leaves "Ada" unposted.
    QVERIFY(bench.model.setData(bench.model.index(0, 1), "Ada"));
    // From here on the row cannot be left: moving away has to post the edit first, and the post
    // throws.
    bench.ds->BeforePost = [](TDataSet*) { throw Exception("No se puede insertar un registro duplicado."); };
    // Created after the edit began, so it records the refused move alone.
    QSignalSpy moved(&bench.model, &TDataSetModel::currentRowChanged);
    QVERIFY(!bench.model.SetCurrentRow(2));
    QCOMPARE(bench.errors, QStringList{"No se puede insertar un registro duplicado."});
    QCOMPARE(bench.ds->RecNo(), 1);
    QCOMPARE(bench.ds->State(), dsEdit);
    // The view is told where the dataset still is, so it can put its selection back.
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved.first().first().toInt(), 0);

    QVERIFY(!bench.model.setData(bench.model.index(1, 1), "Bea"));   // editing another row means leaving this one
    // The second attempt ran into the same failing post, so the message was reported again and
    // Beto was never written to.
    QCOMPARE(bench.errors.size(), 2);
    QCOMPARE(bench.text(1, 1), QString("Beto"));
}

void tst_DataSetModel::newRowShowsInItsPlace()
{
    TModelBench bench;
    bench.ds->Next();
    // Insert opens the new row in front of the current one. With Beto current that is row 1, and
    // Beto and Carla move down to rows 2 and 3.
    bench.ds->Insert();
    QCOMPARE(bench.model.rowCount(), 4);
    QCOMPARE(bench.model.CurrentRow(), 1);
    QCOMPARE(bench.text(1, 1), QString());
    QCOMPARE(bench.text(2, 1), QString("Beto"));
    QCOMPARE(bench.text(3, 1), QString("Carla"));

    // Leaving the untouched new row drops it: Carla moves up and is still the row asked for.
    QVERIFY(bench.model.SetCurrentRow(3));
    QCOMPARE(bench.model.rowCount(), 3);
    // The name is checked because the number no longer identifies the row: 3 was Carla's place
    // when asked for, and 2 is her place once the empty row is gone. Moving to row 3 after the
    // drop would point past the end.
    QCOMPARE(bench.ds->FieldByName("NAME")->AsString(), QString("Carla"));
    QCOMPARE(bench.model.CurrentRow(), 2);

    // A new row that was written to is stored where it stands.
    bench.ds->Insert();
    QVERIFY(bench.model.setData(bench.model.index(2, 1), "Dora"));
    // The new row at 2 now holds "Dora", so leaving it posts it instead of dropping it. No row
    // disappears, and Carla stays at 3.
    QVERIFY(bench.model.SetCurrentRow(3));
    QCOMPARE(bench.model.rowCount(), 4);
    QCOMPARE(bench.text(2, 1), QString("Dora"));
    QCOMPARE(bench.ds->FieldByName("NAME")->AsString(), QString("Carla"));
}

void tst_DataSetModel::followsTheDataSet()
{
    TModelBench bench;
    QSignalSpy moved(&bench.model, &TDataSetModel::currentRowChanged);
    QSignalSpy reset(&bench.model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&bench.model, &QAbstractItemModel::rowsRemoved);
    bench.ds->Last();
    bench.ds->Next();   // goes nowhere
    bench.ds->Delete();
    // Last goes from row 0 to 2 and Delete falls back from 2 to 1. The Next in between changes
    // nothing and must not be signalled.
    QCOMPARE(moved.size(), 2);
    QCOMPARE(moved.at(0).first().toInt(), 2);
    QCOMPARE(moved.at(1).first().toInt(), 1);
    // The row that went away is told as that row alone; the model is not read anew.
    QCOMPARE(removed.size(), 1);
    // rowsRemoved carries the parent, the first row and the last row, so argument 1 is the first
    // row removed.
    QCOMPARE(removed.at(0).at(1).toInt(), 2);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(bench.model.rowCount(), 2);
}

void tst_DataSetModel::changesAreToldRowByRow_data()
{
    // Steps before the one watched, the step watched, then what the model told: rows
    // inserted or removed, and the rows whose data it said changed.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("structure");
    QTest::addColumn<QString>("changedRows");
    QTest::newRow("append") << QStringList{} << "append" << "inserted 3" << "";
    QTest::newRow("insert before Beto") << QStringList{"next"} << "insert" << "inserted 1" << "";
    // The insertion was already told when the row was appended, so posting only reports new data
    // in row 3.
    QTest::newRow("post a new row") << QStringList{"append", "write"} << "post" << "" << "3";
    // The new row stood at 1, in front of Beto, and cancelling takes that row out again even
    // though it had been written to.
    QTest::newRow("cancel a new row") << QStringList{"next", "insert", "write"} << "cancel" << "removed 1" << "";
    QTest::newRow("post an edit") << QStringList{"next", "edit", "write"} << "post" << "" << "1";
    // Cancelling an edit brings the old values back, so the row has to be read again although
    // nothing was stored.
    QTest::newRow("cancel an edit") << QStringList{"next", "edit", "write"} << "cancel" << "" << "1";
    QTest::newRow("delete") << QStringList{"next"} << "delete" << "removed 1" << "";
    // Sorting neither adds nor removes rows. The model reports the data of all three as changed
    // and does not reset, which would make a view lose its selection.
    QTest::newRow("sort") << QStringList{"next"} << "sort" << "" << "0,1,2";
}

void tst_DataSetModel::changesAreToldRowByRow()
{
    QFETCH(QStringList, before);
    QFETCH(QString, step);
    QFETCH(QString, structure);
    QFETCH(QString, changedRows);
    TModelBench bench;
    TClientDataSet* ds = bench.ds;
    // The data rows name their steps by these keys. value() gives an empty function for an unknown
    // name, and calling that throws, so a misspelt step cannot pass unnoticed.
    const QHash<QString, std::function<void()>> steps = {
        {"next", [ds] { ds->Next(); }},
        {"append", [ds] { ds->Append(); }},
        {"insert", [ds] { ds->Insert(); }},
        {"edit", [ds] { ds->Edit(); }},
        {"write", [ds] { ds->FieldByName("NAME")->SetAsString("Zoe"); }},
        {"post", [ds] { ds->Post(); }},
        {"cancel", [ds] { ds->Cancel(); }},
        {"delete", [ds] { ds->Delete(); }},
        {"sort", [ds] { ds->SortBy(ds->FieldByName("NAME"), true); }},
    };
    // Run before the connections are made, so their signals are not counted with those of the
    // watched step.
    for (const QString& name : before)
        steps.value(name)();

    QStringList told;
    // A set sorts the rows and drops repeats, so it makes no difference whether the model sends
    // one range or several overlapping ones.
    std::set<int> changed;
    int resets = 0;
    // The connections end with this object. It is declared after told, changed and resets, so it
    // is destroyed before them, also on an early return from a failed check, and no later signal
    // from bench can reach a lambda whose variables are gone.
    QObject context;
    connect(&bench.model, &QAbstractItemModel::rowsInserted, &context,
            [&](const QModelIndex&, int first, int) { told.append(QString("inserted %1").arg(first)); });
    connect(&bench.model, &QAbstractItemModel::rowsRemoved, &context,
            [&](const QModelIndex&, int first, int) { told.append(QString("removed %1").arg(first)); });
    connect(&bench.model, &QAbstractItemModel::dataChanged, &context, [&](const QModelIndex& a, const QModelIndex& b) {
        for (int row = a.row(); row <= b.row(); ++row)
            changed.insert(row);
    });
    connect(&bench.model, &QAbstractItemModel::modelReset, &context, [&] { ++resets; });
    steps.value(step)();

    QCOMPARE(resets, 0);
    // Several structural signals would be joined with a semicolon, as in "inserted 1;removed 2",
    // and fail the comparison; the expected text allows one at most.
    QCOMPARE(told.join(';'), structure);
    QStringList rows;
    for (int row : changed)
        rows.append(QString::number(row));
    QCOMPARE(rows.join(','), changedRows);
    // And what the model shows is what the dataset holds, row by row.
    QCOMPARE(bench.model.rowCount(), ds->DisplayRowCount());
    for (int row = 0; row < bench.model.rowCount(); ++row) {
        QString name;
        // ReadDisplayRow lets the fields be read as the given row inside the callback, so the name
        // is copied out there for the comparison.
        ds->ReadDisplayRow(row, [&] { name = ds->FieldByName("NAME")->AsString(); });
        QCOMPARE(bench.text(row, 1), name);
    }
    // Checked after the loop, so it also shows that reading other rows has not left the model and
    // the dataset with different current rows.
    QCOMPARE(bench.model.CurrentRow(), ds->DisplayRow());
}

QTEST_GUILESS_MAIN(tst_DataSetModel)
#include "tst_db_model.moc"
