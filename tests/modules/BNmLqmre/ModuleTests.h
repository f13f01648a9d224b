#pragma once
// What the module's tests do alike: load the module on a test database as the shell does,
// and pick a company as the person does.
#include "CNmLqmre.h"
#include "TBsCmbCodigo.h"
#include "TestDatabases.h"
#include "UNmLqmre.h"

#include <QApplication>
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

} // namespace ModuleTests
