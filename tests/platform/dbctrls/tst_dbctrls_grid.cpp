// The data grid over a local client dataset: titles and columns, the current row
// followed both ways, refused moves, cell edits (pick lists included), its keys, and a
// design file with data-aware controls.
#include "DBCtrls.h"
#include "DBGrids.h"
#include "Csv.h"
#include "DbCtrlsTestUtil.h"
#include "RemoteTestUtil.h"
#include "DesignLoader.h"
#include "Dialogs.h"

#include <QComboBox>
#include <QProcess>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QScopeGuard>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>

using namespace dbctrlstest;

// Drives a TDBGrid with real key and mouse events and checks both ends of the chain: what the Qt
// view shows and what the dataset holds. Qt Test runs init() and cleanup() around each test
// function and each of its data rows, so a test starts with three employees, the first one
// current, and an empty error list. Failures raised while events are handled end up as texts in
// errors, which the tests compare whole. Where the delegate commits from the event loop, checks
// use QTRY_COMPARE, since the field changes only after events have run.
class tst_dbctrls_grid : public QObject {
    Q_OBJECT

private:
    // The only one of the four that cleanup() frees; the three below are built with it as their
    // owner argument and assigned afresh by init().
    TForm* form = nullptr;
    TClientDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    TDBGrid* grid = nullptr;
    // init() hands its address to recordErrors(). Comparing the whole list also catches an error
    // reported twice.
    QStringList errors;

    // Looks in the employees dataset, even while the data source points at another one, as in
    // deleteMovesToTheNextRow().
    TField* field(const char* name) const { return ds->FieldByName(QString::fromLatin1(name)); }
    // Reads the titles from the view's model, so a column that the grid leaves out of the model is
    // missing here too.
    QStringList titles() const
    {
        QStringList texts;
        for (int i = 0; i < grid->View()->model()->columnCount(); ++i)
            texts.append(grid->View()->model()->headerData(i, Qt::Horizontal).toString());
        return texts;
    }
    // visualRect() gives viewport coordinates, so the point is meant for events sent to the view's
    // viewport, not to the view itself. The column is counted among the shown ones, not among the
    // dataset's fields.
    QPoint cellCentre(int row, int column) const
    {
        QTableView* view = grid->View();
        return view->visualRect(view->model()->index(row, column)).center();
    }
    // Counts from 0 while RecNo() counts from 1: record 3 is view row 2.
    int viewRow() const { return grid->View()->currentIndex().row(); }
    // As a person double-clicks: press, release, the double click, release.
    void doubleClick(QPoint at) const
    {
        QWidget* viewport = grid->View()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    }
    // To a cell of the first row by the keys, and F2.
    void editFirstRowCell(int col) const
    {
        // Needs the current cell to be the first of the first row, as init() leaves it. Right is
        // pressed col times, so column 0 gets F2 straight away.
        grid->SetFocus();
        for (int i = 0; i < col; ++i)
            QTest::keyClick(grid->View(), Qt::Key_Right);
        QTest::keyClick(grid->View(), Qt::Key_F2);
    }
    // values runs parallel to pickList: with {"Si", "No"} and {"S", "N"}, the text "No" stands for
    // the stored code "N". Without values the pick list texts have no codes of their own.
    static TColumn column(const char* name, const QStringList& pickList = {}, const QStringList& values = {})
    {
        TColumn c;
        c.FieldName = QString::fromLatin1(name);
        c.PickList = pickList;
        c.Values = values;
        return c;
    }

private slots:
    void init()
    {
        errors.clear();
        recordErrors(&errors);
        form = shownForm();
        // Built from the data outwards: dataset, source, then grid, so the grid finds its rows
        // ready when it is connected.
        ds = employees(form, threeEmployees());
        source = new TDataSource(form);
        source->SetDataSet(ds);
        grid = new TDBGrid(form);
        grid->SetParent(form);
        grid->SetBounds(0, 0, 480, 300);
        grid->SetDataSource(source);
    }
    void cleanup()
    {
        // The form goes while the error handler is still set, so an error during its destruction
        // still has somewhere to be reported.
        FreeAndNil(form);
        Application->OnException = nullptr;
        // A handler may capture a test's locals by reference, as in controlDeleteAsksFirst(), so
        // it must not outlive that test.
        SetMessageDlgHandler(nullptr);
    }

    void titlesAreDisplayLabelsOrTheColumnsOwn()
    {
        // With no columns set the grid shows one per field. TIPO appears under its own field name,
        // where the others have a label.
        QCOMPARE(titles(), (QStringList{QStringLiteral("Código"), QStringLiteral("Nombre"), QStringLiteral("Activo"),
                                        QStringLiteral("TIPO")}));
        QCOMPARE(grid->View()->model()->data(grid->View()->model()->index(1, 1)).toString(), QStringLiteral("Beto"));
        TColumn kind;
        kind.FieldName = QStringLiteral("TIPO");
        kind.Title = QStringLiteral("Clase");
        TColumn name;
        name.FieldName = QStringLiteral("NAME");
        TColumn hidden;
        hidden.FieldName = QStringLiteral("ID");
        hidden.Visible = false;
        // Three columns go in and two come out: the hidden one takes no place in the model, and
        // the order is that of the list, not of the dataset. NAME has no title of its own, so it
        // keeps the field's label.
        grid->SetColumns({kind, name, hidden});
        QCOMPARE(titles(), (QStringList{QStringLiteral("Clase"), QStringLiteral("Nombre")}));
        QCOMPARE(grid->View()->model()->data(grid->View()->model()->index(2, 1)).toString(), QStringLiteral("Carla"));
        // Shown column 0 is now TIPO, although ID is the dataset's first field.
        QCOMPARE(grid->ColumnField(0), field("TIPO"));
    }

    void currentRowIsFollowedBothWays()
    {
        QCOMPARE(viewRow(), 0);
        // First direction: the dataset moves and the view must follow without any event from the
        // user.
        ds->Last();
        QCOMPARE(viewRow(), 2);
        grid->SetFocus();
        // Other direction: the view's row 1 must make record 2 current.
        QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cellCentre(1, 1));
        QCOMPARE(ds->RecNo(), 2);
        QTest::keyClick(grid->View(), Qt::Key_Up);
        QCOMPARE(ds->RecNo(), 1);
        QCOMPARE(viewRow(), 0);
        // From record 1, two steps down reach record 3, the last.
        QTest::keyClick(grid->View(), Qt::Key_Down);
        QTest::keyClick(grid->View(), Qt::Key_Down);
        QCOMPARE(ds->RecNo(), 3);
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Carla"));
    }

    void refusedMovePutsTheSelectionBack_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("mouse") << true;
        QTest::newRow("keyboard") << false;
    }
    void refusedMovePutsTheSelectionBack()
    {
        QFETCH(bool, byMouse);
        // Leaving a changed row posts it first, so a post that throws is what refuses the move.
        ds->BeforePost = [](TDataSet*) { throw EDatabaseError(QStringLiteral("Falta el tipo")); };
        ds->Edit();
        // Gives the row a real change, so that moving away has something to save.
        field("NAME")->SetAsString(QStringLiteral("Anabel"));
        grid->SetFocus();
        if (byMouse)
            QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cellCentre(2, 1));
        else
            QTest::keyClick(grid->View(), Qt::Key_Down);
        QCOMPARE(errors, QStringList{QStringLiteral("Falta el tipo")});
        QCOMPARE(ds->RecNo(), 1);
        // The dataset remains in edit on the same record, so the person can correct the row
        // instead of losing the change.
        QCOMPARE(ds->State(), dsEdit);
        QCOMPARE(viewRow(), 0);
        // Qt keeps the current index and the selection apart. Checking viewRow() alone would miss
        // a highlight left on the row that was refused.
        QVERIFY(grid->View()->selectionModel()->isSelected(grid->View()->model()->index(0, grid->View()->currentIndex().column())));
    }

    void typingInACellEditsThroughTheDataset()
    {
        QStringList seen;
        // Reads the field at the moment the edit starts: the old name proves that the dataset
        // entered edit before any typed text was written.
        ds->AfterEdit = [&](TDataSet*) { seen.append(field("NAME")->AsString()); };
        // Refuses names beginning with X, which lets the same test try an accepted value and a
        // refused one.
        field("NAME")->OnValidate = [](TField* f) {
            if (f->AsString().startsWith(QLatin1Char('X')))
                throw EDatabaseError(QStringLiteral("Nombre no válido"));
        };
        grid->SetFocus();
        QTest::keyClick(grid->View(), Qt::Key_Right);   // to NAME
        // The first key opens the cell's editor, which takes the keys after it.
        QTest::keyClick(grid->View(), 'Z');
        QCOMPARE(seen, QStringList{QStringLiteral("Ana")});   // edit began at the first key
        QCOMPARE(ds->State(), dsEdit);
        // The editor is reached through the keyboard focus, which also proves that it will take
        // the next keys.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("oe"));
        // The editor already holds "Zoe" while the field still has "Ana": text reaches the field
        // at the commit, not key by key.
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Ana"));
        QTest::keyClick(editor, Qt::Key_Return);   // the delegate commits from the event loop
        QTRY_COMPARE(field("NAME")->AsString(), QStringLiteral("Zoe"));

        // A refused value is reported, not thrown through the view.
        QTest::keyClick(grid->View(), 'X');
        // Fetched again because the first editor was closed by its commit; the old pointer must
        // not be used.
        editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(errors, QStringList{QStringLiteral("Nombre no válido")});
        // The refused "X" leaves the last accepted name in place, not the one the row had at the
        // start.
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Zoe"));
    }

    void escapeInAnUntouchedRowCancelsIt()
    {
        grid->SetFocus();
        QTest::keyClick(grid->View(), Qt::Key_Insert);
        QCOMPARE(ds->State(), dsInsert);
        // The new row comes after rows 0 to 2 even though the first one was current when Insert
        // was pressed.
        QCOMPARE(viewRow(), 3);
        QTest::keyClick(grid->View(), Qt::Key_Escape);
        QCOMPARE(ds->State(), dsBrowse);
        // Cancelling takes the new row away altogether, so the count is back to the three
        // employees.
        QCOMPARE(ds->RecordCount(), 3);
    }

    void pickListStoresWhatTheFieldKeeps()
    {
        TColumn active;
        active.FieldName = QStringLiteral("ACTIVO");
        // There is no Values list here, so the picked text itself goes to the field, cut to what
        // the field can hold.
        active.PickList = {QStringLiteral("Si"), QStringLiteral("No")};
        grid->SetColumns({active});
        ds->Next();   // Beto: N
        const QModelIndex cell = grid->View()->model()->index(1, 0);
        // Opens the editor directly on the view, without a key or a click, so nothing but the
        // opening itself could change the dataset's state.
        grid->View()->edit(cell);
        auto* combo = qobject_cast<QComboBox*>(grid->View()->indexWidget(cell));
        QVERIFY(combo);
        // The field holds "N", yet the editor has to find the matching entry "No" in the list.
        QCOMPARE(combo->currentText(), QStringLiteral("No"));   // the stored code shows as its text
        QCOMPARE(ds->State(), dsBrowse);   // opening the editor is no change yet
        combo->setCurrentIndex(combo->findText(QStringLiteral("Si")));
        QTest::keyClick(combo, Qt::Key_Return);
        QTRY_COMPARE(field("ACTIVO")->AsString(), QStringLiteral("S"));   // "Si" cut to one character
        // Outside the editor the cell shows the stored "S": without Values there is no text to
        // translate it to.
        QCOMPARE(grid->View()->model()->data(cell).toString(), QStringLiteral("S"));
        QVERIFY(errors.isEmpty());
    }

    // Opening a cell's editor is no change: the row stays in browse, and leaving the
    // untouched editor saves nothing and stamps nothing.
    void openingAnEditorChangesNothing_data()
    {
        // The four rows cross both ways of opening an editor with both kinds of editor, line edit
        // and combo box.
        QTest::addColumn<bool>("byF2");
        QTest::addColumn<bool>("pickList");
        QTest::newRow("double click") << false << false;
        QTest::newRow("F2") << true << false;
        QTest::newRow("double click on a pick list") << false << true;
        QTest::newRow("F2 on a pick list") << true << true;
    }
    void openingAnEditorChangesNothing()
    {
        QFETCH(bool, byF2);
        QFETCH(bool, pickList);
        grid->SetColumns({column("NAME"), column("ACTIVO", {"Si", "No"}, {"S", "N"})});
        // Counting both events catches an edit that was opened and posted again, which the final
        // browse state alone would hide.
        int edits = 0;
        int posts = 0;
        ds->AfterEdit = [&](TDataSet*) { ++edits; };
        ds->AfterPost = [&](TDataSet*) { ++posts; };
        const int col = pickList ? 1 : 0;
        grid->SetFocus();
        if (byF2) {
            // F2 edits the current cell, so a click must first bring the current cell to row 1. A
            // double click does both by itself.
            QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cellCentre(1, col));
            QTest::keyClick(grid->View(), Qt::Key_F2);
        } else {
            doubleClick(cellCentre(1, col));
        }
        // indexWidget() returns the editor only while it is open on that very cell, so a null here
        // means that it did not open there.
        QWidget* editor = grid->View()->indexWidget(grid->View()->model()->index(1, col));
        QVERIFY(pickList ? qobject_cast<QComboBox*>(editor) != nullptr : qobject_cast<QLineEdit*>(editor) != nullptr);
        QCOMPARE(ds->RecNo(), 2);
        QCOMPARE(ds->State(), dsBrowse);
        // Clicking on the next row closes the untouched editor and moves on, which is when an
        // unwanted post would happen.
        QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cellCentre(2, col));
        QCOMPARE(ds->RecNo(), 3);
        QCOMPARE(ds->State(), dsBrowse);
        QCOMPARE(edits, 0);
        QCOMPARE(posts, 0);
        // The change log must be empty too: a logged change would later be sent as an update
        // although nobody changed anything.
        QCOMPARE(ds->ChangeCount(), 0);
        QVERIFY(errors.isEmpty());
    }

    void firstChangeEntersEditOnceAndStamps()
    {
        // One column: a write elsewhere in the row (the stamp) reaches the very cell edited.
        grid->SetColumns({column("NAME")});
        QStringList seen;
        // Writing TIPO from inside AfterEdit notifies the grid while the editor is open with
        // unsaved text. If the grid reloaded the editor then, the first key typed would be lost.
        ds->AfterEdit = [&](TDataSet*) {
            seen.append(field("NAME")->AsString());
            field("TIPO")->SetAsString(QStringLiteral("E"));
        };
        grid->SetFocus();
        QTest::keyClick(grid->View(), Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // Keys that change no text are no change.
        QTest::keyClick(editor, Qt::Key_Home);
        // Home followed by Shift+End selects the whole text, so the keys typed next replace "Ana"
        // instead of adding to it.
        QTest::keyClick(editor, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(ds->State(), dsBrowse);
        QTest::keyClicks(editor, QStringLiteral("Zoe"));
        QCOMPARE(ds->State(), dsEdit);
        QCOMPARE(seen, QStringList{QStringLiteral("Ana")});   // once, before the text reached the field
        QCOMPARE(field("TIPO")->AsString(), QStringLiteral("E"));
        QCOMPARE(editor->text(), QStringLiteral("Zoe"));        // the stamp left the person's text alone
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(field("NAME")->AsString(), QStringLiteral("Zoe"));
        // Still one entry after the commit: writing the value used the edit already open and did
        // not stamp a second time.
        QCOMPARE(seen.size(), 1);
    }

    // A value the field refuses stops the post, however the row is left: the error is
    // shown once, the row stays in edit with the field's old value.
    void refusedCellValueStopsThePost_data()
    {
        // col counts the default columns, ID being 0 and NAME 1; leave names the way out of the
        // row.
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral("Nombre no válido");
        QTest::newRow("refused by the field, down key") << 1 << "Xavier" << "down" << invalid;
        QTest::newRow("refused by the field, click on another row") << 1 << "Xavier" << "click" << invalid;
        QTest::newRow("refused by the field, the form's save") << 1 << "Xavier" << "save" << invalid;
        // This text fails in the conversion to an integer, without the NAME validator taking part,
        // so the message is the field's own.
        QTest::newRow("not a number, down key") << 0 << "x1" << "down" << "'x1' no es un valor entero válido para el campo ID";
    }
    void refusedCellValueStopsThePost()
    {
        QFETCH(int, col);
        QFETCH(QString, typed);
        QFETCH(QString, leave);
        QFETCH(QString, message);
        field("NAME")->OnValidate = [](TField* f) {
            if (f->AsString().startsWith(QLatin1Char('X')))
                throw EDatabaseError(QStringLiteral("Nombre no válido"));
        };
        int posts = 0;
        ds->AfterPost = [&](TDataSet*) { ++posts; };
        // The form's save command, as its menu's shortcut runs it.
        auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), form->Widget());
        // Post() is called on the dataset, not through the grid. The refused text is still in the
        // open editor, so the post has to bring it out first for the expected error to appear.
        connect(save, &QShortcut::activated, this, [this] { RunGuarded(grid, [this] { ds->Post(); }); });
        // Taken before the editor opens, since it is what both the field and the editor must show
        // at the end.
        const QString before = grid->ColumnField(col)->AsString();

        editFirstRowCell(col);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // Without this the typed text could be added to the old one, and neither the X rule nor
        // the quoted 'x1' would match.
        editor->selectAll();
        QTest::keyClicks(editor, typed);
        QCOMPARE(ds->State(), dsEdit);
        if (leave == QLatin1String("down"))
            QTest::keyClick(editor, Qt::Key_Down);
        else if (leave == QLatin1String("click"))
            QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cellCentre(2, col));
        else
            QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);

        QCOMPARE(errors, QStringList{message});
        // AfterPost runs only once a post has succeeded, so zero means the row was not saved with
        // its old value either.
        QCOMPARE(posts, 0);
        QCOMPARE(ds->State(), dsEdit);
        QCOMPARE(ds->RecNo(), 1);
        QCOMPARE(viewRow(), 0);
        QCOMPARE(grid->ColumnField(col)->AsString(), before);
        QCOMPARE(editor->text(), before);   // the cell shows the value kept
    }

    // Each delete is saved at once (as the maintenance form does); the cursor goes to the
    // row after the deleted one, or to the one before it at the end.
    void deleteMovesToTheNextRow_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<QString>("current");
        // Four rows are expected at the start. Deleting the second leaves "03" as the one after
        // it; deleting the fourth leaves none after, so the cursor falls back to "03" as well.
        TestDatabases::AddEngineCaseRows("middle row", [](QTestData& row) { row << 2 << "03"; });
        TestDatabases::AddEngineCaseRows("last row", [](QTestData& row) { row << 4 << "03"; });
    }
    void deleteMovesToTheNextRow()
    {
        QFETCH(QString, engine);
        QFETCH(int, deleted);
        QFETCH(QString, current);
        TestDatabases::TTestDatabase db(engine);
        remotetest::prepareMotives(db);
        auto* server = new remotetest::TTstRemoteServer(form, db);
        TClientDataSet* motives = remotetest::motives(form, server);
        // A failed check returns from the test at once, so the clean-up sits in a guard. The order
        // matters: the grid goes back to the employees before the dataset it was showing is freed,
        // and that dataset goes before its server.
        const auto disconnect = qScopeGuard([&] {
            source->SetDataSet(ds);
            motives->Free();
            server->Free();
        });
        // Sends the delete to the server from within the event, so the cursor must hold its place
        // through the update as well as the delete.
        motives->AfterDelete = [](TDataSet* sender) { static_cast<TClientDataSet*>(sender)->ApplyUpdates(0); };
        SERVER_CALL(motives->Open());
        source->SetDataSet(motives);
        // Answers the confirmation with OK, as no person is there to close a dialog.
        SetMessageDlgHandler([](const QString&, TMsgDlgType, TMsgDlgButtons) { return int(mrOk); });

        grid->SetFocus();
        // The first row is already current, so reaching row 4 takes three steps down.
        for (int i = 1; i < deleted; ++i)
            QTest::keyClick(grid->View(), Qt::Key_Down);
        QTest::keyClick(grid->View(), Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        // An empty change log shows that the delete was applied, not just noted locally.
        QCOMPARE(motives->ChangeCount(), 0);
        QCOMPARE(motives->FieldByName("COD_MDEJ")->AsString(), current);
        QCOMPARE(viewRow(), motives->RecNo() - 1);
        QCOMPARE(grid->View()->model()->rowCount(), 3);
        // Asks the database itself, since the grid's own count would also be 3 if the delete had
        // stayed in the client.
        QCOMPARE(db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE COD_EMPR = 1")).value(0).toInt(), 3);
    }

    void columnsFitTheirTitleAndTexts()
    {
        // The wide text is put in the last row, so a width taken from the first row alone would be
        // too small.
        ds->SetRecNo(3);
        ds->Edit();
        field("NAME")->SetAsString(QStringLiteral("WWWWWWWWWW"));
        ds->Post();
        TColumn name = column("NAME");
        // One letter, so the width of this column can only come from its texts; the next one has a
        // long title over short codes, so its width must come from the title.
        name.Title = QStringLiteral("N");
        TColumn kind = column("TIPO");
        kind.Title = QStringLiteral("Clase de empleado en la empresa");
        TColumn fixed = column("ACTIVO");
        fixed.Width = 40;
        grid->SetColumns({name, kind, fixed});
        QTableView* view = grid->View();
        const int text = view->fontMetrics().horizontalAdvance(QStringLiteral("WWWWWWWWWW"));
        // Measured with the header's font, which may differ from the font of the cells.
        const int title = QFontMetrics(view->horizontalHeader()->font()).horizontalAdvance(kind.Title);
        // The upper limit matters as much as the lower one: it fails a column that is simply made
        // very wide. The margin leaves room for padding.
        QVERIFY2(view->columnWidth(0) >= text && view->columnWidth(0) < text + 40, qPrintable(QString::number(view->columnWidth(0))));
        QVERIFY(view->columnWidth(1) >= title && view->columnWidth(1) < title + 60);
        // A width given for the column wins over the fitted one.
        QCOMPARE(view->columnWidth(2), 40);
    }

    // Only the row headers whose indicator changed are repainted, not every row's.
    void indicatorRepaintsTheRowsItLeavesAndReaches()
    {
        // Created after init(), so the signals sent while the grid was being set up are not
        // counted.
        QSignalSpy headers(grid->View()->model(), &QAbstractItemModel::headerDataChanged);
        // Turns each row header signal into "first-last", leaves out the column headers and
        // empties the spy, so each call reports just what happened since the one before.
        auto spans = [&headers] {
            QStringList out;
            for (const QList<QVariant>& signal : headers)
                if (signal.at(0).value<Qt::Orientation>() == Qt::Vertical)
                    out.append(QString("%1-%2").arg(signal.at(1).toInt()).arg(signal.at(2).toInt()));
            headers.clear();
            return out;
        };
        ds->Next();
        // Two separate signals, for the row left and the row reached. A single one would also
        // cover the rows between them on a longer jump.
        QCOMPARE(spans(), (QStringList{"0-0", "1-1"}));
        ds->Edit();
        // Entering edit changes the indicator of the current row only, and cancelling changes it
        // back.
        QCOMPARE(spans(), QStringList{"1-1"});
        ds->Cancel();
        QCOMPARE(spans(), QStringList{"1-1"});
        QCOMPARE(grid->View()->model()->headerData(1, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
    }

    void titleClickSortsBothWaysKeepingTheRow()
    {
        QHeaderView* header = grid->View()->horizontalHeader();
        // Clicks the middle of the title, since the edges of a section serve to resize it.
        auto clickTitle = [header](int section) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                     header->height() / 2));
        };
        auto shownNames = [this] {
            QStringList out;
            for (int row = 0; row < grid->View()->model()->rowCount(); ++row)
                out.append(grid->View()->model()->index(row, 1).data().toString());
            return out;
        };
        const int kind = 3;   // TIPO: A, B, A
        ds->SetRecNo(2);
        ds->Edit();
        field("NAME")->SetAsString(QStringLiteral("Bea"));

        clickTitle(kind);   // the pending edit is saved first; Bea keeps being the current row
        QCOMPARE(ds->State(), dsBrowse);
        // Ascending by TIPO: Ana and Carla have A, Bea has B. She moves from view row 1 to 2 and
        // stays current.
        QCOMPARE(shownNames(), (QStringList{"Ana", "Carla", "Bea"}));
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Bea"));
        QCOMPARE(viewRow(), 2);
        QCOMPARE(header->sortIndicatorSection(), kind);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);

        clickTitle(kind);   // descending; rows with the same kind keep their order
        // Not the ascending list turned round, which would give Bea, Carla, Ana: rows with equal
        // keys keep Ana before Carla.
        QCOMPARE(shownNames(), (QStringList{"Bea", "Ana", "Carla"}));
        QCOMPARE(viewRow(), 0);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);

        // A row started afterwards goes at the end; the change log still has the edit.
        grid->SetFocus();
        QTest::keyClick(grid->View(), Qt::Key_Insert);
        // Position 3 is the end of the three sorted rows; the new row has no place in the order
        // yet.
        QCOMPARE(viewRow(), 3);
        QTest::keyClick(grid->View(), Qt::Key_Escape);
        // Sorting twice and cancelling the new row add nothing to the log, which holds only Bea's
        // edit. Value 1 below is NAME, the second field.
        QCOMPARE(ds->ChangeCount(), 1);
        QCOMPARE(ds->Delta().Rows.at(0).NewValues.value(1).toString(), QStringLiteral("Bea"));
        QVERIFY(errors.isEmpty());
    }

    // A column with Values shows each stored code as its text and stores the code of the
    // text picked or typed.
    void valueListShowsTextsAndStoresCodes_data()
    {
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("keys");   // "down" picks the next text of the list
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("next text of the list") << 0 << "down" << "N" << "No";
        QTest::newRow("a text typed, case aside") << 1 << "baja" << "B" << "Baja";
        QTest::newRow("a code typed") << 1 << "B" << "B" << "Baja";
        // "Z" matches neither a text nor a code of the list, so it is stored unchanged and shown
        // as it is.
        QTest::newRow("a text of no entry stays as typed") << 1 << "Z" << "Z" << "Z";
    }
    void valueListShowsTextsAndStoresCodes()
    {
        QFETCH(int, col);
        QFETCH(QString, keys);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        grid->SetColumns({column("ACTIVO", {"Si", "No"}, {"S", "N"}), column("TIPO", {"Alta", "Baja"}, {"A", "B"})});
        QAbstractItemModel* model = grid->View()->model();
        auto texts = [model](int c) {
            QStringList out;
            for (int row = 0; row < model->rowCount(); ++row)
                out.append(model->index(row, c).data().toString());
            return out;
        };
        // The model translates the stored S, N, S, so the texts show without any editor being
        // open.
        QCOMPARE(texts(0), (QStringList{"Si", "No", "Si"}));
        QCOMPARE(texts(1), (QStringList{"Alta", "Baja", "Alta"}));

        editFirstRowCell(col);
        auto* combo = qobject_cast<QComboBox*>(grid->View()->indexWidget(model->index(0, col)));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), col == 0 ? QStringLiteral("Si") : QStringLiteral("Alta"));
        if (keys == QLatin1String("down")) {
            // The combo starts on "Si", so one step down selects "No", whose code is "N".
            QTest::keyClick(combo, Qt::Key_Down);
        } else {
            // Replaces the text shown, so that only what is typed is looked up in the list.
            combo->lineEdit()->selectAll();
            QTest::keyClicks(combo->lineEdit(), keys);
        }
        QTest::keyClick(combo, Qt::Key_Return);
        QTRY_COMPARE(grid->ColumnField(col)->AsString(), stored);
        QCOMPARE(model->index(0, col).data().toString(), shown);
        QVERIFY(errors.isEmpty());
    }

    void csvExportReadsBack()
    {
        TColumn name = column("NAME");
        // The comma makes the title line need quoting as well, not only the values.
        name.Title = QStringLiteral("Nombre, completo");
        grid->SetColumns({column("ID"), name, column("ACTIVO", {"Si", "No"}, {"S", "N"})});
        // Texts that need quoting: a comma, a quote, a lone CR, a LF.
        const QStringList awkward = {QStringLiteral("a,b"), QStringLiteral("di \"jo\""), QStringLiteral("uno\rdos"),
                                     QStringLiteral("uno\ndos")};
        for (int i = 0; i < awkward.size(); ++i) {
            // There are three records for four texts: the first three passes change a record, and
            // the last one appends a record with ID 4.
            if (i < ds->RecordCount()) {
                ds->SetRecNo(i + 1);
                ds->Edit();
            } else {
                ds->Append();
                field("ID")->SetAsInteger(i + 1);
            }
            field("NAME")->SetAsString(awkward.at(i));
            ds->Post();
        }
        // Descending, so the file must follow the order shown, 4 to 1, and not the order in which
        // the rows were entered.
        ds->SortBy(field("ID"), true);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("filas.csv"));
        grid->ExportShownRows(path, TGridExportFormat::Csv);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The UTF-8 byte order mark takes three bytes, which are skipped before the text is parsed
        // below.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.endsWith("\r\n"));
        const QList<QStringList> records = TestCsv::ReadRecords(QString::fromUtf8(bytes.mid(3)));
        // ACTIVO is written as the text shown, not as its code. Row 4 was appended without a value
        // for it and gives an empty text.
        const QList<QStringList> expected = {
            {"Código", "Nombre, completo", "Activo"},
            {"4", "uno\ndos", ""},
            {"3", "uno\rdos", "Si"},
            {"2", "di \"jo\"", "No"},
            {"1", "a,b", "Si"},
        };
        QCOMPARE(records, expected);

        // A folder that is not there is told, in the person's words.
        try {
            grid->ExportShownRows(dir.filePath(QStringLiteral("no/hay/filas.csv")), TGridExportFormat::Csv);
            // Reached only if the export did not throw, so a missing error cannot pass unnoticed.
            QFAIL("no error");
        } catch (const Exception& e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral("No se pudo escribir el archivo ")), qPrintable(e.Message()));
            QVERIFY(e.Message().endsWith(QStringLiteral("la carpeta no existe")));
        }
    }

    void xlsxExportIsAWorkbookWithNumbers()
    {
        grid->SetColumns({column("ID"), column("NAME"), column("ACTIVO", {"Si", "No"}, {"S", "N"})});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("filas.xlsx"));
        grid->ExportShownRows(path, TGridExportFormat::Xlsx);
        // An xlsx file is a zip archive; the unzip program, which must be installed, prints one
        // member of it. A failure gives an empty string, which then fails the check made on it.
        auto member = [&path](const char* name) {
            QProcess unzip;
            unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, QString::fromLatin1(name)});
            if (!unzip.waitForFinished() || unzip.exitCode() != 0)
                return QString();
            return QString::fromUtf8(unzip.readAllStandardOutput());
        };
        // The texts are looked for in the workbook's shared table, where cells marked t="s" point.
        // "Si" and "No" show that the export writes the list's texts.
        const QString strings = member("xl/sharedStrings.xml");
        for (const char* text : {"Código", "Nombre", "Activo", "Beto", "Si", "No"})
            QVERIFY2(strings.contains(QString::fromUtf8(text)), text);
        const QString sheet = member("xl/worksheets/sheet1.xml");
        // The codes are numbers, not texts; the titles have a format of their own (bold).
        QVERIFY2(QRegularExpression(QStringLiteral("<c r=\"A3\"( s=\"0\")?><v>2</v></c>")).match(sheet).hasMatch(),
                 qPrintable(sheet));
        // A title cell must have a style other than 0 and point to a shared string.
        QVERIFY(QRegularExpression(QStringLiteral("<c r=\"A1\" s=\"[1-9]\" t=\"s\">")).match(sheet).hasMatch());
        QVERIFY(member("xl/styles.xml").contains(QStringLiteral("<b/>")));
    }

    void controlDeleteAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("questions");
        QTest::newRow("confirmed") << true << int(mrOk) << 2 << 1;
        QTest::newRow("declined") << true << int(mrCancel) << 3 << 1;
        // The answer would be to cancel, yet the row is deleted: the handler was not asked at all.
        QTest::newRow("no confirmation asked") << false << int(mrCancel) << 2 << 0;
    }
    void controlDeleteAsksFirst()
    {
        QFETCH(bool, confirm);
        QFETCH(int, answer);
        QFETCH(int, rowsLeft);
        QFETCH(int, questions);
        int asked = 0;
        SetMessageDlgHandler([&](const QString&, TMsgDlgType, TMsgDlgButtons) {
            ++asked;
            return answer;
        });
        TDBGrid::TDBGridOptions options = grid->Options();
        // Changes this one flag and keeps the grid's other options as they were.
        options.setFlag(TDBGrid::dgConfirmDelete, confirm);
        grid->SetOptions(options);
        grid->SetFocus();
        QTest::keyClick(grid->View(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(asked, questions);
        QCOMPARE(ds->RecordCount(), rowsLeft);
        // Rows are still left at this point, so the unchanged count comes from the read-only state
        // and not from an empty dataset.
        grid->SetReadOnly(true);
        QTest::keyClick(grid->View(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(ds->RecordCount(), rowsLeft);   // a read-only grid deletes nothing
    }

    void designFileBuildsTheControls()
    {
        // Owned by Application and not by the form that cleanup() frees, so the guard below
        // releases it even when a check fails.
        auto* root = new TForm(Application);
        const auto freeRoot = qScopeGuard([root] { root->Free(); });
        LoadDesign(root, QStringLiteral(":/fixtures/FrmGrid.json"));
        auto* cds = root->Find<TClientDataSet>(QStringLiteral("Cds"));
        auto* dbGrid = root->Find<TDBGrid>(QStringLiteral("DBGrid1"));
        auto* box = root->Find<TDBCheckBox>(QStringLiteral("DBChk"));
        auto* nav = root->Find<TDBNavigator>(QStringLiteral("DBNav"));
        // Stops here if a control is missing, before the pointers are used.
        QVERIFY(cds && dbGrid && box && nav);
        cds->CreateDataSet();
        cds->Append();
        // One stored "S" feeds two controls: the grid must show it as "Si" and the check box must
        // be ticked.
        cds->FieldByName(QStringLiteral("IND_ACTI"))->SetAsString(QStringLiteral("S"));
        cds->Post();
        QCOMPARE(dbGrid->ShownColumnCount(), 2);
        QCOMPARE(dbGrid->View()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Descripción"));
        QCOMPARE(dbGrid->View()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Activo"));
        QCOMPARE(dbGrid->View()->columnWidth(0), 150);
        QCOMPARE(dbGrid->ShownColumn(1).PickList, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
        QCOMPARE(dbGrid->ShownColumn(1).Values, (QStringList{QStringLiteral("S"), QStringLiteral("N")}));
        QCOMPARE(dbGrid->View()->model()->data(dbGrid->View()->model()->index(0, 1)).toString(), QStringLiteral("Si"));
        QVERIFY(!dbGrid->View()->verticalHeader()->isVisibleTo(dbGrid->View()));   // no dgIndicator
        QVERIFY(box->Checked());
        // Compares the whole set, so a button too many fails just as a missing one does.
        QCOMPARE(nav->VisibleButtons(), TDBNavigator::TButtonSet(TDBNavigator::nbFirst | TDBNavigator::nbNext | TDBNavigator::nbPost));
        QVERIFY(nav->Flat());
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(tst_dbctrls_grid)
#include "tst_dbctrls_grid.moc"
