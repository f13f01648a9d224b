#include "UserStore.h"

#include "ServerDatabase.h"

#include <QFile>
#include <QSqlError>
#include <atomic>
#include <sodium.h>

namespace {

std::atomic<quint64> hashesMade{0};
std::atomic<quint64> hashesChecked{0};

// A hash of a random password that was thrown away, made with the interactive limits
// (t=2, 64 MiB) that crypto_pwhash_str uses for every new hash. Checking a password
// against it costs what checking a real user's hash costs, and nothing has to be hashed
// when the first unknown user tries to log in.
constexpr char PrecomputedDecoy[] = "$argon2id$v=19$m=65536,t=2,p=1$57zuJejg9aYKJcgmBQRYnQ$RkoHO926IVEoPUmzHTvGJKWFXu7Ps7JxnBDz8/fusXQ";

void initSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw EServerError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica."));
}

// C0 controls and DEL: never part of a code or a password a person types, and a NUL
// would cut the text short on its way to the database.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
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
    TUserStore::CheckPassword(password);
    TSecretBytes secret(password);
    char hash[crypto_pwhash_STRBYTES];
    ++hashesMade;
    if (crypto_pwhash_str(hash, secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw EServerError(QStringLiteral("No hay memoria suficiente para proteger la contraseña."));
    return QString::fromLatin1(hash);
}

bool verifyPassword(const QByteArray& hash, const QString& password)
{
    TSecretBytes secret(password);
    ++hashesChecked;
    return crypto_pwhash_str_verify(hash.constData(), secret.data(), secret.size()) == 0;
}

const QByteArray& decoyHash()
{
    static const QByteArray hash = [] {
        const QByteArray fixed(PrecomputedDecoy);
        if (crypto_pwhash_str_needs_rehash(fixed.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
            return fixed;
        // A libsodium whose interactive limits differ: a decoy with its own limits.
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        const QString text = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex());
        sodium_memzero(random, sizeof random);
        return hashPassword(text).toLatin1();
    }();
    return hash;
}

void checkCode(const QString& code)
{
    if (hasControlCharacter(code))
        throw EServerError(QStringLiteral("El código de usuario no puede tener caracteres de control."));
    if (code.trimmed().isEmpty() || code.size() > 8)
        throw EServerError(QStringLiteral("El código de usuario debe tener entre 1 y 8 caracteres."));
}

// The credential file and the journal files SQLite keeps beside it, readable and
// writable by their owner alone.
void protectCredentialFile(const QString& file)
{
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString path = file + QLatin1String(suffix);
        if (!QFile::exists(path) || !(QFile::permissions(path) & others))
            continue;
        if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw EServerError(QStringLiteral("Otros usuarios del equipo pueden leer el archivo de usuarios %1 y no se pudo "
                                              "restringir a su dueño; hágalo con chmod 600 antes de continuar.")
                                   .arg(path));
    }
}

} // namespace

TUserStore::TUserStore(TServerDatabase& database)
    : m_database(database)
{
    initSodium();
    decoyHash();
    if (database.Dialect() == TSqlDialect::SQLite)
        protectCredentialFile(database.Accounts().Database().databaseName());
}

QString TUserStore::RefusedMessage()
{
    return QStringLiteral("Usuario o contraseña no válidos.");
}

void TUserStore::CheckPassword(const QString& password)
{
    if (password.isEmpty())
        throw EServerError(QStringLiteral("La contraseña no puede estar vacía."));
    if (hasControlCharacter(password))
        throw EServerError(QStringLiteral("La contraseña no puede tener caracteres de control."));
}

QByteArray TUserStore::DecoyHash()
{
    initSodium();
    return decoyHash();
}

TPasswordWork TUserStore::PasswordWork()
{
    return {hashesMade.load(), hashesChecked.load()};
}

bool TUserStore::Exists(const QString& code)
{
    if (hasControlCharacter(code))
        return false;   // CreateUser refuses such a code; none reaches a query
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
    if (hasControlCharacter(code) || hasControlCharacter(password))
        throw EServerError(RefusedMessage());
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& query = c.Prepared(QStringLiteral("SELECT USER_CODE, PASSWORD_HASH, USER_TYPE, ACTIVE FROM %1 WHERE USER_CODE = ?")
                                      .arg(m_database.AccountsTable()));
    c.Run(query, {code.trimmed()});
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
    const bool matches = verifyPassword(hash, password);
    if (!known || !matches || !user.Active || password.isEmpty())
        throw EServerError(RefusedMessage());
    return user;
}

TUserInfo TUserStore::ActiveUser(const QString& code)
{
    if (hasControlCharacter(code))
        throw EServerError(RefusedMessage());
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& query = c.Prepared(QStringLiteral("SELECT USER_CODE, USER_TYPE, ACTIVE FROM %1 WHERE USER_CODE = ?")
                                      .arg(m_database.AccountsTable()));
    c.Run(query, {code.trimmed()});
    TUserInfo user;
    const bool known = query.next();
    if (known) {
        user.Code = query.value(0).toString();
        user.Type = query.value(1).toString().trimmed();
        user.Active = query.value(2).toInt() != 0;
    }
    query.finish();
    if (!known || !user.Active)
        throw EServerError(RefusedMessage());
    return user;
}
