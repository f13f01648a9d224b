// The maintenance screen for users restricted to some companies, hosted as the shell hosts
// it and driven by keys: a reader sees the form read-only, an editor asked to open a
// company it may not see opens the first one allowed and says so. On PostgreSQL, in
// process and (run again with BORVAN_TEST_REMOTE) through the service.
#include "CNmLqmre.h"
#include "DBCtrls.h"
#include "DNmLqmre.h"
#include "Menus.h"
#include "ModuleTests.h"
#include "SClientDataSet.h"
#include "StdCtrls.h"
#include "TBNavegador.h"
#include "TBsCmbCodigo.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"
#include "UserStore.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>

using namespace TestDatabases;

class tst_ScreenRights : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readerSeesTheFormReadOnly_data() { addEngines(); }
    void readerSeesTheFormReadOnly();
    void companyNotAllowedFallsBack_data() { addEngines(); }
    void companyNotAllowedFallsBack();

private:
    static void addEngines()
    {
        QTest::addColumn<QString>("engine");
        for (const QString& engine : Engines())
            if (engine != QLatin1String("sqlite"))
                QTest::newRow(qPrintable(engine)) << engine;
        if (Engines() == QStringList{QStringLiteral("sqlite")})
            QSKIP("PostgreSQL is not configured");
    }
    // Loads the module for a user of the role and grants, on the company asked for, and
    // hosts its window.
    void loadAs(const QString& role, const QList<QPair<int, TAccess>>& grants, const QString& company);
    bool enabled(const char* menuItem) const
    {
        return FrmNmLqmre->Find<TMenuItem>(QLatin1String(menuItem))->Action()->isEnabled();
    }

    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<QMainWindow> m_host;
    QStringList m_errors;
};

void tst_ScreenRights::init()
{
    m_errors.clear();
    ModuleTests::CollectShownErrors(m_errors, true);
}

void tst_ScreenRights::cleanup()
{
    if (m_host && m_host->centralWidget())
        m_host->takeCentralWidget();
    DescargarModulo();
    m_host.reset();
    m_db.reset();
    Application->OnException = nullptr;
}

void tst_ScreenRights::loadAs(const QString& role, const QList<QPair<int, TAccess>>& grants, const QString& company)
{
    QFETCH(QString, engine);
    m_db = std::make_unique<TTestDatabase>(engine);
    const QString password = RandomPassword();
    {
        TServerDatabase database(m_db->Settings());
        TUserStore users(database);
        users.CreateUser(QStringLiteral("LIMITADO"), password, role);
        for (const auto& [code, access] : grants)
            users.SetAccess(QStringLiteral("LIMITADO"), code, access, QStringLiteral("PRUEBA"));
    }
    const TServerLogin login = m_db->Login(QStringLiteral("LIMITADO"), password);
    const HWND handle = SERVER_CALL(CargarModulo({login.Protocol, login.Alias, login.Server, login.User, login.Password,
                                                  company, QString(), QStringLiteral("1.0;2026-12-22")}));
    QWidget* form = QWidget::find(WId(handle));
    QVERIFY(form);
    m_host = std::make_unique<QMainWindow>();
    m_host->setCentralWidget(form);
    form->show();
    m_host->resize(form->size());
    m_host->show();
    QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
}

// A reader of company 2: the selector offers company 2 alone; the navigator's insert, edit
// and delete, the record commands, the import, the copy and the restore are disabled; the
// edits are read-only, and Insert and F2 change nothing.
void tst_ScreenRights::readerSeesTheFormReadOnly()
{
    loadAs(QStringLiteral("L"), {{2, TAccess::Write}}, QStringLiteral("2"));
    TFrmNmLqmre* f = FrmNmLqmre;
    QCOMPARE(f->cmbEmpresa->Codigos().Lines(), QStringList{QStringLiteral("2")});
    QCOMPARE(Application->Tag(), 2);
    SClientDataSet* qry = DtmNmLqmre->QryNmLqmre;
    QVERIFY(qry->RecordCount() > 0);
    QVERIFY(!f->CompanyWritable());
    auto* navigator = f->Find<TBNavegador>(QStringLiteral("BNvgdrFrm"));
    QVERIFY(navigator);
    for (TDBNavigator::TNavigateBtn button :
         {TDBNavigator::nbInsert, TDBNavigator::nbEdit, TDBNavigator::nbDelete, TDBNavigator::nbPost})
        QVERIFY2(!navigator->Button(button)->isEnabled(), qPrintable(QString::number(int(button))));
    QVERIFY(navigator->Button(TDBNavigator::nbNext)->isEnabled());
    for (const char* item : {"Nuevo1", "Modificar1", "Eliminar1", "ImportarParametros1", "CopiarParametros1", "RestaurarParametros1"})
        QVERIFY2(!enabled(item), item);
    QVERIFY(enabled("Vigentes1"));
    f->DBEdtCodMdej->SetFocus();
    QTRY_VERIFY(f->DBEdtCodMdej->Focused());
    QVERIFY(f->DBEdtCodMdej->LineEdit()->isReadOnly());
    for (Qt::Key key : {Qt::Key_Insert, Qt::Key_F2, Qt::Key_Space})
        QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(qry->State(), dsBrowse);
    QCOMPARE(qry->ChangeCount(), 0);
    // Whatever reaches the dataset is refused with the reason, not saved.
    QString refusal;
    try {
        qry->Insert();
    } catch (const EDatabaseError& e) {
        refusal = e.Message();
    }
    QCOMPARE(refusal, QStringLiteral("Solo puede consultar los datos de la empresa 2."));
    QCOMPARE(qry->State(), dsBrowse);
}

// An editor of company 1 asked to open company 2: company 1 opens, writable, and the
// status line says why.
void tst_ScreenRights::companyNotAllowedFallsBack()
{
    loadAs(QStringLiteral("E"), {{1, TAccess::Write}}, QStringLiteral("2"));
    TFrmNmLqmre* f = FrmNmLqmre;
    QCOMPARE(Application->Tag(), 1);
    QCOMPARE(f->cmbEmpresa->Codigos().Lines(), QStringList{QStringLiteral("1")});
    QCOMPARE(f->StatusMessage(), QStringLiteral("No tiene acceso a la empresa 2: se muestra la empresa 1."));
    QVERIFY(f->CompanyWritable());
    QVERIFY(enabled("Nuevo1"));
    QVERIFY(enabled("ImportarParametros1"));
    QVERIFY(m_errors.isEmpty());
}

QTEST_MAIN(tst_ScreenRights)
#include "tst_screen_rights.moc"
