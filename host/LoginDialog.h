#pragma once
// Asks for the user and the password when the command line and the environment do not
// give them.
#include <QDialog>

class QLineEdit;
class QPushButton;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoginDialog(const QString& user, QWidget* parent = nullptr);

    QString user() const;
    QString password() const;

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
    QPushButton* m_accept;
};
