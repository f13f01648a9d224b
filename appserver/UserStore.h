#pragma once
// The users who may log in to the application server. Passwords are kept only as
// Argon2id hashes (libsodium's crypto_pwhash_str, interactive limits); nothing here logs
// or returns a password.
#include "appserver_export.h"

#include <QByteArray>
#include <QString>

class TServerDatabase;

struct APPSERVER_EXPORT TUserInfo {
    QString Code;
    QString Type;
    bool Active = true;
};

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
