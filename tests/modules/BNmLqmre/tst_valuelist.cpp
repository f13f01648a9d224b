// The value-list dialog, run by the real module through the real application server on
// every configured engine. Each request is started as the maintenance form starts it;
// callbacks queued with QTimer::singleShot act on the modal dialog while it is shown
// (typing, clicking Aceptar or Cancelar, double-clicking a row).
#include "Buttons.h"
#include "CNmLqmre.h"
#include "DBGrids.h"
#include "DLLUFORM.h"
#include "DNmLqmre.h"
#include "Dialogs.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "StdCtrls.h"
#include "TBPField.h"
#include "TBSDBQbe.h"
#include "TBorvanDBgrid.h"
#include "TBsCmbCodigo.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QTest>
#include <QTimer>

using namespace TestDatabases;

namespace {

// The name column is aliased, so the dataset's field is DtfNomMdej while the table's column is
// NOM_MDEJ. The order of the columns matters as well: combo entry 0 is the code and entry 1 the
// name.
const QStringList kMotiveSql{QStringLiteral(" SELECT COD_MDEJ, NOM_MDEJ AS DtfNomMdej"), QStringLiteral("  FROM NM_MDEJA  "),
                             QStringLiteral(" WHERE COD_EMPR = 1")};
// Same shape as the motive query, but its code column is numeric, which the search tests use to
// check that letters and oversized numbers are refused.
const QStringList kGroupSql{QStringLiteral(" SELECT COD_GPRO, NOM_GPRO AS DtfNmbGpro"), QStringLiteral("  FROM NM_GPROT  "),
                            QStringLiteral(" WHERE COD_EMPR = 1")};

// Runs action once the event loop of the next modal window turns.
void whenShown(std::function<void()> action)
{
    // MostrarCapturaPField blocks until the dialog closes, so the action has to be queued before
    // that call. The action must also end the dialog, otherwise only the timer set in init() does.
    // Capturing a test's locals by reference works because the test function is still waiting in
    // that call when the action runs.
    QTimer::singleShot(0, qApp, std::move(action));
}

// The grid's heading of a column.
QString heading(int column)
{
    // Asks the view's model, so the result is the text the grid paints and not a setting of the
    // grid's columns.
    return Captura->DBGrid1->View()->model()->headerData(column, Qt::Horizontal).toString();
}

// Goes through the real push button instead of setting a modal result, so the button's own click
// handling is part of what is tested.
void clickCancelar()
{
    Captura->BitBtn2->PushButton()->click();
}

// QPushButton::click() does nothing on a disabled button, so with an empty list this would leave
// the dialog open.
void clickAceptar()
{
    Captura->BitBtnAceptar->PushButton()->click();
}

// Moves to the row whose text column begins with the text, by typing it into the search box.
void search(int comboEntry, const QString& text)
{
    // The entry is chosen first because it decides which column the typed text is compared with.
    Captura->CmbCampos->SetItemIndex(comboEntry);
    Captura->edtBusqueda->SetText(QString());
    // Sends one key event per character, so the dialog searches after each key as it does for a
    // user. For "03" it first looks for "0" and then for "03".
    QTest::keyClicks(Captura->edtBusqueda->LineEdit(), text);
}

} // namespace

// Each test calls loadModule(), builds a button and, where something is to be written, a target
// dataset, queues the user's actions with whenShown() and then calls MostrarCapturaPField().
// Values seen while the dialog is open are copied into locals and compared after it has closed.
// Every data table needs an "engine" column, because loadModule() fetches it.
class tst_ValueList : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every data row, so each engine and case gets its
    // own database, module and value list.
    void init();
    void cleanup();

    void structureOpenAndShow_data();
    void structureOpenAndShow();
    void shortDateFormat_data();
    void shortDateFormat();
    void criteriaEntryFirst_data() { AddEngineRows(); }
    void criteriaEntryFirst();
    void emptyResult_data() { AddEngineRows(); }
    void emptyResult();
    void titles_data();
    void titles();
    void accept_data();
    void accept();
    void cancelKeepsValues_data() { AddEngineRows(); }
    void cancelKeepsValues();
    void destinationTag_data();
    void destinationTag();
    void doubleClickAccepts_data() { AddEngineRows(); }
    void doubleClickAccepts();
    void doubleClickOffTheCells_data();
    void doubleClickOffTheCells();
    void nameColumnFitsItsTexts_data() { AddEngineRows(); }
    void nameColumnFitsItsTexts();
    void fixedFrame_data() { AddEngineRows(); }
    void fixedFrame();
    void incrementalSearch_data();
    void incrementalSearch();
    void maintenanceGroupButton_data() { AddEngineRows(); }
    void maintenanceGroupButton();

private:
    // Creates the database of the row's engine, loads the module on it and creates the value list.
    // It has to come before button(), which uses the form's connection.
    void loadModule();
    // A lookup button of the maintenance form's kind, on the form's connection.
    TBPField* button(const QStringList& sql, const QStringList& variables, const QStringList& destinations);
    // A local target dataset with COD_MDEJ and NOM (text) and COD_GPRO (number).
    TClientDataSet* target();

    // The module works on this database, so cleanup() releases it only after the module is
    // unloaded.
    std::unique_ptr<TTestDatabase> m_db;
    // Owns what button() returns. That pointer is valid until the next call of button() or until
    // cleanup().
    std::unique_ptr<TBPField> m_button;
    // Owns what target() returns. It must outlive the button, which may hold it as its dataset.
    std::unique_ptr<TClientDataSet> m_target;
    QStringList m_boxes;   // message boxes, as "text" (error boxes as "error: text")
    QStringList m_shown;   // errors the application would have shown
    // The handler that was set before init() replaced it; cleanup() puts it back.
    TMessageDlgHandler m_oldHandler;
};

void tst_ValueList::init()
{
    m_boxes.clear();
    m_shown.clear();
    // Answers message boxes without showing them, since a real one would wait for a user. The
    // answer is OK when the box offers that button, otherwise Cancel.
    m_oldHandler = SetMessageDlgHandler([this](const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
        // The prefix is put before the unchanged text, so an error text that itself starts with a
        // blank is stored with two blanks after the colon.
        m_boxes << (type == mtError ? QStringLiteral("error: ") + text : text);
        return buttons.testFlag(mbOK) ? int(mrOk) : int(mrCancel);
    });
    ModuleTests::CollectShownErrors(m_shown);
    // A test that fails inside a callback must not leave a dialog waiting forever.
    QTimer::singleShot(20000, qApp, [] {
        // The active modal window may be the criteria entry lying over the value list. Closing it
        // would not end the value list, so that one is given mrCancel as well.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        if (Captura && Captura->Widget() && Captura->Widget()->isVisible())
            Captura->SetModalResult(mrCancel);
    });
}

void tst_ValueList::cleanup()
{
    // The order follows who uses whom: the button refers to the target and to the form's
    // connection, the form belongs to the module, and the module works on the database. Each is
    // released before the thing it depends on.
    m_button.reset();
    m_target.reset();
    DescargarModulo();
    m_db.reset();
    Application->OnException = nullptr;
    // The replaced handler writes into this object's m_boxes, so the earlier one is put back once
    // the module is gone.
    SetMessageDlgHandler(m_oldHandler);
}

void tst_ValueList::loadModule()
{
    // QFETCH reads from the row of the test that is running, so it also works in this helper.
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    // Adds a motive whose name has unusual capitals, so a search for "ABR" shows that case is
    // ignored. It goes in before the module is loaded and is part of every list and count for
    // company 1.
    m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (1, '20', 'aBril de prueba')"));
    ModuleTests::LoadModuleOn(*m_db);
    // The value list as the form's look-ups reach it: created at its first use, when the
    // form has not painted yet.
    QVERIFY(CrearCaptura());
}

TBPField* tst_ValueList::button(const QStringList& sql, const QStringList& variables, const QStringList& destinations)
{
    m_button = std::make_unique<TBPField>();
    // The name appears in the dialog's message about a missing LookUpField, so the text expected
    // in accept_data() depends on it.
    m_button->SetName(QStringLiteral("BPFPrueba"));
    // Sends the button's query over the form's own connection, the same way the maintenance form's
    // look-ups go.
    m_button->SetRemoteServer(FrmNmLqmre->DCOMCnction);
    m_button->SQL() = TStringList(sql);
    m_button->Variables() = TStringList(variables);
    m_button->Destino() = TStringList(destinations);
    // The leading blank is deliberate: structureOpenAndShow() expects the caption to keep it.
    m_button->SetTitulo(QStringLiteral(" Lista de Valores"));
    return m_button.get();
}

TClientDataSet* tst_ValueList::target()
{
    m_target = std::make_unique<TClientDataSet>();
    // The names match the destinations the tests give their buttons. COD_GPRO is numeric, so a
    // group code that is accepted as text has to be converted when it is written.
    m_target->FieldDefs() = {{QStringLiteral("COD_MDEJ"), TFieldType::ftString, 5},
                             {QStringLiteral("NOM"), TFieldType::ftString, 40},
                             {QStringLiteral("COD_GPRO"), TFieldType::ftSmallint}};
    // Creates the dataset in memory, without a server. It is open but has no rows, so a test must
    // append one before anything can be written.
    m_target->CreateDataSet();
    return m_target.get();
}

void tst_ValueList::structureOpenAndShow_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<QString>("structureSuffix");
    QTest::addColumn<int>("qbeTag");
    QTest::addColumn<QString>("countSql");   // how many rows the open on show lists
    // The first two lines hold no WHERE, so the dialog has to look through the whole text to
    // choose between adding AND and adding WHERE.
    const QStringList whereThird{QStringLiteral("SELECT COD_MDEJ,"), QStringLiteral(" NOM_MDEJ FROM NM_MDEJA"),
                                 QStringLiteral("   WHERE COD_EMPR = 1")};
    // The added condition must still begin with AND although the keyword is in lower case; a
    // second WHERE would make the statement invalid.
    const QStringList lowerCase{QStringLiteral("select cod_mdej, nom_mdej from nm_mdeja where cod_empr = 1")};
    const QStringList noWhere{QStringLiteral("SELECT COD_GPRO, NOM_GPRO"), QStringLiteral("FROM NM_GPROT")};
    const QString motives = QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA WHERE COD_EMPR = 1");
    for (const QString& engine : Engines()) {
        QTest::addRow("%s: WHERE only on the third line", qPrintable(engine))
            << engine << whereThird << " AND 1=0" << 1 << motives;
        QTest::addRow("%s: where in lower case", qPrintable(engine)) << engine << lowerCase << " AND 1=0" << 1 << motives;
        // Without a WHERE the added condition has to open one, and the query button's tag is
        // expected to be 0 instead of 1.
        QTest::addRow("%s: no WHERE", qPrintable(engine))
            << engine << noWhere << " WHERE 1=0" << 0 << "SELECT COUNT(*) FROM NM_GPROT";
    }
}

// The structure open asks for the columns only; the open on show lists every row; the
// window shows the request's title, the raised query button and this year's version.
void tst_ValueList::structureOpenAndShow()
{
    QFETCH(QStringList, sql);
    QFETCH(QString, structureSuffix);
    QFETCH(int, qbeTag);
    QFETCH(QString, countSql);
    loadModule();
    TBPField* b = button(sql, {QStringLiteral("COD_MDEJ")}, {});
    QStringList opened;
    // Notes the command text at the moment of each open, so the comparison below checks the texts,
    // their order and that there were exactly two opens.
    Captura->CdsTmp->BeforeOpen = [&opened](TDataSet* ds) { opened << static_cast<TClientDataSet*>(ds)->CommandText(); };

    // The starting values are the opposite of what is expected or impossible, so the test fails if
    // the callback does not run.
    int tag = -1, rows = -1;
    bool flat = true, aceptar = false;
    QString caption, version;
    whenShown([&] {
        tag = Captura->BSDBQbe1->Tag();
        rows = Captura->CdsTmp->RecordCount();
        flat = Captura->BSDBQbe1->Flat();
        aceptar = Captura->BitBtnAceptar->Enabled();
        caption = Captura->Caption();
        version = Captura->LblVersion->Caption();
        clickCancelar();
    });
    QVERIFY(!Captura->MostrarCapturaPField(b));

    // Rebuilds the query as a string list gives its text, with CR LF after every line including
    // the last. The one-line query thus becomes "... where cod_empr = 1", a line break and then "
    // AND 1=0" for the structure open.
    QString base;
    for (const QString& line : sql)
        base += line + QStringLiteral("\r\n");
    QCOMPARE(opened, (QStringList{base + structureSuffix, base}));
    QCOMPARE(tag, qbeTag);
    // Counted in the database and not written as a number, so the test data can grow without
    // changing this test.
    QCOMPARE(rows, m_db->Query(countSql).value(0).toInt());
    QVERIFY(!flat);
    QVERIFY(aceptar);
    QCOMPARE(caption, QStringLiteral(" Lista de Valores"));
    const QDate today = QDate::currentDate();
    // The year appears with two digits and with four: in 2031 the text would be "Versión 31.0
    // 2031".
    QCOMPARE(version, QStringLiteral("Versión %1.0 %2").arg(today.toString("yy"), today.toString("yyyy")));
    // The dialog closes its dataset before it returns, which is why the callbacks read rows and
    // fields while it is still shown.
    QVERIFY(!Captura->CdsTmp->Active());
    QVERIFY(m_boxes.isEmpty());
}

void tst_ValueList::shortDateFormat_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    for (const QString& engine : Engines()) {
        // Three blanks instead of an empty string, so a format made of blanks only has to count as
        // not set.
        QTest::addRow("%s: blank format set to dd/MM/yyyy", qPrintable(engine)) << engine << "   " << "dd/MM/yyyy";
        QTest::addRow("%s: own format kept", qPrintable(engine)) << engine << "yyyy-mm-dd" << "yyyy-mm-dd";
    }
}

// A blank process format is set for the whole process; the query button gets the format.
void tst_ValueList::shortDateFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    loadModule();
    // The format belongs to the whole process and would carry over into later tests. It is put
    // back before the comparisons because a failing QCOMPARE leaves the function at once.
    const QString saved = FormatSettings().ShortDateFormat;
    FormatSettings().ShortDateFormat = format;
    QString given;
    bool withFormat = false;
    whenShown([&] {
        given = Captura->BSDBQbe1->FormatoFecha();
        withFormat = Captura->BSDBQbe1->ConFormatoFecha();
        clickCancelar();
    });
    Captura->MostrarCapturaPField(button(kMotiveSql, {QStringLiteral("COD_MDEJ")}, {}));
    const QString after = FormatSettings().ShortDateFormat;
    FormatSettings().ShortDateFormat = saved;
    QCOMPARE(after, expected);
    QCOMPARE(given, expected);
    QVERIFY(withFormat);
}

// A button with a tag opens on the criteria entry over an empty list; the query typed
// there (a prefix of the aliased name column, in another case) lists the matching row.
void tst_ValueList::criteriaEntryFirst()
{
    loadModule();
    TBPField* b = button(kMotiveSql, {QStringLiteral("COD_MDEJ")}, {});
    // The other buttons built here keep their default tag and open directly on the list; this tag
    // is what brings up the criteria entry first.
    b->SetTag(7);
    int rowsUnderEntry = -1, rowsAfter = -1;
    bool aceptarUnderEntry = true, aceptarAfter = false;
    QString found;
    QStringList offered;
    // This first callback runs while the criteria entry is the active modal window, with the value
    // list behind it.
    whenShown([&] {
        auto* entry = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // If this fails, only the callback is left, not the test. The windows then stay open until
        // the timer from init() closes them.
        QVERIFY(entry && entry == Captura->BSDBQbe1->CriteriaDialog());
        rowsUnderEntry = Captura->CdsTmp->RecordCount();
        aceptarUnderEntry = Captura->BitBtnAceptar->Enabled();
        auto* table = entry->findChild<QTableWidget*>();
        // Column 0 of the table carries the field name as user data and column 1 takes the
        // criterion.
        for (int row = 0; row < table->rowCount(); ++row) {
            offered << table->item(row, 0)->data(Qt::UserRole).toString();
            // Case is ignored because PostgreSQL returns the unquoted alias in lower case.
            if (offered.last().compare(QLatin1String("DtfNomMdej"), Qt::CaseInsensitive) == 0)
                table->item(row, 1)->setText(QStringLiteral("RENUNCIA"));
        }
        // The second step is queued while the entry is still open and acts on the value list once
        // the entry has been accepted.
        whenShown([&] {
            rowsAfter = Captura->CdsTmp->RecordCount();
            aceptarAfter = Captura->BitBtnAceptar->Enabled();
            found = Captura->CdsTmp->FieldByName(QStringLiteral("COD_MDEJ"))->AsString();
            clickCancelar();
        });
        entry->findChild<QPushButton*>(QStringLiteral("QbeAceptar"))->click();
    });
    QVERIFY(!Captura->MostrarCapturaPField(b));
    // One line is offered per column of the query: the code and the aliased name.
    QCOMPARE(offered.size(), 2);
    QCOMPARE(rowsUnderEntry, 0);
    QVERIFY(!aceptarUnderEntry);
    // Only motive 01 has a name beginning with the typed text, so one row is left and Aceptar is
    // enabled again.
    QCOMPARE(rowsAfter, 1);
    QVERIFY(aceptarAfter);
    QCOMPARE(found, QStringLiteral("01"));
    QVERIFY(m_shown.isEmpty());
}

// Nothing listed: Aceptar is disabled and a double click does nothing.
void tst_ValueList::emptyResult()
{
    loadModule();
    TClientDataSet* t = target();
    t->Append();
    // There are no motives for company 99, so the query is valid but returns no rows.
    TBPField* b = button({QStringLiteral("SELECT COD_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 99")},
                         {QStringLiteral("COD_MDEJ")}, {QStringLiteral("COD_MDEJ")});
    bool aceptar = true, stillShown = false;
    whenShown([&] {
        aceptar = Captura->BitBtnAceptar->Enabled();
        // Calls the grid's handler directly, since an empty grid has no cell to double-click.
        Captura->DBGrid1->OnDblClick(Captura->DBGrid1);
        stillShown = Captura->Widget()->isVisible();
        clickCancelar();
    });
    QVERIFY(!Captura->MostrarCapturaPField(b));
    QVERIFY(!aceptar);
    QVERIFY(stillShown);
    // This flag is what turns a cancelled dialog into an accepted one, so it must stay false here.
    QVERIFY(!AceptadoDobleClick);
    QVERIFY(t->FieldByName(QStringLiteral("COD_MDEJ"))->IsNull());
}

void tst_ValueList::titles_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("boxes");
    const QStringList names{"COD_MDEJ", "DtfNomMdej"};
    const QStringList two{"Código", "Nombre Motivo de Retiro"};
    const QString missing = QStringLiteral("[Error en TITULOS][Falta definicion de titulos]");
    for (const QString& engine : Engines()) {
        // With no titles at all nothing is reported and the field names serve as headings and as
        // combo entries.
        QTest::addRow("%s: no titles", qPrintable(engine)) << engine << QStringList() << names << names << QStringList();
        QTest::addRow("%s: one title per column", qPrintable(engine)) << engine << two << two << two << QStringList();
        // Reported at the structure open and at the open on show; the headings stay the
        // field names while the combo still takes the titles by position.
        QTest::addRow("%s: three titles for two columns", qPrintable(engine))
            << engine << QStringList{"A", "B", "C"} << names << QStringList{"A", "B"} << QStringList{missing, missing};
    }
}

// Field names compare without regard to case: an alias comes back in lower case from
// PostgreSQL.
static QStringList upper(const QStringList& list)
{
    // Applied to both sides of a comparison, so "DtfNomMdej" and "dtfnommdej" both become
    // "DTFNOMMDEJ" on every engine.
    QStringList result;
    for (const QString& s : list)
        result << s.toUpper();
    return result;
}

// Headings and combo entries show the titles when given, else the field names; the
// combo's codes are always the field names.
void tst_ValueList::titles()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, headings);
    QFETCH(QStringList, items);
    QFETCH(QStringList, boxes);
    loadModule();
    TBPField* b = button(kMotiveSql, {QStringLiteral("COD_MDEJ")}, {});
    b->Titulos() = TStringList(titles);
    QStringList shownHeadings, shownItems, codes;
    whenShown([&] {
        shownHeadings << heading(0) << heading(1);
        shownItems = Captura->CmbCampos->Items();
        codes = Captura->CmbCampos->Codigos().Lines();
        clickCancelar();
    });
    Captura->MostrarCapturaPField(b);
    // Compares the whole list, so it also checks that matching or absent titles bring up no
    // message and that a wrong number brings up exactly two.
    QCOMPARE(m_boxes, boxes);
    QCOMPARE(upper(shownHeadings), upper(headings));
    QCOMPARE(upper(shownItems), upper(items));
    QCOMPARE(upper(codes), (QStringList{"COD_MDEJ", "DTFNOMMDEJ"}));
}

void tst_ValueList::accept_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QStringList>("destinations");
    QTest::addColumn<QString>("lookUpField");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("values");        // the button's Valores afterwards
    QTest::addColumn<QStringList>("normalised");    // FVariables afterwards
    QTest::addColumn<QString>("written");           // the target's COD_MDEJ; empty: none
    // Two blanks follow the colon: one from the "error: " prefix and one that begins the dialog's
    // own text.
    const QString lookUpMissing = QStringLiteral(
        "error:  Error de parametrización de componente [BPFPrueba] campo LookUpField [ NADA ] no encontrado en query de consulta ");
    // The lambda fills the columns after "engine", in the order they were added above. Here
    // variable and destination are found despite blanks and lower case, and FVariables holds the
    // trimmed, upper-case name.
    AddEngineCaseRows("lower-case variable with blanks", [](QTestData& row) {
        row << QStringList{" cod_mdej "} << QStringList{" cod_mdej"} << QString() << true << QStringList()
            << QStringList{"03"} << QStringList{"COD_MDEJ"} << "03";
    });
    // Lines are counted from 1 in the message. The blank variable stays in FVariables as an empty
    // entry but adds nothing to Valores, and the first pair is still written.
    AddEngineCaseRows("blank second variable", [](QTestData& row) {
        row << QStringList{"COD_MDEJ", "  "} << QStringList{"COD_MDEJ", "NOM"} << QString() << true
            << QStringList{"[Error en VARIABLES][Linea (2) vacia ]"} << QStringList{"03"} << QStringList{"COD_MDEJ", ""}
            << "03";
    });
    // The dialog does not put the target into edit state itself: the values reach the button,
    // while the record keeps its "99".
    AddEngineCaseRows("target in browse", [](QTestData& row) {
        row << QStringList{"COD_MDEJ", "DTFNOMMDEJ"} << QStringList{"COD_MDEJ", "NOM"} << QString() << false
            << QStringList() << QStringList{"03", "Despido con justa causa"} << QStringList{"COD_MDEJ", "DTFNOMMDEJ"}
            << QString();
    });
    // Valores keeps "previo" because a variable that is not in the query yields no value, and the
    // target is left alone too.
    AddEngineCaseRows("variable missing from the query", [](QTestData& row) {
        row << QStringList{"NO_HAY"} << QStringList{"COD_MDEJ"} << QString() << true
            << QStringList{"[Error en VARIABLES][no existe variable <NO_HAY> en Query ]"} << QStringList{"previo"}
            << QStringList{"NO_HAY"} << QString();
    });
    // The value is still handed to the button; only the write is left out, as there is no field to
    // write to.
    AddEngineCaseRows("blank destination", [](QTestData& row) {
        row << QStringList{"COD_MDEJ"} << QStringList{" "} << QString() << true
            << QStringList{"[Error en DESTINO][Linea (1) vacia ]"} << QStringList{"03"} << QStringList{"COD_MDEJ"}
            << QString();
    });
    // A wrong LookUpField is reported twice but does not stop the accept: both values are returned
    // and the code is written.
    AddEngineCaseRows("lookup field missing from the query", [&](QTestData& row) {
        row << QStringList{"COD_MDEJ", "DtfNomMdej"} << QStringList{"COD_MDEJ", "NOM"} << QStringLiteral(" NADA ") << true
            << QStringList{lookUpMissing, lookUpMissing} << QStringList{"03", "Despido con justa causa"}
            << QStringList{"COD_MDEJ", "DTFNOMMDEJ"} << "03";
    });
}

// Aceptar on the row of motive 03, found by typing its code.
void tst_ValueList::accept()
{
    QFETCH(QStringList, variables);
    QFETCH(QStringList, destinations);
    QFETCH(QString, lookUpField);
    QFETCH(bool, editing);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, values);
    QFETCH(QStringList, normalised);
    QFETCH(QString, written);
    loadModule();
    TClientDataSet* t = target();
    // Posts a record with "99", a code no case expects to be written, so an untouched target can
    // be told from a written one. After Post the dataset is in browse state, which is what the row
    // with editing set to false needs.
    t->Append();
    t->FieldByName(QStringLiteral("COD_MDEJ"))->SetAsString(QStringLiteral("99"));
    t->Post();
    if (editing)
        t->Edit();
    TBPField* b = button(kMotiveSql, variables, destinations);
    b->SetDataSet(t);
    b->SetLookUpField(lookUpField);
    // "antes" and "previo" are markers that show whether the dialog replaced LookUpValue and
    // Valores or left them alone.
    b->SetLookUpValue(QStringLiteral("antes"));
    b->Valores() = TStringList(QStringList{"previo"});
    whenShown([&] {
        search(0, QStringLiteral("03"));
        clickAceptar();
    });
    // True means that Aceptar was pressed, not that something was written: the cases with a
    // missing variable, a blank destination or a target in browse expect it too.
    QVERIFY(Captura->MostrarCapturaPField(b));
    QCOMPARE(m_boxes, boxes);
    QCOMPARE(b->Valores().Lines(), values);
    QCOMPARE(Captura->FVariables->Lines(), normalised);
    QCOMPARE(t->FieldByName(QStringLiteral("COD_MDEJ"))->AsString(), written.isEmpty() ? QStringLiteral("99") : written);
    // When the code was written, a button without a LookUpField ends with an empty LookUpValue,
    // while one whose field is missing from the query keeps "antes".
    if (!written.isEmpty())
        QCOMPARE(b->LookUpValue(), lookUpField.isEmpty() ? QString() : QStringLiteral("antes"));
    QVERIFY(m_shown.isEmpty());
}

// Cancelar returns false, writes nothing and leaves the button's values as they were.
void tst_ValueList::cancelKeepsValues()
{
    loadModule();
    TClientDataSet* t = target();
    t->Append();
    TBPField* b = button(kMotiveSql, {QStringLiteral("COD_MDEJ")}, {QStringLiteral("COD_MDEJ")});
    b->SetDataSet(t);
    b->Valores() = TStringList(QStringList{"previo"});
    // Cancels without moving, with a row current in the list, so a value would have been available
    // to write.
    whenShown([] { clickCancelar(); });
    QVERIFY(!Captura->MostrarCapturaPField(b));
    QCOMPARE(b->Valores().Lines(), QStringList{"previo"});
    QVERIFY(t->FieldByName(QStringLiteral("COD_MDEJ"))->IsNull());
}

void tst_ValueList::destinationTag_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("refuse");
    for (const QString& engine : Engines()) {
        QTest::addRow("%s: write accepted", qPrintable(engine)) << engine << false;
        QTest::addRow("%s: write refused", qPrintable(engine)) << engine << true;
    }
}

// The destination field's tag is 1000 above its own while the dialog writes it, and its
// own again afterwards, also when the field refuses the value.
void tst_ValueList::destinationTag()
{
    QFETCH(bool, refuse);
    loadModule();
    TClientDataSet* t = target();
    t->Append();
    TField* dest = t->FieldByName(QStringLiteral("COD_MDEJ"));
    // Any tag other than 0 shows that the original is restored and not just cleared: 5 becomes
    // 1005 during the write and then 5 again.
    dest->SetTag(5);
    int tagWhileWriting = -1;
    // OnValidate runs while the new value is being set, which makes it the place to see the raised
    // tag and to refuse the value.
    dest->OnValidate = [&](TField* f) {
        tagWhileWriting = f->Tag();
        if (refuse)
            throw EDatabaseError(QStringLiteral("Valor no permitido"));
    };
    TBPField* b = button(kMotiveSql, {QStringLiteral("COD_MDEJ")}, {QStringLiteral("COD_MDEJ")});
    b->SetDataSet(t);
    whenShown([&] {
        search(0, QStringLiteral("02"));
        clickAceptar();
    });
    // The request counts as accepted even when the field refuses the value. The exception does not
    // reach this call; it ends up among the errors shown.
    QVERIFY(Captura->MostrarCapturaPField(b));
    QCOMPARE(tagWhileWriting, 1005);
    QCOMPARE(dest->Tag(), 5);
    // The row was just appended, so after a refusal the field is still empty.
    QCOMPARE(dest->AsString(), refuse ? QString() : QStringLiteral("02"));
    QCOMPARE(m_shown, refuse ? QStringList{"Valor no permitido"} : QStringList());
}

// A double click on a row accepts it: the dialog ends with Cancel and the request is true.
void tst_ValueList::doubleClickAccepts()
{
    loadModule();
    TClientDataSet* t = target();
    t->Append();
    TBPField* b = button(kGroupSql, {QStringLiteral("COD_GPRO")}, {QStringLiteral("COD_GPRO")});
    b->SetDataSet(t);
    QString code;
    whenShown([&] {
        QTableView* view = Captura->DBGrid1->View();
        // Row and column count from 0: this is the second column of the third row, so the row the
        // list opens on cannot pass by accident.
        const QRect cell = view->visualRect(view->model()->index(2, 1));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        // Reads the code of the row the single click made current; the double click on the same
        // cell must return that code.
        code = Captura->CdsTmp->FieldByName(QStringLiteral("COD_GPRO"))->AsString();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    });
    QVERIFY(Captura->MostrarCapturaPField(b));
    QVERIFY(AceptadoDobleClick);
    // The modal result alone would read as a cancel. AceptadoDobleClick is what tells the two
    // apart and makes the request return true.
    QCOMPARE(Captura->ModalResult(), int(mrCancel));
    QVERIFY(!code.isEmpty());
    QCOMPARE(b->Valores().Lines(), QStringList{code});
    QCOMPARE(t->FieldByName(QStringLiteral("COD_GPRO"))->AsString(), code);
}

void tst_ValueList::doubleClickOffTheCells_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("where");
    for (const QString& engine : Engines()) {
        QTest::addRow("%s: below the rows", qPrintable(engine)) << engine << "below";
        QTest::addRow("%s: on the row indicator", qPrintable(engine)) << engine << "indicator";
    }
}

// A double click on the grid off its cells accepts a row as well: in the empty area below
// the rows the current one (chosen before), on the row indicator the row pressed.
void tst_ValueList::doubleClickOffTheCells()
{
    QFETCH(QString, where);
    loadModule();
    TClientDataSet* t = target();
    t->Append();
    TBPField* b = button(kGroupSql, {QStringLiteral("COD_GPRO")}, {QStringLiteral("COD_GPRO")});
    b->SetDataSet(t);
    QString code;
    bool roomBelow = false;
    whenShown([&] {
        QTableView* view = Captura->DBGrid1->View();
        // Makes the third row current, so both cases start from a row that is neither the first
        // nor the one pressed on the indicator.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(2, 1)).center());
        if (where == QLatin1String("below")) {
            const QRect last = view->visualRect(view->model()->index(view->model()->rowCount() - 1, 0));
            const QPoint below(10, last.bottom() + 20);
            // The point lies 20 pixels under the last row. If the list filled the viewport it
            // would fall outside, and the click would not test the empty area.
            roomBelow = below.y() < view->viewport()->height();
            code = Captura->CdsTmp->FieldByName(QStringLiteral("COD_GPRO"))->AsString();
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, below);
        } else {
            QHeaderView* indicator = view->verticalHeader();
            // In this case the flag tells that the indicator is visible at all, the same kind of
            // precondition as room below the rows.
            roomBelow = indicator->isVisible();
            // The middle of the second row's section, in the coordinates of the header's viewport.
            const QPoint onRow1(indicator->width() / 2, indicator->sectionViewportPosition(1) + indicator->sectionSize(1) / 2);
            QTest::mouseDClick(indicator->viewport(), Qt::LeftButton, {}, onRow1);
            // Read after the double click, unlike in the other case, because pressing the
            // indicator is what moves the current row.
            code = Captura->CdsTmp->FieldByName(QStringLiteral("COD_GPRO"))->AsString();
        }
        // If the double click did not accept, the dialog is cancelled here, so the test fails at
        // the check below instead of waiting for the timer.
        if (Captura->Widget()->isVisible())
            clickCancelar();
    });
    QVERIFY(Captura->MostrarCapturaPField(b));
    QVERIFY(roomBelow);
    QVERIFY(AceptadoDobleClick);
    // The groups are listed as 1, 2, 3, so the third row gives "3" and the second, pressed on the
    // indicator, gives "2".
    QCOMPARE(code, where == QLatin1String("below") ? QStringLiteral("3") : QStringLiteral("2"));
    QCOMPARE(t->FieldByName(QStringLiteral("COD_GPRO"))->AsString(), code);
    QVERIFY(m_shown.isEmpty());
}

// The aliased name column arrives without a size; it is as wide as its longest name.
void tst_ValueList::nameColumnFitsItsTexts()
{
    loadModule();
    // The second sort key settles ties between names of equal length, so the same name is chosen
    // each time.
    const QString longest = m_db->Query(QStringLiteral(
        "SELECT NOM_MDEJ FROM NM_MDEJA WHERE COD_EMPR = 1 ORDER BY LENGTH(NOM_MDEJ) DESC, NOM_MDEJ")).value(0).toString();
    // Keeps the test meaningful: if all names were short, almost any column width would be enough.
    QVERIFY(longest.size() > 20);
    TBPField* b = button(kMotiveSql, {QStringLiteral("COD_MDEJ")}, {});
    b->Titulos() = TStringList(QStringList{"Código", "Nombre Motivo de Retiro"});
    int width = -1, needed = 0, displayWidth = 0;
    whenShown([&] {
        QTableView* view = Captura->DBGrid1->View();
        width = view->columnWidth(1);
        // The column is measured in pixels with the view's own font, while DisplayWidth below
        // counts characters.
        needed = view->fontMetrics().horizontalAdvance(longest);
        displayWidth = Captura->CdsTmp->Fields(1)->DisplayWidth();
        clickCancelar();
    });
    Captura->MostrarCapturaPField(b);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
    QVERIFY(displayWidth >= longest.size());
}

// The dialog keeps the design's size: it cannot be resized nor maximised.
void tst_ValueList::fixedFrame()
{
    loadModule();
    QSize shown, afterResize;
    Qt::WindowFlags flags;
    whenShown([&] {
        QWidget* window = Captura->Widget();
        shown = window->size();
        flags = window->windowFlags();
        // Tries to enlarge the window. Qt keeps a widget within its minimum and maximum size, so
        // with both equal the size read next must be unchanged.
        window->resize(900, 600);
        afterResize = window->size();
        clickCancelar();
    });
    Captura->MostrarCapturaPField(button(kMotiveSql, {QStringLiteral("COD_MDEJ")}, {}));
    QCOMPARE(shown, QSize(721, 409));
    QCOMPARE(afterResize, QSize(721, 409));
    QCOMPARE(Captura->Widget()->minimumSize(), Captura->Widget()->maximumSize());
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
}

void tst_ValueList::incrementalSearch_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QStringList>("sql");
    QTest::addColumn<int>("comboEntry");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("valor");       // edtValor before; "button:" presses SpeedButton1 with it
    QTest::addColumn<QString>("busqueda");    // edtBusqueda afterwards
    QTest::addColumn<QString>("valorAfter");
    QTest::addColumn<QString>("current");     // "FIELD=value" of the current row
    QTest::addColumn<QString>("ultima");      // UltimaBusqueda afterwards
    // "3" moves to group 3. The "x" is taken out of the box again and the row stays. Typing also
    // empties edtValor, which held "abc". UltimaBusqueda holds the box's text from before the last
    // key, here "3".
    AddEngineCaseRows("letter over a numeric column", [](QTestData& row) {
        row << kGroupSql << 0 << "3x" << "abc" << "3" << "" << "COD_GPRO=3" << "3";
    });
    // Motive 20 is "aBril de prueba"; "Abandono del cargo" (11) comes first in code order.
    AddEngineCaseRows("ab over a text column", [](QTestData& row) {
        // Both names begin with "ab" when case is ignored, so the first in the list is taken:
        // motive 11. Before the last key the box held "a".
        row << kMotiveSql << 1 << "ab" << "" << "ab" << "" << "COD_MDEJ=11" << "a";
    });
    // The third letter rules out "Abandono", so the search moves on from motive 11 to motive 20,
    // whatever the case of the typed or the stored letters.
    AddEngineCaseRows("abr over a text column", [](QTestData& row) {
        row << kMotiveSql << 1 << "ABR" << "" << "ABR" << "" << "COD_MDEJ=20" << "AB";
    });
    // "0" finds motive 01. Nothing begins with "0z", so the row stays there, but in a text column
    // the typed text is kept in the box.
    AddEngineCaseRows("no match leaves the row", [](QTestData& row) {
        row << kMotiveSql << 0 << "0z" << "" << "0z" << "" << "COD_MDEJ=01" << "0";
    });
    // 99999 is past the smallint column: from there on every key puts 9999 back.
    AddEngineCaseRows("number too large for the column", [](QTestData& row) {
        // A smallint ends at 32767, so 9999 still fits and the fifth 9 does not. No group begins
        // with these digits, so the first row stays current.
        row << kGroupSql << 0 << "99999999999999999999" << "abc" << "9999" << "" << "COD_GPRO=1" << "9999";
    });
    // After "0" is typed, the button looks for the value "07" and copies it into the search box.
    // UltimaBusqueda stays "0", as no further key was typed.
    AddEngineCaseRows("search by value", [](QTestData& row) {
        row << kMotiveSql << 0 << "0" << "button:07" << "07" << "07" << "COD_MDEJ=07" << "0";
    });
}

void tst_ValueList::incrementalSearch()
{
    QFETCH(QStringList, sql);
    QFETCH(int, comboEntry);
    QFETCH(QString, keys);
    QFETCH(QString, valor);
    QFETCH(QString, busqueda);
    QFETCH(QString, valorAfter);
    QFETCH(QString, current);
    QFETCH(QString, ultima);
    loadModule();
    // The group query has no COD_MDEJ, which does not matter here: the dialog is cancelled, and
    // variables are looked up in the query on accepting.
    TBPField* b = button(sql, {QStringLiteral("COD_MDEJ")}, {});
    QString shownBusqueda, shownValor, shownCurrent;
    whenShown([&] {
        Captura->CmbCampos->SetItemIndex(comboEntry);
        // Starts from the first row, so the cases without a match have a known row to stay on.
        Captura->CdsTmp->First();
        const bool byButton = valor.startsWith(QLatin1String("button:"));
        // Set before typing, so that the test can see the keys empty it.
        if (!byButton)
            Captura->edtValor->SetText(valor);
        QTest::keyClicks(Captura->edtBusqueda->LineEdit(), keys);
        if (byButton) {
            // Drops the seven characters of "button:", leaving "07" as the value to look for.
            Captura->edtValor->SetText(valor.mid(7));
            Captura->SpeedButton1->ToolButton()->click();
        }
        shownBusqueda = Captura->edtBusqueda->Text();
        shownValor = Captura->edtValor->Text();
        // "COD_GPRO=3" names both the field to read and the value it should have; the same form is
        // rebuilt from the current row for the comparison.
        const QString field = current.section(QLatin1Char('='), 0, 0);
        shownCurrent = field + QLatin1Char('=') + Captura->CdsTmp->FieldByName(field)->AsString();
        clickCancelar();
    });
    Captura->MostrarCapturaPField(b);
    QCOMPARE(shownBusqueda, busqueda);
    QCOMPARE(shownCurrent, current);
    // UltimaBusqueda is a global, not part of the dialog, so it can still be read after the dialog
    // has closed.
    QCOMPARE(UltimaBusqueda, ultima);
    if (!valor.startsWith(QLatin1String("button:")))
        QCOMPARE(shownValor, valorAfter);
    QVERIFY(m_shown.isEmpty());
    QVERIFY(m_boxes.isEmpty());
}

// The maintenance form's own group button writes the chosen group into a new row.
void tst_ValueList::maintenanceGroupButton()
{
    loadModule();
    TBPField* b = FrmNmLqmre->BPFCOD_GPRO;
    // Replaces the button's query with the fixed one for company 1 and keeps its variables,
    // destinations and dataset, which are what this test is about.
    b->SQL().Clear();
    for (const QString& line : kGroupSql)
        b->SQL().Add(line);
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    qry->Append();
    whenShown([&] {
        search(0, QStringLiteral("3"));
        clickAceptar();
    });
    QVERIFY(Captura->MostrarCapturaPField(b));
    // The dialog only fills the field. The new record is neither posted nor dropped and is left
    // for the user to complete.
    QCOMPARE(qry->State(), dsInsert);
    QCOMPARE(qry->FieldByName(QStringLiteral("COD_GPRO"))->AsInteger(), 3);
    QCOMPARE(b->Valores().Lines(), QStringList{"3"});
    QCOMPARE(b->LookUpValue(), QString());
    // Drops the new record, so the module is not unloaded with an unfinished insert.
    qry->Cancel();
    QVERIFY(m_boxes.isEmpty());
}

// Creates a QApplication, which the widgets need, and runs the tests. The .moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_ValueList)
#include "tst_valuelist.moc"
