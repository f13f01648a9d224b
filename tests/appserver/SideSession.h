#pragma once
// What the database tests of several sessions share: a session of the test's own beside
// the server's, and environment settings for the life of a test.
#include "TestDatabases.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <thread>

namespace TestDatabases {

// Sets an environment variable for the life of the object.
class TEnvironment {
public:
    TEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~TEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_previous;
};

// A session of the test's own on the test database (PostgreSQL: as the owner of the
// tables), for locks and for ending the server's sessions. Use it from one thread only.
class TSideSession {
public:
    TSideSession(const TTestDatabase& db, const QString& name)
        : m_name(QStringLiteral("side-%1").arg(name))
    {
        const TServerLogin login = db.Login();
        QSqlDatabase side;
        if (db.Engine() == QLatin1String("postgresql")) {
            side = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            side.setHostName(qEnvironmentVariable("BORVAN_TEST_PG_HOST"));
            side.setPort(qEnvironmentVariable("BORVAN_TEST_PG_PORT", QStringLiteral("5432")).toInt());
            side.setUserName(qEnvironmentVariable("BORVAN_TEST_PG_USER"));
        } else {
            side = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        }
        side.setDatabaseName(login.Alias);
        if (!side.open())
            qFatal("side session: %s", qPrintable(side.lastError().text()));
    }
    ~TSideSession()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Runs a statement and returns the first column of the first row (true when none).
    QVariant Exec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return query.next() ? query.value(0) : QVariant(true);
    }

    // Ends the server's sessions on the database (those waiting for a lock only, when
    // waiting is set); how many it ended.
    int EndServerSessions(bool waiting = false)
    {
        return Exec(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                   "WHERE datname = current_database() AND pid <> pg_backend_pid() "
                                   "AND application_name = 'borvan-appserver'%1")
                        .arg(waiting ? QStringLiteral(" AND wait_event_type = 'Lock'") : QString()))
            .toInt();
    }

private:
    QString m_name;
};

// From a thread of its own, ends the server's session that waits for a lock as soon as
// one does (for up to 30 s).
class TLockWaiterEnder {
public:
    explicit TLockWaiterEnder(const TTestDatabase& db)
        : m_thread([this, &db] {
            TSideSession side(db, QStringLiteral("ender"));
            for (int attempt = 0; attempt < 600 && m_ended == 0; ++attempt) {
                m_ended = side.EndServerSessions(true);
                if (m_ended == 0)
                    QThread::msleep(50);
            }
        })
    {
    }
    ~TLockWaiterEnder()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits for the thread; how many sessions it ended.
    int Join()
    {
        m_thread.join();
        return m_ended;
    }

private:
    std::atomic<int> m_ended = 0;
    std::thread m_thread;
};

} // namespace TestDatabases
