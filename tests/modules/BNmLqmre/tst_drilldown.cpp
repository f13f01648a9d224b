// The drill-down from the maintenance form's labels into the sibling programs, on every
// engine: a press on a label asks the shell to open the program at the location the
// server answered, on the key of the current row; without a shell that can, the person
// reads why.
#include "CNmLqmre.h"
#include "DNmLqmre.h"
#include "Fields.h"
#include "SClientDataSet.h"
#include "ShellServices.h"
#include "StdCtrls.h"
#include "TBInfoAyuda.h"
#include "TBsCmbCodigo.h"
#include "ModuleTests.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QTest>

using namespace TestDatabases;

namespace {

// As the person presses the label.
void press(TLabel* label)
{
    QTest::mousePress(label->Widget(), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseRelease(label->Widget(), Qt::LeftButton, {}, QPoint(4, 4));
}

} // namespace

class tst_DrillDown : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void withoutAShell_data() { AddEngineRows(); }
    void withoutAShell();
    void theShellOpens_data() { AddEngineRows(); }
    void theShellOpens();

private:
    void loadModule();

    std::unique_ptr<TTestDatabase> m_db;
    QStringList m_shown;
};

void tst_DrillDown::init()
{
    m_shown.clear();
    ModuleTests::CollectShownErrors(m_shown);
}

void tst_DrillDown::cleanup()
{
    SetShellProgramOpener({});
    TBInfoAyuda::SetProgramOpener({});
    DescargarModulo();
    m_db.reset();
    Application->OnException = nullptr;
}

void tst_DrillDown::loadModule()
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    ModuleTests::LoadModuleOn(*m_db);
    FrmNmLqmre->Show();
}

// Loaded by a test harness, no shell opens anything: each label says which program is
// missing, by its name and the label's caption.
void tst_DrillDown::withoutAShell()
{
    loadModule();
    press(FrmNmLqmre->LblCodMdej);
    press(FrmNmLqmre->LblCodGpro);
    QCOMPARE(m_shown, (QStringList{"El programa BNmMdeja (Motivos de Retiro) no está instalado en este equipo.",
                                   "El programa BNmGprot (Grupo Prototipos) no está instalado en este equipo."}));

    // A shell that lacks the program says so the same way; its own reasons are its own.
    SetShellProgramOpener([](const TShellProgramRequest& request, QString* error) {
        if (request.Program == QLatin1String("BNmGprot"))
            *error = QStringLiteral("No se pudo abrir el programa BNmGprot: sin permiso");
        return false;
    });
    m_shown.clear();
    press(FrmNmLqmre->LblCodMdej);
    press(FrmNmLqmre->LblCodGpro);
    QCOMPARE(m_shown, (QStringList{"El programa BNmMdeja (Motivos de Retiro) no está instalado en este equipo.",
                                   "No se pudo abrir el programa BNmGprot: sin permiso"}));
}

// The shell's opener receives the program, the location the server answered and the key
// of the current row, in the current company.
void tst_DrillDown::theShellOpens()
{
    loadModule();
    QList<TShellProgramRequest> asked;
    SetShellProgramOpener([&asked](const TShellProgramRequest& request, QString*) {
        asked << request;
        return true;
    });
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QVERIFY(qry->Locate(QStringLiteral("COD_MDEJ"), QStringLiteral("05"), {}));
    press(FrmNmLqmre->LblCodMdej);
    press(FrmNmLqmre->LblCodGpro);
    QCOMPARE(m_shown, QStringList());
    QCOMPARE(asked.size(), 2);
    const QString motiveLocation =
        m_db->Query(QStringLiteral("SELECT UBI_PROG FROM GN_PROGR WHERE NOM_PROG = 'BNmMdeja'")).value(0).toString();
    QCOMPARE(asked[0].Program, QStringLiteral("BNmMdeja"));
    QCOMPARE(asked[0].Title, QStringLiteral("Motivos de Retiro"));
    QCOMPARE(asked[0].Location, motiveLocation);
    QCOMPARE(asked[0].Key, QStringLiteral("cod_mdej"));
    QCOMPARE(asked[0].Value, QStringLiteral("05"));
    QCOMPARE(asked[0].Company, QStringLiteral("1"));
    QCOMPARE(asked[1].Program, QStringLiteral("BNmGprot"));
    QCOMPARE(asked[1].Key, QStringLiteral("cod_gpro"));
    QCOMPARE(asked[1].Value, DtmNmLqmre->QryNmLqmreCOD_GPRO->AsString());
    QVERIFY(!asked[1].Value.isEmpty());

    // A location may be the library's path: the program is still the library's name.
    m_db->Query(QStringLiteral("UPDATE GN_PROGR SET UBI_PROG = '/opt/borvan/lib/libBNmMdeja.so' WHERE NOM_PROG = 'BNmMdeja'"));
    TBsCmbCodigo* combo = FrmNmLqmre->cmbEmpresa;
    combo->SetItemIndex(combo->Codigos().IndexOf(QStringLiteral("2")));
    SERVER_CALL(combo->OnChange(combo));
    press(FrmNmLqmre->LblCodMdej);
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked[2].Program, QStringLiteral("BNmMdeja"));
    QCOMPARE(asked[2].Location, QStringLiteral("/opt/borvan/lib/libBNmMdeja.so"));

    // The component's own opener, set by a test, comes before the shell's.
    TBInfoAyuda::SetProgramOpener([](const TShellProgramRequest&, QString*) { return true; });
    press(FrmNmLqmre->LblCodMdej);
    QCOMPARE(asked.size(), 3);
}

QTEST_MAIN(tst_DrillDown)
#include "tst_drilldown.moc"
