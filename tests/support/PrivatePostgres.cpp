/*
 * Drives one script through a throwaway PostgreSQL cluster's life and points the process's
 * environment at it meanwhile. The constructor starts a detached watcher, runs the script's init
 * and then sets the variables its env step prints, keeping the earlier values; the destructor
 * undoes these steps. Stopping, starting and restarting in between also go through the script, and
 * a failure there fails the running test with the script's output.
 */
#include "PrivatePostgres.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QTest>

#include <csignal>

namespace {

const QString kScript = QStringLiteral(BORVAN_PG_CLUSTER_SCRIPT);

} // namespace

bool TPrivatePostgres::Available(QString* reason)
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(kScript, {QStringLiteral("check")});
    const bool finished = check.waitForFinished(30000);
    const bool ok = finished && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
    // A check that ran to its end explains itself in its own output; one that did not start or
    // took over 30 seconds has only the process error to show.
    if (!ok && reason)
        *reason = finished ? QString::fromLocal8Bit(check.readAll()).trimmed()
                           : QStringLiteral("%1: %2").arg(kScript, check.errorString());
    return ok;
}

TPrivatePostgres::TPrivatePostgres()
{
    // QVERIFY2 returns from the constructor when it fails, yet the object counts as built and its
    // destructor still runs; m_watcher and m_running tell it how far this got.
    QVERIFY2(m_folder.isValid(), qPrintable(m_folder.errorString()));
    // A killed test runs no destructor: the watcher stops the cluster once this process has
    // ended. It writes nowhere, so that nothing waits for its output.
    QProcess watcher;
    watcher.setProgram(kScript);
    watcher.setArguments({QStringLiteral("stop-after"), QString::number(QCoreApplication::applicationPid()), Folder()});
    watcher.setStandardInputFile(QProcess::nullDevice());
    watcher.setStandardOutputFile(QProcess::nullDevice());
    watcher.setStandardErrorFile(QProcess::nullDevice());
    QVERIFY2(watcher.startDetached(&m_watcher), qPrintable(watcher.errorString()));

    // The script makes the folder the server's own; it must be empty. A cluster that
    // started but did not get its logins is stopped all the same.
    m_running = true;
    QString output;
    QVERIFY2(runScript({QStringLiteral("init"), Folder()}, &output), qPrintable(QStringLiteral("pg-cluster.sh init: ") + output));

    QString variables;
    QVERIFY2(runScript({QStringLiteral("env"), Folder()}, &variables), qPrintable(QStringLiteral("pg-cluster.sh env: ") + variables));
    for (const QString& line : variables.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the first equals sign splits, so "A=b=c" sets A to "b=c"; a line with none, or with
        // an empty name, is skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QByteArray name = line.left(equals).toLatin1();
        m_previousEnvironment.emplace_back(name, std::pair(qEnvironmentVariableIsSet(name.constData()), qgetenv(name.constData())));
        qputenv(name.constData(), line.mid(equals + 1).toLocal8Bit());
    }
}

TPrivatePostgres::~TPrivatePostgres()
{
    // The test for a positive id matters: kill with 0 would signal the test's own process group.
    if (m_watcher > 0)
        ::kill(pid_t(m_watcher), SIGTERM);
    if (m_running) {
        closeConnections();
        runScript({QStringLiteral("stop"), Folder()});
    }
    // The folder itself goes after this body, when m_folder is destroyed, so the server has been
    // told to stop before its data is deleted.
    restoreEnvironment();
}

void TPrivatePostgres::restoreEnvironment()
{
    for (const auto& [name, previous] : m_previousEnvironment) {
        // A variable that was unset is removed, not set to empty, since the two differ for
        // qEnvironmentVariableIsSet.
        if (previous.first)
            qputenv(name.constData(), previous.second);
        else
            qunsetenv(name.constData());
    }
    m_previousEnvironment.clear();
}

void TPrivatePostgres::RestartImmediately()
{
    QString output;
    QVERIFY2(runScript({QStringLiteral("restart-immediate"), Folder()}, &output),
             qPrintable(QStringLiteral("pg-cluster.sh restart-immediate: ") + output));
    closeConnections();
}

void TPrivatePostgres::Stop()
{
    closeConnections();
    QString output;
    QVERIFY2(runScript({QStringLiteral("stop"), Folder()}, &output), qPrintable(QStringLiteral("pg-cluster.sh stop: ") + output));
}

void TPrivatePostgres::Start()
{
    QString output;
    QVERIFY2(runScript({QStringLiteral("start"), Folder()}, &output), qPrintable(QStringLiteral("pg-cluster.sh start: ") + output));
}

void TPrivatePostgres::closeConnections()
{
    // The driver takes a connection the server ended for an open one, and would go on
    // sending on it.
    for (const QString& name : QSqlDatabase::connectionNames()) {
        // The false keeps the lookup from opening a closed connection. Names of other threads'
        // connections are listed too, but come back invalid here and are passed over.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid() && db.driverName() == QLatin1String("QPSQL") && db.hostName() == Folder())
            db.close();
    }
}

qint64 TPrivatePostgres::ServerProcessId() const
{
    QFile file(Folder() + QStringLiteral("/data/postmaster.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The file's first line holds the process id; an empty or unreadable number gives 0, like a
    // missing file.
    return file.readLine().trimmed().toLongLong();
}

QString TPrivatePostgres::ServerLog() const
{
    QFile file(Folder() + QStringLiteral("/server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool TPrivatePostgres::runScript(const QStringList& arguments, QString* output) const
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(kScript, arguments);
    // A restart on a busy machine waits for the crash recovery; a minute is far more.
    const bool finished = script.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(script.readAll());
    // Also reached when the script could not be started at all, where only errorString has
    // something to tell.
    if (!finished) {
        if (output)
            *output += script.errorString();
        script.kill();
        script.waitForFinished(5000);
        return false;
    }
    // The exit code means something only after a normal exit, so a crashed script counts as failed
    // whatever its code.
    return script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}
