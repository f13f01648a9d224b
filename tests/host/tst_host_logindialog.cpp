/*
 * Builds a LoginDialog for each case, types into its fields and checks the outcome through the
 * buttons and the user() and password() getters. Each test makes its own dialog, so no typed text
 * carries over. Fields are found by the object names "user" and "password" and buttons by their
 * Spanish captions, so changing either in the dialog breaks these tests.
 */
#include "LoginDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class tst_HostLoginDialog : public QObject {
    Q_OBJECT
private slots:
    void acceptNeedsAUser_data();
    void acceptNeedsAUser();
    void passwordIsNotEchoed();
    void cancelRejects();
};

// Compares the whole caption, so "&Aceptar" would not match "Aceptar"; null when no button has
// that text, which callers check before use.
static QPushButton* button(LoginDialog& dialog, const QString& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void tst_HostLoginDialog::acceptNeedsAUser_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("user");
    QTest::newRow("user given") << "ana" << "" << true << "ana";
    QTest::newRow("user typed") << "" << "luis" << true << "luis";
    QTest::newRow("no user") << "" << "" << false << "";
    // Three blanks reach the field, yet user() must be empty and Aceptar disabled.
    QTest::newRow("only blanks typed") << "" << "   " << false << "";
}

void tst_HostLoginDialog::acceptNeedsAUser()
{
    QFETCH(QString, given);
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    QFETCH(QString, user);
    LoginDialog dialog(given);
    QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("user")), typed);
    QPushButton* accept = button(dialog, QStringLiteral("Aceptar"));
    QVERIFY(accept);
    QCOMPARE(accept->isEnabled(), enabled);
    QCOMPARE(dialog.user(), user);
}

void tst_HostLoginDialog::passwordIsNotEchoed()
{
    LoginDialog dialog(QStringLiteral("ana"));
    auto* password = dialog.findChild<QLineEdit*>(QStringLiteral("password"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    // The blank inside must come back from password() unchanged.
    QTest::keyClicks(password, QStringLiteral("s3creto x"));
    QCOMPARE(dialog.password(), QStringLiteral("s3creto x"));
}

void tst_HostLoginDialog::cancelRejects()
{
    LoginDialog dialog(QStringLiteral("ana"));
    dialog.show();
    QPushButton* cancel = button(dialog, QStringLiteral("Cancelar"));
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

QTEST_MAIN(tst_HostLoginDialog)
#include "tst_host_logindialog.moc"
