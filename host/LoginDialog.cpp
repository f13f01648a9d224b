/*
 * Builds a two-field form whose accept button follows the user field, re-evaluated on each text
 * change. The accessors read the widgets directly, so both values must be fetched while the dialog
 * still exists.
 */
#include "LoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

LoginDialog::LoginDialog(const QString& user, QWidget* parent)
    : QDialog(parent), m_user(new QLineEdit(user, this)), m_password(new QLineEdit(this))
{
    setWindowTitle(QStringLiteral("Iniciar sesión"));
    m_user->setObjectName(QStringLiteral("user"));
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_accept = buttons->button(QDialogButtonBox::Ok);
    m_accept->setText(QStringLiteral("Aceptar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Nobody logs in without a name; an empty password is the server's to refuse.
    const auto updateAccept = [this] { m_accept->setEnabled(!m_user->text().trimmed().isEmpty()); };
    connect(m_user, &QLineEdit::textChanged, this, updateAccept);
    // The connection reports later changes only, so this call sets the first state: disabled for
    // an empty or blank user, enabled for a prefilled one.
    updateAccept();

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Usuario"), m_user);
    form->addRow(QStringLiteral("Contraseña"), m_password);
    form->addRow(buttons);
    (user.isEmpty() ? m_user : m_password)->setFocus();
}

QString LoginDialog::user() const
{
    // Trimmed like the button's test, so " ana " is returned as "ana".
    return m_user->text().trimmed();
}

QString LoginDialog::password() const
{
    // Returned exactly as typed, since spaces can belong to a password.
    return m_password->text();
}
