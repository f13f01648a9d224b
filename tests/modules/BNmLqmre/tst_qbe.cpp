// Query by example on the maintenance form, as a person uses it: the module loaded as the
// shell loads it, the form's query button pressed, the criteria typed into the entry and
// accepted with Enter, on every engine. The rows stay those of the current company; an
// entry accepted empty lists them all again; a refused value or a failing query leaves
// the rows where they were; whatever is typed reaches the server as a bound value.
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Dialogs.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "SDCOMConnection.h"
#include "TBSDBQbe.h"
#include "TBsCmbCodigo.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace TestDatabases;

namespace {

QDialog* criteriaEntry()
{
    return FrmNmLqmre->DBQbe1->CriteriaDialog();
}

QTableWidget* criteriaTable()
{
    return criteriaEntry()->findChild<QTableWidget*>(QStringLiteral("QbeCampos"));
}

// Where the keyboard is: the cell's editor while one is open, else the table.
QWidget* keyboard()
{
    QWidget* focus = QApplication::focusWidget();
    return focus && criteriaEntry()->isAncestorOf(focus) ? focus : criteriaTable();
}

// Moves with the arrow keys to the value of the field and types the text there.
void typeCriterion(const QString& fieldName, const QString& text)
{
    QTableWidget* table = criteriaTable();
    int target = -1;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->data(Qt::UserRole).toString().compare(fieldName, Qt::CaseInsensitive) == 0)
            target = row;
    QVERIFY2(target >= 0, qPrintable(fieldName));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Right);
    for (int row = 0; row < target; ++row)
        QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentRow(), target);
    for (const QChar c : text)
        QTest::keyClicks(keyboard(), QString(c));
}

QString allValues()
{
    QString values;
    for (int row = 0; row < criteriaTable()->rowCount(); ++row)
        values += criteriaTable()->item(row, 1)->text();
    return values;
}

// Alt+L, as the person presses Limpiar; the button clicks a moment later.
void pressLimpiar()
{
    QTest::keyClick(keyboard(), Qt::Key_L, Qt::AltModifier);
    QTRY_COMPARE(allValues(), QString());
    QCOMPARE(keyboard(), criteriaTable());
}

int rowsOf(const QString& where, const QVariantList& values, const TTestDatabase& db)
{
    return db.Query(QStringLiteral("SELECT COUNT(*) FROM NM_LQMRE WHERE ") + where, values).value(0).toInt();
}

} // namespace

class tst_Qbe : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void narrowClearAndChangeCompany_data() { AddEngineRows(); }
    void narrowClearAndChangeCompany();
    void entryIsSpanish_data() { AddEngineRows(); }
    void entryIsSpanish();
    void refusedValueKeepsTheRows_data() { AddEngineRows(); }
    void refusedValueKeepsTheRows();
    void failingQueryKeepsTheRows_data() { AddEngineRows(); }
    void failingQueryKeepsTheRows();
    void qbeBindsValues_data();
    void qbeBindsValues();

private:
    void loadModule();
    void pressQueryButton();
    // Every row of the main dataset, checked to belong to the company; their motives.
    QStringList motives(int company);

    std::unique_ptr<TTestDatabase> m_db;
    QStringList m_shown;
    TMessageDlgHandler m_oldHandler;
};

void tst_Qbe::init()
{
    m_shown.clear();
    ModuleTests::CollectShownErrors(m_shown);
    m_oldHandler = SetMessageDlgHandler([](const QString&, TMsgDlgType, TMsgDlgButtons) { return int(mrOk); });
    ModuleTests::CloseModalsAfter(20000);
}

void tst_Qbe::cleanup()
{
    DescargarModulo();
    m_db.reset();
    Application->OnException = nullptr;
    SetMessageDlgHandler(m_oldHandler);
}

void tst_Qbe::loadModule()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    ModuleTests::LoadModuleOn(*m_db);
    FrmNmLqmre->Show();
}

// As the person presses the form's query button; the entry is driven by whenShown.
void tst_Qbe::pressQueryButton()
{
    QTest::mouseClick(FrmNmLqmre->DBQbe1->ToolButton(), Qt::LeftButton);
}

QStringList tst_Qbe::motives(int company)
{
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QStringList codes;
    if (!qry->Active())
        return {QStringLiteral("<closed>")};
    // Read by count, whatever an earlier walk to the end left in Eof.
    qry->First();
    for (int row = 0; row < qry->RecordCount(); ++row, qry->Next()) {
        if (DtmNmLqmre->QryNmLqmreCOD_EMPR->AsInteger() != company)
            return {QStringLiteral("<row of company %1>").arg(DtmNmLqmre->QryNmLqmreCOD_EMPR->AsInteger())};
        codes << DtmNmLqmre->QryNmLqmreCOD_MDEJ->AsString();
    }
    codes.sort();
    return codes;
}

void tst_Qbe::narrowClearAndChangeCompany()
{
    loadModule();
    QCOMPARE(motives(1).size(), rowsOf(QStringLiteral("COD_EMPR = 1"), {}, *m_db));

    // "n" finds the settlements of type N, in either case.
    ModuleTests::WhenShown([] {
        typeCriterion(QStringLiteral("TIP_LIQU"), QStringLiteral("n"));
        QTest::keyClick(keyboard(), Qt::Key_Return);
    });
    pressQueryButton();
    QCOMPARE(m_shown, QStringList());
    QVERIFY(!criteriaEntry());
    QCOMPARE(motives(1), (QStringList{"01", "02"}));

    // The criteria stay when the company changes: its rows of type N.
    ModuleTests::SelectCompany(2);
    QCOMPARE(motives(2), QStringList{"06"});
    ModuleTests::SelectCompany(1);
    QCOMPARE(motives(1), (QStringList{"01", "02"}));

    // The entry starts with the last criteria; Limpiar empties them, and accepting the
    // empty entry lists every row of the company again.
    QString shownAgain;
    ModuleTests::WhenShown([&shownAgain] {
        shownAgain = allValues();
        pressLimpiar();
        QTest::keyClick(keyboard(), Qt::Key_Return);
    });
    pressQueryButton();
    QCOMPARE(shownAgain, QStringLiteral("n"));
    QCOMPARE(m_shown, QStringList());
    QCOMPARE(motives(1), (QStringList{"01", "02", "05"}));
    ModuleTests::SelectCompany(3);
    QCOMPARE(motives(3).size(), rowsOf(QStringLiteral("COD_EMPR = 3"), {}, *m_db));

    // Two criteria together, one of them a number; Esc leaves the rows alone.
    ModuleTests::WhenShown([] {
        typeCriterion(QStringLiteral("COD_GPRO"), QStringLiteral("1"));
        typeCriterion(QStringLiteral("COD_MDEJ"), QStringLiteral("0"));
        QTest::keyClick(keyboard(), Qt::Key_Return);
    });
    pressQueryButton();
    QCOMPARE(motives(3), QStringList{"04"});
    ModuleTests::WhenShown([] {
        typeCriterion(QStringLiteral("COD_MDEJ"), QStringLiteral("9"));
        QTest::keyClick(keyboard(), Qt::Key_Escape);   // the typed text
        QTest::keyClick(keyboard(), Qt::Key_Escape);   // the entry
    });
    pressQueryButton();
    QVERIFY(!criteriaEntry());
    QCOMPARE(motives(3), QStringList{"04"});
    QCOMPARE(m_shown, QStringList());
}

// Title, headings, buttons and the hint speak Spanish; the excluded field is not offered.
void tst_Qbe::entryIsSpanish()
{
    loadModule();
    QString title, hint;
    QStringList headings, buttons, offered;
    ModuleTests::WhenShown([&] {
        QDialog* entry = criteriaEntry();
        title = entry->windowTitle();
        hint = entry->findChild<QLabel*>(QStringLiteral("QbeAyuda"))->text();
        QTableWidget* table = criteriaTable();
        headings << table->horizontalHeaderItem(0)->text() << table->horizontalHeaderItem(1)->text();
        for (const char* name : {"QbeAceptar", "QbeCancelar", "QbeLimpiar"})
            buttons << entry->findChild<QPushButton*>(QString::fromLatin1(name))->text().remove(QLatin1Char('&'));
        for (int row = 0; row < table->rowCount(); ++row)
            offered << table->item(row, 0)->data(Qt::UserRole).toString();
        QTest::keyClick(keyboard(), Qt::Key_Escape);
    });
    pressQueryButton();
    QCOMPARE(title, QStringLiteral("Consulta por ejemplo"));
    QCOMPARE(headings, (QStringList{"Campo", "Valor"}));
    QCOMPARE(buttons, (QStringList{"Aceptar", "Cancelar", "Limpiar"}));
    QVERIFY(hint.startsWith(QStringLiteral("Escriba el valor buscado")));
    QVERIFY(offered.contains(QStringLiteral("TIP_LIQU")));
    QVERIFY(!offered.contains(QStringLiteral("OTR_INDE"), Qt::CaseInsensitive));
    QVERIFY(DtmNmLqmre->QryNmLqmre->Active());
}

// A group code that is no number is reported while the entry stays open with the cell to
// correct; the rows do not change.
void tst_Qbe::refusedValueKeepsTheRows()
{
    loadModule();
    const QStringList before = motives(1);
    bool stayed = false;
    int rowToCorrect = -1, groupRow = -2;
    ModuleTests::WhenShown([&] {
        typeCriterion(QStringLiteral("COD_GPRO"), QStringLiteral("x1"));
        groupRow = criteriaTable()->currentRow();
        QTest::keyClick(criteriaTable(), Qt::Key_Up);
        QTest::keyClick(keyboard(), Qt::Key_Return);
        stayed = criteriaEntry()->isVisible();
        rowToCorrect = criteriaTable()->currentRow();
        QTest::keyClick(keyboard(), Qt::Key_Escape);
    });
    pressQueryButton();
    QVERIFY(stayed);
    QCOMPARE(rowToCorrect, groupRow);
    QCOMPARE(m_shown.size(), 1);
    QVERIFY2(m_shown.first().contains(QStringLiteral("x1")) && m_shown.first().contains(QStringLiteral("Grupo Prototipos")),
             qPrintable(m_shown.first()));
    QVERIFY(DtmNmLqmre->QryNmLqmre->Active());
    QCOMPARE(motives(1), before);
}

// A query the server refuses leaves the dataset open on its previous query and rows, and
// later queries and company changes work.
void tst_Qbe::failingQueryKeepsTheRows()
{
    loadModule();
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    ModuleTests::WhenShown([] {
        typeCriterion(QStringLiteral("TIP_LIQU"), QStringLiteral("J"));
        QTest::keyClick(keyboard(), Qt::Key_Return);
    });
    pressQueryButton();
    QCOMPARE(motives(1), QStringList{"05"});
    const QString commandText = qry->CommandText();

    QString error;
    try {
        FrmNmLqmre->DBQbe1->Kquery(QStringLiteral(" WHERE NO_EXISTE = 1"));
    } catch (const Exception& e) {
        error = e.Message();
    }
    QVERIFY(!error.isEmpty());
    QVERIFY(qry->Active());
    QCOMPARE(qry->CommandText(), commandText);
    QCOMPARE(motives(1), QStringList{"05"});

    ModuleTests::SelectCompany(2);
    QCOMPARE(motives(2), QStringList());
    ModuleTests::WhenShown([] {
        pressLimpiar();
        QTest::keyClick(keyboard(), Qt::Key_Return);
    });
    pressQueryButton();
    QCOMPARE(motives(2), (QStringList{"02", "06"}));
    QCOMPARE(m_shown, QStringList());
}

void tst_Qbe::qbeBindsValues_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");         // -1: the value is refused
    AddEngineCaseRows("quote closing the text", [](QTestData& r) { r << "DtfNomMdej" << "x' OR '1'='1" << 0; });
    AddEngineCaseRows("a second statement", [](QTestData& r) { r << "DtfNomMdej" << "'; DELETE FROM NM_MDEJA; --" << 0; });
    AddEngineCaseRows("a typed wildcard is a character", [](QTestData& r) { r << "DtfNomMdej" << "%" << 0; });
    AddEngineCaseRows("prefix in any case", [](QTestData& r) { r << "DtfNomMdej" << "dESPIDO" << 2; });
    AddEngineCaseRows("number", [](QTestData& r) { r << "COD_EMPR" << "1" << 12; });
    AddEngineCaseRows("SQL typed as a number", [](QTestData& r) { r << "COD_EMPR" << "1 OR 1=1" << -1; });
}

// Whatever the person types into the criteria entry goes to the server as a bound value:
// text with quotes or statements finds nothing and changes nothing.
void tst_Qbe::qbeBindsValues()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, rows);
    loadModule();
    m_db->Query(QStringLiteral("INSERT INTO NM_MDEJA (COD_EMPR, COD_MDEJ, NOM_MDEJ) VALUES (1, '20', 'aBril de prueba')"));
    const int motives = m_db->Query(QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA")).value(0).toInt();
    SClientDataSet ds;
    ds.SetRemoteServer(FrmNmLqmre->DCOMCnction);
    ds.SetProviderName(QStringLiteral("DtsPTemporal"));
    ds.SetCommandText(QStringLiteral("SELECT COD_EMPR, COD_MDEJ, NOM_MDEJ AS DtfNomMdej FROM NM_MDEJA WHERE COD_EMPR = 1"));
    TBSDBQbe qbe;
    qbe.SetSQLUpperCase(true);
    qbe.SetExcluirCampos({QStringLiteral("cod_mdej")});
    qbe.SetDataset(&ds);
    qbe.Inicializar(false);
    qbe.Kquery(QStringLiteral(" AND 1=0"));
    QCOMPARE(ds.RecordCount(), 0);
    qbe.Kquery(QString());
    QCOMPARE(ds.RecordCount(), 12);

    QStringList offered;
    bool entryStayed = false;
    ModuleTests::WhenShown([&] {
        QDialog* entry = qbe.CriteriaDialog();
        QVERIFY(entry);
        auto* table = entry->findChild<QTableWidget*>();
        for (int row = 0; row < table->rowCount(); ++row) {
            offered << table->item(row, 0)->data(Qt::UserRole).toString().toUpper();
            if (offered.last() == field.toUpper())
                table->item(row, 1)->setText(text);
        }
        entry->findChild<QPushButton*>(QStringLiteral("QbeAceptar"))->click();
        // A refused value keeps the entry open, to be corrected.
        entryStayed = entry->isVisible();
        if (entryStayed)
            entry->findChild<QPushButton*>(QStringLiteral("QbeCancelar"))->click();
    });
    SERVER_CALL(qbe.Click());
    QCOMPARE(offered, (QStringList{"COD_EMPR", "DTFNOMMDEJ"}));
    if (rows < 0) {
        QVERIFY2(entryStayed && m_shown.size() == 1, "the value was not refused");
        QVERIFY(m_shown.first().contains(text));
        QVERIFY(ds.Active());
        QCOMPARE(ds.RecordCount(), 12);
    } else {
        QVERIFY(!entryStayed);
        QCOMPARE(m_shown, QStringList());
        QVERIFY(ds.Active());
        QCOMPARE(ds.RecordCount(), rows);
        QVERIFY(ds.CommandText().contains(QLatin1String(":QBE_1")));
        // "%" and "1" occur in the command text anyway; longer texts must not.
        if (text.size() > 2)
            QVERIFY(!ds.CommandText().contains(text));
    }
    QCOMPARE(m_db->Query(QStringLiteral("SELECT COUNT(*) FROM NM_MDEJA")).value(0).toInt(), motives);
}

QTEST_MAIN(tst_Qbe)
#include "tst_qbe.moc"
