// The data grid over a local client dataset: titles and columns, the current row
// followed both ways, refused moves, cell edits (pick lists included), its keys, and a
// design file with data-aware controls.
#include "DBCtrls.h"
#include "DBGrids.h"
#include "DbCtrlsTestUtil.h"
#include "DesignLoader.h"
#include "Dialogs.h"

#include <QComboBox>
#include <QHeaderView>
#include <QScopeGuard>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>

using namespace dbctrlstest;

class tst_dbctrls_grid : public QObject {
    Q_OBJECT

private:
    TForm* form = nullptr;
    TClientDataSet* ds = nullptr;
    TDataSource* source = nullptr;
    TDBGrid* grid = nullptr;
    QStringList errors;

    TField* field(const char* name) const { return ds->FieldByName(QString::fromLatin1(name)); }
    QStringList titles() const
    {
        QStringList texts;
        for (int i = 0; i < grid->View()->model()->columnCount(); ++i)
            texts.append(grid->View()->model()->headerData(i, Qt::Horizontal).toString());
        return texts;
    }
    QPoint cellCentre(int row, int column) const
    {
        QTableView* view = grid->View();
        return view->visualRect(view->model()->index(row, column)).center();
    }
    int viewRow() const { return grid->View()->currentIndex().row(); }

private slots:
    void init()
    {
        errors.clear();
        recordErrors(&errors);
        form = shownForm();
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
        FreeAndNil(form);
        Application->OnException = nullptr;
        SetMessageDlgHandler(nullptr);
    }

    void titlesAreDisplayLabelsOrTheColumnsOwn()
    {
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
        grid->SetColumns({kind, name, hidden});
        QCOMPARE(titles(), (QStringList{QStringLiteral("Clase"), QStringLiteral("Nombre")}));
        QCOMPARE(grid->View()->model()->data(grid->View()->model()->index(2, 1)).toString(), QStringLiteral("Carla"));
        QCOMPARE(grid->ColumnField(0), field("TIPO"));
    }

    void currentRowIsFollowedBothWays()
    {
        QCOMPARE(viewRow(), 0);
        ds->Last();
        QCOMPARE(viewRow(), 2);
        grid->SetFocus();
        QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cellCentre(1, 1));
        QCOMPARE(ds->RecNo(), 2);
        QTest::keyClick(grid->View(), Qt::Key_Up);
        QCOMPARE(ds->RecNo(), 1);
        QCOMPARE(viewRow(), 0);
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
        ds->BeforePost = [](TDataSet*) { throw EDatabaseError(QStringLiteral("Falta el tipo")); };
        ds->Edit();
        field("NAME")->SetAsString(QStringLiteral("Anabel"));
        grid->SetFocus();
        if (byMouse)
            QTest::mouseClick(grid->View()->viewport(), Qt::LeftButton, {}, cellCentre(2, 1));
        else
            QTest::keyClick(grid->View(), Qt::Key_Down);
        QCOMPARE(errors, QStringList{QStringLiteral("Falta el tipo")});
        QCOMPARE(ds->RecNo(), 1);
        QCOMPARE(ds->State(), dsEdit);
        QCOMPARE(viewRow(), 0);
        QVERIFY(grid->View()->selectionModel()->isSelected(grid->View()->model()->index(0, grid->View()->currentIndex().column())));
    }

    void typingInACellEditsThroughTheDataset()
    {
        QStringList seen;
        ds->AfterEdit = [&](TDataSet*) { seen.append(field("NAME")->AsString()); };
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
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("oe"));
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Ana"));
        QTest::keyClick(editor, Qt::Key_Return);   // the delegate commits from the event loop
        QTRY_COMPARE(field("NAME")->AsString(), QStringLiteral("Zoe"));

        // A refused value is reported, not thrown through the view.
        QTest::keyClick(grid->View(), 'X');
        editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(errors, QStringList{QStringLiteral("Nombre no válido")});
        QCOMPARE(field("NAME")->AsString(), QStringLiteral("Zoe"));
    }

    void escapeInAnUntouchedRowCancelsIt()
    {
        grid->SetFocus();
        QTest::keyClick(grid->View(), Qt::Key_Insert);
        QCOMPARE(ds->State(), dsInsert);
        QCOMPARE(viewRow(), 3);
        QTest::keyClick(grid->View(), Qt::Key_Escape);
        QCOMPARE(ds->State(), dsBrowse);
        QCOMPARE(ds->RecordCount(), 3);
    }

    void pickListStoresWhatTheFieldKeeps()
    {
        TColumn active;
        active.FieldName = QStringLiteral("ACTIVO");
        active.PickList = {QStringLiteral("Si"), QStringLiteral("No")};
        grid->SetColumns({active});
        ds->Next();   // Beto: N
        const QModelIndex cell = grid->View()->model()->index(1, 0);
        grid->View()->edit(cell);
        auto* combo = qobject_cast<QComboBox*>(grid->View()->indexWidget(cell));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("No"));   // the stored code shows as its text
        QCOMPARE(ds->State(), dsBrowse);   // opening the editor is no change yet
        combo->setCurrentIndex(combo->findText(QStringLiteral("Si")));
        QTest::keyClick(combo, Qt::Key_Return);
        QTRY_COMPARE(field("ACTIVO")->AsString(), QStringLiteral("S"));   // "Si" cut to one character
        QCOMPARE(grid->View()->model()->data(cell).toString(), QStringLiteral("S"));
        QVERIFY(errors.isEmpty());
    }

    void controlDeleteAsksFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("rowsLeft");
        QTest::addColumn<int>("questions");
        QTest::newRow("confirmed") << true << int(mrOk) << 2 << 1;
        QTest::newRow("declined") << true << int(mrCancel) << 3 << 1;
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
        options.setFlag(TDBGrid::dgConfirmDelete, confirm);
        grid->SetOptions(options);
        grid->SetFocus();
        QTest::keyClick(grid->View(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(asked, questions);
        QCOMPARE(ds->RecordCount(), rowsLeft);
        grid->SetReadOnly(true);
        QTest::keyClick(grid->View(), Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(ds->RecordCount(), rowsLeft);   // a read-only grid deletes nothing
    }

    void designFileBuildsTheControls()
    {
        auto* root = new TForm(Application);
        const auto freeRoot = qScopeGuard([root] { root->Free(); });
        LoadDesign(root, QStringLiteral(":/fixtures/FrmGrid.json"));
        auto* cds = root->Find<TClientDataSet>(QStringLiteral("Cds"));
        auto* dbGrid = root->Find<TDBGrid>(QStringLiteral("DBGrid1"));
        auto* box = root->Find<TDBCheckBox>(QStringLiteral("DBChk"));
        auto* nav = root->Find<TDBNavigator>(QStringLiteral("DBNav"));
        QVERIFY(cds && dbGrid && box && nav);
        cds->CreateDataSet();
        cds->Append();
        cds->FieldByName(QStringLiteral("IND_ACTI"))->SetAsString(QStringLiteral("S"));
        cds->Post();
        QCOMPARE(dbGrid->ShownColumnCount(), 2);
        QCOMPARE(dbGrid->View()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Descripción"));
        QCOMPARE(dbGrid->View()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Activo"));
        QCOMPARE(dbGrid->View()->columnWidth(0), 150);
        QCOMPARE(dbGrid->ShownColumn(1).PickList, (QStringList{QStringLiteral("Si"), QStringLiteral("No")}));
        QVERIFY(!dbGrid->View()->verticalHeader()->isVisibleTo(dbGrid->View()));   // no dgIndicator
        QVERIFY(box->Checked());
        QCOMPARE(nav->VisibleButtons(), TDBNavigator::TButtonSet(TDBNavigator::nbFirst | TDBNavigator::nbNext | TDBNavigator::nbPost));
        QVERIFY(nav->Flat());
    }
};

QTEST_MAIN(tst_dbctrls_grid)
#include "tst_dbctrls_grid.moc"
