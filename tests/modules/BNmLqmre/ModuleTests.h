#pragma once
// What the module's tests do alike: load the module on a test database as the shell does,
// and pick a company as the person does.
#include "CNmLqmre.h"
#include "TBsCmbCodigo.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>

namespace ModuleTests {

// Loads the module with the database's login, company 1; returns the hosted window.
inline HWND LoadModuleOn(const TestDatabases::TTestDatabase& db)
{
    const TServerLogin login = db.Login();
    return SERVER_CALL(CargarModulo({login.Protocol, login.Alias, login.Server, login.User, login.Password,
                                     QStringLiteral("1"), QString(), QStringLiteral("1.0;2026-12-22")}));
}

// As the person picks a company in the selector.
inline void SelectCompany(int code)
{
    TBsCmbCodigo* combo = FrmNmLqmre->cmbEmpresa;
    const int index = combo->Codigos().IndexOf(QString::number(code));
    QVERIFY(index >= 0);
    combo->SetItemIndex(index);
    SERVER_CALL(combo->OnChange(combo));
    QCOMPARE(Application->Tag(), code);
}

// Runs action once the next modal window is shown and has the keyboard.
inline void WhenShown(std::function<void()> action)
{
    QTimer::singleShot(0, qApp, [action = std::move(action)] {
        if (QWidget* modal = QApplication::activeModalWidget())
            QVERIFY(QTest::qWaitForWindowActive(modal));
        action();
    });
}

// Keeps the message of every error the application would report, in shown; with
// skipAborts, a silent stop (EAbort) is left out.
inline void CollectShownErrors(QStringList& shown, bool skipAborts = false)
{
    Application->OnException = [&shown, skipAborts](TObject*, const std::exception& e) {
        if (skipAborts && dynamic_cast<const EAbort*>(&e))
            return;
        const auto* error = dynamic_cast<const Exception*>(&e);
        shown << (error ? error->Message() : QString::fromUtf8(e.what()));
    };
}

// A test that fails inside a callback must not leave a modal window waiting forever:
// after ms, every modal window still open is closed. Each call starts the watch again, so
// an earlier test's watch never closes a later test's window.
inline void CloseModalsAfter(int ms)
{
    static QTimer* watch = [] {
        auto* timer = new QTimer(qApp);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [] {
            while (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        return timer;
    }();
    watch->start(ms);
}

} // namespace ModuleTests
