/*
 * Keeps the server's user accounts: hashes passwords with libsodium, checks logins against the
 * stored hash, and reads and changes each user's access per company. A user's row carries the role
 * and the active flag, while grants sit in a table beside it, one company number standing for
 * every company. Rights() loads both into a TUserRights, whose Of() works out the effective access
 * from role and grants. Account and grant statements run on the Accounts() connection; the company
 * lookup and the history entry use Writer(). Logins that fail get one common message after the
 * same hashing work, whether or not the code is known.
 */
#include "UserStore.h"

#include "HistoryLog.h"
#include "ServerDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QSqlError>
#include <algorithm>
#include <atomic>
#include <sodium.h>

namespace {

// Both counters are shared by all stores in the process, and atomic so that logins on several
// threads can raise them. They go up before the libsodium call, so a hash that fails for lack of
// memory counts too, but a password that CheckPassword() refuses does not.
std::atomic<quint64> hashesMade{0};
std::atomic<quint64> hashesChecked{0};

// A hash of a random password that was thrown away, made with the interactive limits
// (t=2, 64 MiB) that crypto_pwhash_str uses for every new hash. Checking a password
// against it costs what checking a real user's hash costs, and nothing has to be hashed
// when the first unknown user tries to log in.
constexpr char PrecomputedDecoy[] = "$argon2id$v=19$m=65536,t=2,p=1$57zuJejg9aYKJcgmBQRYnQ$RkoHO926IVEoPUmzHTvGJKWFXu7Ps7JxnBDz8/fusXQ";

void initSodium()
{
    // The static runs sodium_init() once, even with several threads arriving together. It returns
    // 1 when the library was already started, hence the test for >= 0. A failure is remembered, so
    // later calls throw as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw EServerError(QStringLiteral("No se pudo iniciar la biblioteca criptográfica."));
}

// C0 controls and DEL: never part of a code or a password a person types, and a NUL
// would cut the text short on its way to the database.
bool hasControlCharacter(const QString& text)
{
    // Tab (0x09) and line feed (0x0A) count as controls too, while accented letters and the range
    // from 0x80 up pass.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

// Holds the UTF-8 bytes of a password and wipes them when it goes.
class TSecretBytes {
public:
    explicit TSecretBytes(const QString& text) : m_bytes(text.toUtf8()) {}
    // sodium_memzero() is not optimised away as a plain memset() on a dying buffer may be.
    // Non-const data() detaches a shared QByteArray, so the object must not be copied: the wipe
    // would then hit a fresh copy and leave the shared bytes as they were.
    ~TSecretBytes() { sodium_memzero(m_bytes.data(), size_t(m_bytes.size())); }
    const char* data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

// The result is a self-describing text holding the algorithm, limits, a random salt and the hash,
// so verifying needs no other column and the same password gives a different text each time. It is
// ASCII and ends in a NUL, which is why fromLatin1() loses nothing.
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

// Salt and limits are read from the hash itself, so the time taken is that of the limits it was
// made with. A malformed hash gives false, the same as a wrong password.
bool verifyPassword(const QByteArray& hash, const QString& password)
{
    TSecretBytes secret(password);
    ++hashesChecked;
    return crypto_pwhash_str_verify(hash.constData(), secret.data(), secret.size()) == 0;
}

const QByteArray& decoyHash()
{
    // Chosen once and kept for the life of the process. The fixed text serves while its limits
    // equal the library's interactive ones; otherwise one real hash is made here, so that checking
    // the decoy still costs as much as checking a newly made hash.
    static const QByteArray hash = [] {
        const QByteArray fixed(PrecomputedDecoy);
        if (crypto_pwhash_str_needs_rehash(fixed.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
            return fixed;
        // A libsodium whose interactive limits differ: a decoy with its own limits.
        unsigned char random[32];
        randombytes_buf(random, sizeof random);
        // Hex turns the 32 random bytes into 64 printable characters, which pass CheckPassword();
        // the raw bytes could contain a NUL or another control character and be refused.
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
    // The length is counted in UTF-16 units: eight letters pass, nine do not, and a code made of
    // blanks alone is refused.
    if (code.trimmed().isEmpty() || code.size() > 8)
        throw EServerError(QStringLiteral("El código de usuario debe tener entre 1 y 8 caracteres."));
}

// The credential file and the journal files SQLite keeps beside it, readable and
// writable by their owner alone.
void protectCredentialFile(const QString& file)
{
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The empty suffix is the database file itself. The other three exist only at times, depending
    // on the journal mode, so a missing one is skipped.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString path = file + QLatin1String(suffix);
        // A file whose mode is already narrow enough is left alone, so one at 0600 needs no
        // change, while one at 0644 has its group and other read bits found here and becomes 0600.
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
    // Settles the decoy now, so that if one has to be computed the cost falls on start-up and not
    // on the first login with an unknown code, which would stand out by taking longer.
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
    // The two counters are loaded one after the other, not as one snapshot, so work done by
    // another thread in between may show in the second alone.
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
    // Code, role and duplicate are all checked before hashPassword(), so a refused account costs
    // no memory-hard hashing.
    checkCode(code);
    // A blank type means editor. It is handled here because FromText() throws on blank text.
    const QString role = type.trimmed().isEmpty() ? QString(QLatin1Char(TUserRole::Editor)) : TUserRole::FromText(type);
    if (Exists(code))
        throw EServerError(QStringLiteral("El usuario %1 ya existe.").arg(code));
    const QString hash = hashPassword(password);
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& insert = c.Prepared(QStringLiteral("INSERT INTO %1 (USER_CODE, PASSWORD_HASH, USER_TYPE, ACTIVE) VALUES (?, ?, ?, 1)")
                                       .arg(m_database.AccountsTable()));
    c.Run(insert, {code, hash, role});
}

void TUserStore::SetPassword(const QString& code, const QString& password)
{
    const QString hash = hashPassword(password);
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& update = c.Prepared(QStringLiteral("UPDATE %1 SET PASSWORD_HASH = ? WHERE USER_CODE = ?").arg(m_database.AccountsTable()));
    c.Run(update, {hash, code});
    // The update is also the existence test: no row touched means no such user. The hash has been
    // computed by then, so an unknown code costs as much as a known one.
    if (update.numRowsAffected() != 1)
        throw EServerError(QStringLiteral("El usuario %1 no existe.").arg(code));
}

void TUserStore::SetActive(const QString& code, bool active)
{
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& update = c.Prepared(QStringLiteral("UPDATE %1 SET ACTIVE = ? WHERE USER_CODE = ?").arg(m_database.AccountsTable()));
    c.Run(update, {active ? 1 : 0, code});
    // SQLite and PostgreSQL count the rows matched, not those whose value differs, so activating
    // an already active user is no error.
    if (update.numRowsAffected() != 1)
        throw EServerError(QStringLiteral("El usuario %1 no existe.").arg(code));
}

TUserInfo TUserStore::VerifyLogin(const QString& code, const QString& password)
{
    // Refusing here without hashing depends on the characters typed alone, so the quick answer
    // tells nothing about which accounts exist.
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
        // Trimmed because TUserRights::Of() and TUserRole::Name() compare the role with exact
        // one-letter texts.
        user.Type = query.value(2).toString().trimmed();
        user.Active = query.value(3).toInt() != 0;
    }
    query.finish();
    // A row with an empty hash is treated like a missing one: it gets the decoy and is refused
    // whatever the password.
    const bool known = !hash.isEmpty();
    if (!known)
        hash = decoyHash();
    // Must run before any of the tests below. Returning early for an unknown or inactive user
    // would skip the slow hashing, and the response time would then tell those accounts from a
    // wrong password.
    const bool matches = verifyPassword(hash, password);
    if (!known || !matches || !user.Active || password.isEmpty())
        throw EServerError(RefusedMessage());
    return user;
}

// Shows that the account exists and is active now; no password is looked at. Unknown and inactive
// codes get the same message as a failed login.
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

// ---- roles and rights ----------------------------------------------------------------------

QString TUserRole::FromText(const QString& text)
{
    // Letter or full word, in any case and with blanks around it: " Lector " gives the reader's
    // letter. Anything else throws, blank text included.
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("a") || t == QLatin1String("administrador"))
        return QString(QLatin1Char(Administrator));
    if (t == QLatin1String("e") || t == QLatin1String("editor"))
        return QString(QLatin1Char(Editor));
    if (t == QLatin1String("l") || t == QLatin1String("lector"))
        return QString(QLatin1Char(Reader));
    throw EServerError(QStringLiteral("El tipo de usuario \"%1\" no existe: use A (administrador), E (editor) o L (lector).")
                           .arg(text.trimmed()));
}

QString TUserRole::Name(const QString& role)
{
    if (role == QLatin1String("A"))
        return QStringLiteral("administrador");
    if (role == QLatin1String("L"))
        return QStringLiteral("lector");
    // Any role other than A and L is named editor, in step with TUserRights::Of(), which neither
    // raises nor caps such a role.
    return QStringLiteral("editor");
}

QString AccessName(TAccess access)
{
    switch (access) {
    case TAccess::Write:
        return QStringLiteral("escritura");
    case TAccess::Read:
        return QStringLiteral("lectura");
    case TAccess::None:
        break;
    }
    return QStringLiteral("ninguno");
}

TAccess TUserRights::Of(int company) const
{
    if (Role == QLatin1String("A"))
        return TAccess::Write;
    const auto granted = Companies.find(company);
    // Relies on TAccess being ordered None < Read < Write. The wider of the two grants wins, so a
    // company's own grant can raise the general one but not lower it: Read for every company and
    // Write for company 3 gives Write on 3 and Read elsewhere.
    TAccess access = std::max(EveryCompany, granted == Companies.end() ? TAccess::None : granted->second);
    // The cap comes after the grants are combined, so a reader holding a Write grant still gets
    // Read.
    if (Role == QLatin1String("L"))
        access = std::min(access, TAccess::Read);
    return access;
}

QList<int> TUserRights::Readable() const
{
    // Stops the build if one of the two constants is changed without the other.
    static_assert(kEveryCompany == TServerDatabase::EveryCompany);
    // Rights() keeps the general grant out of Companies, so for a non-administrator this lookup
    // finds no entry and yields EveryCompany, capped by role. The caller must recognise a list
    // holding just kEveryCompany as all companies; an empty list means none.
    if (Of(kEveryCompany) >= TAccess::Read)
        return {kEveryCompany};
    QList<int> companies;
    // Reached only when there is no general read access, so each company stands on its own grant:
    // Read on 2 and None on 5 gives a list with 2 alone.
    for (const auto& [company, access] : Companies)
        if (Of(company) >= TAccess::Read)
            companies.append(company);
    return companies;
}

namespace {

TAccess accessOf(const QString& letter)
{
    // An unexpected letter gives no access instead of an error.
    return letter == QLatin1String("W") ? TAccess::Write : letter == QLatin1String("R") ? TAccess::Read : TAccess::None;
}

// The grants, beside the users (in the credentials' own file or schema).
QString rightsTable(const TServerDatabase& database)
{
    // Swapping the name inside the full table name keeps whatever file or schema prefix it has.
    // AccountsTable() must contain BORVAN_USERS in capitals, or the users table itself would be
    // returned.
    QString table = database.AccountsTable();
    return table.replace(QLatin1String("BORVAN_USERS"), QLatin1String("BORVAN_RIGHTS"));
}

QString letterOf(TAccess access)
{
    // The reverse of accessOf(). None has no letter because it is stored as the absence of a row.
    return access == TAccess::Write ? QStringLiteral("W") : access == TAccess::Read ? QStringLiteral("R") : QString();
}

} // namespace

TUserRights TUserStore::Rights(const QString& code)
{
    if (hasControlCharacter(code))
        throw EServerError(QStringLiteral("El usuario %1 no existe.").arg(code));
    TSqlConnection& c = m_database.Accounts();
    QSqlQuery& user = c.Prepared(QStringLiteral("SELECT USER_TYPE FROM %1 WHERE USER_CODE = ?").arg(m_database.AccountsTable()));
    c.Run(user, {code.trimmed()});
    const bool known = user.next();
    TUserRights rights;
    rights.Role = known ? user.value(0).toString().trimmed() : QString();
    user.finish();
    // An unknown user is an error, not an empty set of rights, so SetAccess() stops before writing
    // anything. An inactive user's rights are still returned.
    if (!known)
        throw EServerError(QStringLiteral("El usuario %1 no existe.").arg(code.trimmed()));
    QSqlQuery& grants = c.Prepared(QStringLiteral("SELECT COD_EMPR, ACCESS FROM %1 WHERE USER_CODE = ?").arg(rightsTable(m_database)));
    c.Run(grants, {code.trimmed()});
    while (grants.next()) {
        const int company = grants.value(0).toInt();
        const TAccess access = accessOf(grants.value(1).toString().trimmed());
        if (company == TUserRights::kEveryCompany)
            rights.EveryCompany = access;
        else
            rights.Companies[company] = access;
    }
    grants.finish();
    return rights;
}

bool TUserStore::SetAccess(const QString& code, int company, TAccess access, const QString& actor)
{
    // Also checks that the user exists, since Rights() throws otherwise.
    const TUserRights rights = Rights(code);
    if (rights.Role == QLatin1String("A"))
        throw EServerError(QStringLiteral("%1 es administrador y tiene acceso a todas las empresas; no se cambió nada.").arg(code));
    // The number for every company is not a company of its own, so it is not looked up in
    // GN_EMPRE.
    if (company != TUserRights::kEveryCompany) {
        TSqlConnection& writer = m_database.Writer();
        QSqlQuery& known = writer.Prepared(QStringLiteral("SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = ?"));
        writer.Run(known, {company});
        const bool exists = known.next();
        known.finish();
        if (!exists)
            throw EServerError(QStringLiteral("La empresa %1 no existe; no se cambió nada.").arg(company));
    }
    const auto granted = rights.Companies.find(company);
    // Compares with the grant stored for this very company, not the effective access. A user with
    // Read everywhere who is given Read on company 3 has None here, so a row for 3 is still
    // written.
    const TAccess before = company == TUserRights::kEveryCompany ? rights.EveryCompany
                           : granted == rights.Companies.end() ? TAccess::None
                                                               : granted->second;
    if (before == access)
        return false;

    // The history first, in a transaction of the data's own that ends only once the grant
    // is written: a grant the history could not keep is not made.
    TSqlConnection& writer = m_database.Writer();
    m_database.Begin(writer);
    try {
        // None goes into the history as a null text, so that having no grant is distinct from any
        // letter.
        const auto text = [](TAccess a) { return a == TAccess::None ? QVariant(QMetaType(QMetaType::QString)) : QVariant(letterOf(a)); };
        QSqlError failure;
        // The last value names the change by its ends: None to Read is I, Read to Write is U,
        // Write to None is D. None to None cannot get here, as equal values returned above.
        if (!AppendHistory(m_database,
                           {QStringLiteral("BORVAN_RIGHTS"), QStringLiteral("USER_CODE=%1;COD_EMPR=%2").arg(code.trimmed()).arg(company),
                            QStringLiteral("ACCESS"), text(before), text(access), actor.left(8),
                            m_database.ToDatabase(QDateTime::currentDateTime(), TFieldType::ftDateTime),
                            before == TAccess::None ? QStringLiteral("I") : access == TAccess::None ? QStringLiteral("D") : QStringLiteral("U")},
                           failure))
            throw EServerError(writer.ErrorMessage(failure));

        TSqlConnection& c = m_database.Accounts();
        QSqlQuery& remove = c.Prepared(QStringLiteral("DELETE FROM %1 WHERE USER_CODE = ? AND COD_EMPR = ?").arg(rightsTable(m_database)));
        // Deleting first lets new, changed and removed grants share one path: a changed grant gets
        // its new row after the old one goes, and a removed one just gets no insert.
        c.Run(remove, {code.trimmed(), company});
        remove.finish();
        if (access != TAccess::None) {
            QSqlQuery& insert = c.Prepared(
                QStringLiteral("INSERT INTO %1 (USER_CODE, COD_EMPR, ACCESS) VALUES (?, ?, ?)").arg(rightsTable(m_database)));
            c.Run(insert, {code.trimmed(), company, letterOf(access)});
            insert.finish();
        }
        m_database.Commit(writer);
    } catch (...) {
        // Takes back the history entry, so that a failed grant leaves no record of a change; the
        // original exception then goes on to the caller.
        m_database.Rollback(writer);
        throw;
    }
    return true;
}
