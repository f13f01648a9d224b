#include "DatabaseWatch.h"

#include "ServerDatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const QString kConnectionName = QStringLiteral("borvan-appserver-watch");

QString firstLine(const QString& text)
{
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The question on a connection of the watch's thread; true when it was answered.
bool ask(const TDbSettings& settings, QString* reason)
{
    QSqlDatabase db = QSqlDatabase::database(kConnectionName, false);
    if (!db.isValid()) {
        const bool postgres = settings.Dialect == TSqlDialect::PostgreSQL;
        db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), kConnectionName);
        db.setDatabaseName(settings.Database);
        if (postgres) {
            db.setHostName(settings.Host);
            if (settings.Port > 0)
                db.setPort(settings.Port);
            db.setUserName(settings.User);
            db.setPassword(settings.Password);
            // Within the watch's limit whatever the network does: the connection's own
            // time limit, and over TCP one for what was sent and not acknowledged.
            const int limitMs = int(std::chrono::milliseconds(TDatabaseWatch::kLimit).count());
            db.setConnectOptions(QStringLiteral("connect_timeout=%1;tcp_user_timeout=%2;application_name=borvan-appserver-watch")
                                     .arg(std::chrono::seconds(TDatabaseWatch::kLimit).count())
                                     .arg(limitMs));
        } else {
            // Never creates the file: a database that is missing is one that does not answer.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        }
    }
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    if (!db.isOpen() && !db.open()) {
        *reason = firstLine(db.lastError().text());
        return false;
    }
    bool answered = false;
    {
        QSqlQuery query(db);
        answered = query.exec(sqlite ? QStringLiteral("SELECT count(*) FROM sqlite_schema") : QStringLiteral("SELECT 1"))
            && query.next();
        if (!answered)
            *reason = firstLine(query.lastError().text());
    }
    // A kept SQLite file would hide that it was taken away; a PostgreSQL connection that
    // failed is made again next time.
    if (sqlite || !answered)
        db.close();
    return answered;
}

} // namespace

struct TDatabaseWatch::TState {
    mutable std::mutex Lock;
    std::condition_variable Wake;
    bool Stop = false;
    bool Asked = false;   // the first question had its answer
    bool Answered = false;
    QString Reason = QStringLiteral("la base de datos aún no respondió");
    std::atomic<Clock::rep> AskedAt{0};   // while a question waits for its answer
    std::thread Thread;
};

TDatabaseWatch::TDatabaseWatch(const TServerLogin& database)
    : m_state(std::make_shared<TState>())
{
    const TDbSettings settings = TDbSettings::FromLogin(database);
    m_state->Thread = std::thread([state = m_state, settings] {
        std::unique_lock guard(state->Lock);
        while (!state->Stop) {
            guard.unlock();
            QString reason;
            state->AskedAt = Clock::now().time_since_epoch().count();
            const bool answered = ask(settings, &reason);
            state->AskedAt = 0;
            guard.lock();
            state->Answered = answered;
            state->Reason = reason;
            state->Asked = true;
            state->Wake.notify_all();
            state->Wake.wait_for(guard, kEvery, [&] { return state->Stop; });
        }
        guard.unlock();
        QSqlDatabase::removeDatabase(kConnectionName);
    });
    std::unique_lock guard(m_state->Lock);
    m_state->Wake.wait_for(guard, kLimit + kLimit, [&] { return m_state->Asked; });
}

TDatabaseWatch::~TDatabaseWatch()
{
    {
        std::lock_guard guard(m_state->Lock);
        m_state->Stop = true;
    }
    m_state->Wake.notify_all();
    // A question the database never answers would hold the stop: the thread is left to end
    // with the process, its state its own.
    const Clock::rep asked = m_state->AskedAt;
    if (asked != 0 && Clock::now() - Clock::time_point(Clock::duration(asked)) > kLimit)
        m_state->Thread.detach();
    else
        m_state->Thread.join();
}

bool TDatabaseWatch::Answers(QString* reason) const
{
    const Clock::rep asked = m_state->AskedAt;
    if (asked != 0 && Clock::now() - Clock::time_point(Clock::duration(asked)) > kLimit) {
        if (reason)
            *reason = QStringLiteral("la base de datos no contesta desde hace más de %1 s").arg(kLimit.count());
        return false;
    }
    std::lock_guard guard(m_state->Lock);
    if (reason)
        *reason = m_state->Reason;
    return m_state->Answered;
}
