// Modal windows whose parent goes while they run: a message box over a window that is
// freed, and a form shown modal that is freed itself. Each ends its loop and returns;
// nothing is deleted twice and nothing waits for a window that is gone.
#include "Dialogs.h"
#include "Forms.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

class tst_vcl_modal : public QObject {
    Q_OBJECT

private:
    // Runs `action` once a modal widget is up (or after a while when none shows).
    static void whenModal(std::function<void(QWidget*)> action)
    {
        auto* poll = new QTimer(qApp);
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(poll, &QTimer::timeout, qApp, [poll, started, action = std::move(action)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal && started->elapsed() < 5000)
                return;
            poll->deleteLater();
            poll->stop();
            action(modal);
        });
        poll->start(10);
    }

private slots:
    void messageBoxOverAWindowThatGoes()
    {
        auto* owner = new TForm(Application);
        owner->SetBounds(0, 0, 300, 200);
        owner->Show();
        QVERIFY(QTest::qWaitForWindowExposed(owner->Widget()));
        QApplication::setActiveWindow(owner->Widget());
        QCOMPARE(QApplication::activeWindow(), owner->Widget());

        QPointer<QWidget> box;
        whenModal([&](QWidget* modal) {
            box = qobject_cast<QMessageBox*>(modal);
            if (box)
                QCOMPARE(box->parentWidget(), owner->Widget());
            owner->Free();   // the box goes with it
        });
        // Neither button was pressed: the box answers as when it is closed.
        QCOMPARE(MessageDlg(QStringLiteral("¿Guardar los cambios?"), mtConfirmation, mbOKCancel), int(mrCancel));
        QVERIFY(!box);
    }

    void formFreedWhileShownModal()
    {
        auto* form = new TForm(Application);
        form->SetBounds(0, 0, 300, 200);
        QPointer<TForm> watched(form);
        whenModal([&](QWidget*) { form->Free(); });
        QCOMPARE(form->ShowModal(), int(mrCancel));
        QVERIFY(!watched);
    }
};

QTEST_MAIN(tst_vcl_modal)
#include "tst_vcl_modal.moc"
