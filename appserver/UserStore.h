#pragma once
// The users who may log in to the application server. Passwords are kept only as
// Argon2id hashes (libsodium's crypto_pwhash_str, interactive limits); nothing here logs
// or returns a password.
#include "appserver_export.h"

#include <QString>

class TServerDatabase;

struct APPSERVER_EXPORT TUserInfo {
    QString Code;
    QString Type;
    bool Active = true;
};

class APPSERVER_EXPORT TUserStore {
public:
    explicit TUserStore(TServerDatabase& database);

    // Raises EServerError when the code is taken, empty or too long, or the password empty.
    void CreateUser(const QString& code, const QString& password, const QString& type);
    // Raises EServerError for an unknown user or an empty password.
    void SetPassword(const QString& code, const QString& password);
    void SetActive(const QString& code, bool active);
    bool Exists(const QString& code);
    // The user, when the code names an active user and the password is theirs; anything
    // else raises EServerError with one message that does not say which part was wrong.
    TUserInfo VerifyLogin(const QString& code, const QString& password);

    static QString RefusedMessage();

private:
    TServerDatabase& m_database;
};
