#include "UserStore.h"

#include "ServerDatabase.h"

#include <QSqlError>
#include <sodium.h>

namespace {

void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw EServerError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica."));
}

// Holds the UTF-8 bytes of a password and wipes them when it goes.
class TSecretBytes {
public:
    explicit TSecretBytes(const QString& text) : m_bytes(text.toUtf8()) {}
    ~TSecretBytes() { sodium_memzero(m_bytes.data(), size_t(m_bytes.size())); }
    const char* data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

QString hashPassword(const QString& password)
{
    initSodium();
    if (password.isEmpty())
        throw EServerError(QStringLiteral("La contraseña no puede estar vacía."));
    TSecretBytes secret(password);
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw EServerError(QStringLiteral("No hay memoria suficiente para proteger la contraseña."));
    return QString::fromLatin1(hash);
}

// A hash of no one's password, checked when the user is unknown so that an unknown user
// takes as long to refuse as a wrong password.
const QByteArray& decoyHash()
{
    static const QByteArray hash = [] {
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        const QString text = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex());
        return hashPassword(text).toLatin1();
    }();
    return hash;
}

void checkCode(const QString& code)
{
    if (code.trimmed().isEmpty() || code.size() > 8)
        throw EServerError(QStringLiteral("El código de usuario debe tener entre 1 y 8 caracteres."));
}

} // namespace

TUserStore::TUserStore(TServerDatabase& database)
    : m_database(database)
{
    initSodium();
}

QString TUserStore::RefusedMessage()
{
    return QStringLiteral("Usuario o contraseña no válidos.");
}

bool TUserStore::Exists(const QString& code)
{
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& query = c.Prepared(QStringLiteral("SELECT 1 FROM %1 WHERE USER_CODE = ?").arg(m_database.AccountsTable()));
    c.Run(query, {code});
    const bool found = query.next();
    query.finish();
    return found;
}

void TUserStore::CreateUser(const QString& code, const QString& password, const QString& type)
{
    checkCode(code);
    if (Exists(code))
        throw EServerError(QStringLiteral("El usuario %1 ya existe.").arg(code));
    const QString hash = hashPassword(password);
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& insert = c.Prepared(QStringLiteral("INSERT INTO %1 (USER_CODE, PASSWORD_HASH, USER_TYPE, ACTIVE) VALUES (?, ?, ?, 1)")
                                       .arg(m_database.AccountsTable()));
    c.Run(insert, {code, hash, type});
}

void TUserStore::SetPassword(const QString& code, const QString& password)
{
    const QString hash = hashPassword(password);
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& update = c.Prepared(QStringLiteral("UPDATE %1 SET PASSWORD_HASH = ? WHERE USER_CODE = ?").arg(m_database.AccountsTable()));
    c.Run(update, {hash, code});
    if (update.numRowsAffected() != 1)
        throw EServerError(QStringLiteral("El usuario %1 no existe.").arg(code));
}

void TUserStore::SetActive(const QString& code, bool active)
{
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& update = c.Prepared(QStringLiteral("UPDATE %1 SET ACTIVE = ? WHERE USER_CODE = ?").arg(m_database.AccountsTable()));
    c.Run(update, {active ? 1 : 0, code});
    if (update.numRowsAffected() != 1)
        throw EServerError(QStringLiteral("El usuario %1 no existe.").arg(code));
}

TUserInfo TUserStore::VerifyLogin(const QString& code, const QString& password)
{
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& query = c.Prepared(QStringLiteral("SELECT USER_CODE, PASSWORD_HASH, USER_TYPE, ACTIVE FROM %1 WHERE USER_CODE = ?")
                                      .arg(m_database.AccountsTable()));
    c.Run(query, {code});
    TUserInfo user;
    QByteArray hash;
    if (query.next()) {
        user.Code = query.value(0).toString();
        hash = query.value(1).toString().toLatin1();
        user.Type = query.value(2).toString().trimmed();
        user.Active = query.value(3).toInt() != 0;
    }
    query.finish();
    const bool known = !hash.isEmpty();
    if (!known)
        hash = decoyHash();
    TSecretBytes secret(password);
    const bool matches = crypto_pwhash_str_verify(hash.constData(), secret.data(), secret.size()) == 0;
    if (!known || !matches || !user.Active || password.isEmpty())
        throw EServerError(RefusedMessage());
    return user;
}
