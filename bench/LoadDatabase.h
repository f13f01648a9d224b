#pragma once
// What the load test reads from PostgreSQL itself, beside the service: as the database's
// superuser, whose reserved sessions the instances cannot take, under a name of its own so
// that its sessions are left out of the count.
#include "AppServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

struct TLoadDatabase {
    QString Host;   // the socket folder
    int Port = 5432;
    QString Database;
    QString User;

    static QString OwnName() { return QStringLiteral("borvan-load"); }

    // Opens the connection name on this thread; raises EServerError when it cannot.
    QSqlDatabase Open(const QString& name) const
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(Host);
        db.setPort(Port);
        db.setDatabaseName(Database);
        db.setUserName(User);
        db.setConnectOptions(QStringLiteral("application_name=%1").arg(OwnName()));
        if (!db.open())
            throw EServerError(QStringLiteral("No se pudo abrir PostgreSQL: %1").arg(db.lastError().text()));
        return db;
    }
};

// Counts PostgreSQL's client sessions every 100 ms on a thread of its own, this program's
// own left out, and keeps the most.
class TConnectionSampler {
public:
    // Returns once the first count is taken; raises EServerError when the thread could not
    // open its connection.
    explicit TConnectionSampler(const TLoadDatabase& database)
    {
        m_thread = std::thread([this, database] {
            const QString name = QStringLiteral("sampler");
            try {
                QSqlDatabase db = database.Open(name);
                QSqlQuery count(db);
                count.prepare(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
                                             "AND application_name <> ?"));
                count.addBindValue(TLoadDatabase::OwnName());
                while (!m_stop) {
                    if (count.exec() && count.next())
                        m_peak = std::max(m_peak.load(), count.value(0).toInt());
                    count.finish();
                    m_ready = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            } catch (const Exception& e) {
                m_failure = e.Message();
                m_ready = true;
            }
            QSqlDatabase::removeDatabase(name);
        });
        while (!m_ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!m_failure.isEmpty()) {
            m_thread.join();
            throw EServerError(m_failure);
        }
    }
    ~TConnectionSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    int Peak() const { return m_peak; }

private:
    std::atomic<bool> m_ready{false}, m_stop{false};
    std::atomic<int> m_peak{0};
    QString m_failure;   // written by the thread before m_ready
    std::thread m_thread;
};

// The value of column in every row of the company, by key (COD_MDEJ); a key without a row
// has none.
inline std::map<QString, QString> StoredValues(QSqlDatabase& db, int company, const QString& column)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT COD_MDEJ, %1 FROM NM_LQMRE WHERE COD_EMPR = ?").arg(column));
    query.addBindValue(company);
    if (!query.exec())
        throw EServerError(QStringLiteral("No se pudo leer NM_LQMRE: %1").arg(query.lastError().text()));
    std::map<QString, QString> values;
    while (query.next())
        values[query.value(0).toString()] = query.value(1).toString();
    return values;
}
