#pragma once
// The users who may log in to the application server. Passwords are kept only as
// Argon2id hashes (libsodium's crypto_pwhash_str, interactive limits); nothing here logs
// or returns a password.
#include "appserver_export.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <map>

class TServerDatabase;

struct APPSERVER_EXPORT TUserInfo {
    QString Code;
    QString Type;   // the role's letter (TUserRole), the session's user type
    bool Active = true;
};

// What a user may do with a company's rows.
enum class TAccess { None, Read, Write };

// The roles, by the letter USER_TYPE keeps and the session's user type carries: an
// administrator may read and change every company and manages users and rights; an editor
// may do what each company's grant says; a reader only reads, whatever the grant.
namespace TUserRole {
inline constexpr char Administrator = 'A';
inline constexpr char Editor = 'E';
inline constexpr char Reader = 'L';
// The role's letter for a letter or a name as a person writes it ("A", "editor",
// "lector"...); raises EServerError for anything else.
APPSERVER_EXPORT QString FromText(const QString& text);
APPSERVER_EXPORT QString Name(const QString& role);
} // namespace TUserRole

// A user's role and grants, as the server reads them at login.
struct APPSERVER_EXPORT TUserRights {
    QString Role;
    std::map<int, TAccess> Companies;   // granted one by one
    TAccess EveryCompany = TAccess::None;   // a grant for every company (kEveryCompany)
    static constexpr int kEveryCompany = -1;

    // The access the role and the grants give together.
    TAccess Of(int company) const;
    // The companies the user may read; kEveryCompany alone when that is every company.
    QList<int> Readable() const;
};
APPSERVER_EXPORT QString AccessName(TAccess access);

// The Argon2id work a process has done since it started: hashes made and hashes checked.
struct APPSERVER_EXPORT TPasswordWork {
    quint64 Hashes = 0;
    quint64 Verifications = 0;
};

class APPSERVER_EXPORT TUserStore {
public:
    // On SQLite, a credential file (or its journal) that other accounts of the machine can
    // read is restricted to its owner; raises EServerError when that is not possible.
    explicit TUserStore(TServerDatabase& database);

    // Raises EServerError when the code is taken, empty, too long or holds a control
    // character, or the password is not acceptable (CheckPassword).
    void CreateUser(const QString& code, const QString& password, const QString& type);
    // Raises EServerError for an unknown user or a password CheckPassword refuses.
    void SetPassword(const QString& code, const QString& password);
    void SetActive(const QString& code, bool active);
    bool Exists(const QString& code);
    // The user, when the code (blanks around it aside) names an active user and the
    // password is theirs; anything else raises EServerError with one message that does
    // not say which part was wrong. A code or password holding a control character is
    // refused before any query; every other attempt costs one Argon2id verification with
    // the same limits, whether or not the user exists.
    TUserInfo VerifyLogin(const QString& code, const QString& password);
    // The user of a session opened before with VerifyLogin, when the code still names an
    // active user; RefusedMessage otherwise. Checks no password.
    TUserInfo ActiveUser(const QString& code);

    // The role and grants of the user; raises EServerError for an unknown user.
    TUserRights Rights(const QString& code);
    // Sets the user's access to the company (kEveryCompany for all of them; None removes
    // the grant) and writes the change to the history, kept by actor (at most 8
    // characters), like any change of a row. Raises EServerError for an unknown user, a
    // company the database does not have or an administrator, who has every access.
    // Returns false when the user already had that access (nothing written).
    bool SetAccess(const QString& code, int company, TAccess access, const QString& actor);

    // Raises EServerError when the password is empty or holds a control character.
    static void CheckPassword(const QString& password);
    static QString RefusedMessage();

    // What a login of an unknown user is checked against: a hash of no one's password with
    // the limits of every new hash, ready before the first login.
    static QByteArray DecoyHash();
    static TPasswordWork PasswordWork();

private:
    TServerDatabase& m_database;
};
