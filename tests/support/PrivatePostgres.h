#pragma once
// A PostgreSQL cluster of one test's own (scripts/pg-cluster.sh), for tests that restart
// the server: the shared test server serves every test program at once and is never
// restarted. The cluster lives in a temporary folder with the logins of the shared one;
// while the object lives, the test process's BORVAN_TEST_PG_* variables name it, so that
// TTestDatabase("postgresql") and TServiceProcess use it as they would the shared server.
// The destructor closes the calling thread's Qt SQL connections to the cluster (so that a
// kept one opens on the shared server next time), stops the cluster, deletes its folder
// and gives the variables back their earlier values. A watcher stops and deletes the
// cluster should the test process be killed before that.
#include <QString>
#include <QTemporaryDir>
#include <utility>
#include <vector>

class TPrivatePostgres {
public:
    // Creates and starts the cluster; fails the test with the script's output when it
    // cannot (QTest::currentTestFailed() tells).
    TPrivatePostgres();
    ~TPrivatePostgres();
    TPrivatePostgres(const TPrivatePostgres&) = delete;
    TPrivatePostgres& operator=(const TPrivatePostgres&) = delete;

    // Whether a cluster can be made here (the server's programs, and the postgres user
    // when running as root); otherwise why not, in reason.
    static bool Available(QString* reason = nullptr);

    // Ends the server at once, as a crash would (pg_ctl -m immediate), and starts it again;
    // returns once it accepts connections. The calling thread's Qt SQL connections to the
    // cluster are closed, so that they log in again when next opened.
    void RestartImmediately();
    // Stops the server (pg_ctl -m fast: sessions are ended) and starts it again; each
    // returns once done. The calling thread's Qt SQL connections to the cluster are closed
    // before the stop.
    void Stop();
    void Start();

    // The folder: the data, the server's log and the socket (BORVAN_TEST_PG_HOST).
    QString Folder() const { return m_folder.path(); }
    // The server's main process (its postmaster.pid), 0 when it is not running.
    qint64 ServerProcessId() const;
    QString ServerLog() const;

private:
    bool runScript(const QStringList& arguments, QString* output = nullptr) const;
    void closeConnections();
    void restoreEnvironment();

    QTemporaryDir m_folder;
    bool m_running = false;
    qint64 m_watcher = 0;
    std::vector<std::pair<QByteArray, std::pair<bool, QByteArray>>> m_previousEnvironment;   // name, (was set, value)
};
