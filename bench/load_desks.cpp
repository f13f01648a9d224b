// A thousand desks at once on the shared deployment, through the load balancer in front of
// the service's instances (scripts/load-test.sh sets them up and runs this program).
//
// Each desk is a session of its own, made as the module's connection makes it: the server
// class through the registry, with the remote protocol. The desks are spread over a pool
// of threads (a thread serves its desks in turn, one call at a time) and, again and again,
// read the rows of a company and change or insert one of a few shared keys on what they
// read. Midway one instance is ended with SIGKILL and the desks carry on through the
// other: a call that failed on the transport is sent once more through the balancer (a
// save with the same delta, which the client library resends under the same apply id, so
// a save the dead instance committed is answered as it was); a save still unanswered stays
// for the desk's next turn, as in the desktop's change log. A desk is logged in again only
// when the service does not know its session; those logins again are counted, and their
// goal is none once sessions live in the database.
//
// Afterwards every save reported successful must have replaced exactly the value its desk
// read: the values of each key form one chain from what the table held at the start to
// what it holds at the end (a save whose outcome was never told may be in the chain or
// not). Every refusal must be a conflict, a duplicate key or a busy server.
//
// Printed: saves per second, the median and 99th percentile of saves and reads beside one
// desk alone before the load, refusals by kind, sends again, logins again, errors by
// message, and the most connections PostgreSQL held at once (sampled every 100 ms). The
// exit status is 0 only when no save was lost, every save got its answer, no call ended in
// an error (a call that found the dying instance twice is counted apart: the balancer may
// still send a connection there in the moment it dies), every desk got its session and
// none had to log in again.
#include "../tests/appserver/RowEdits.h"
#include "LoadDatabase.h"
#include "Provider.h"
#include "RemoteClient.h"
#include "ServerRegistry.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString kServerGuid = QStringLiteral("{8F3C2A71-5B4E-4D19-A6C2-3E7B9D0F1A54}");
const QString kNoRow = QStringLiteral("-");
const QString kMarkColumn = QStringLiteral("ACT_USUA");   // varchar(8): the marks are short

struct TOptions {
    QString Server;
    QString UserPrefix;
    int Users = 0;
    QString Password;
    int Desks = 0;
    int Threads = 0;
    int Seconds = 0;
    qint64 KillPid = 0;
    double KillAt = 0;
    int Keys = 0;
    int Company = 0;
    double SaveShare = 0;
    TLoadDatabase Database;
};

double elapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

QString keyOf(int k)
{
    return QStringLiteral("C%1").arg(k, 2, 10, QLatin1Char('0'));
}

// A mark no other save writes: desk and save in base 36, "d.s".
QString markOf(int desk, int save)
{
    return QStringLiteral("%1.%2").arg(desk, 0, 36).arg(save, 0, 36);
}

// The call did not get through or its answer did not come back: the instance went away.
bool isTransportFailure(const QString& message)
{
    return message.startsWith(QLatin1String("El servidor no responde"));
}

enum class TRefusal { None, Conflict, Duplicate, SaveBusy, ServiceBusy };

TRefusal refusalOf(const QString& message)
{
    if (message == TProvider::ConflictMessage())
        return TRefusal::Conflict;
    if (message == TProvider::KeyViolationMessage(QStringLiteral("NM_LQMRE")))
        return TRefusal::Duplicate;
    if (message == TProvider::BusyMessage())
        return TRefusal::SaveBusy;
    if (message.startsWith(QLatin1String("El servidor está ocupado")))
        return TRefusal::ServiceBusy;
    return TRefusal::None;
}

// A login refused because the service has too many at once: the desk tries again.
bool isLoginBusy(const QString& message)
{
    return message.startsWith(QLatin1String("El servidor está ocupado"))
           || message.startsWith(QLatin1String("El servidor de aplicaciones está atendiendo muchos inicios de sesión"));
}

struct TLink {
    QString Key, Before, After;
};

// What one thread saw; merged once the threads have ended.
struct TTally {
    std::vector<double> SaveMs, ReadMs;
    std::vector<TLink> Saved, Untold;   // untold: never answered, may have been committed
    std::map<TRefusal, int> Refusals;
    std::map<QString, int> Errors;      // by message
    int Attempts = 0;
    int SavedAfterKill = 0;
    int SentAgain = 0;                  // calls sent once more after a transport failure
    int AnsweredAgain = 0;              // of those, answered the second time
    // Not answered the second time either, in the seconds after the kill (the balancer may
    // still send a connection to the instance as it dies): a read the desk does not get, a
    // save it keeps for its next turn. At any other time it is an error.
    int ReadsUnanswered = 0, SavesUnanswered = 0;
    int LoginsAgain = 0;

    void Add(TTally&& other)
    {
        SaveMs.insert(SaveMs.end(), other.SaveMs.begin(), other.SaveMs.end());
        ReadMs.insert(ReadMs.end(), other.ReadMs.begin(), other.ReadMs.end());
        Saved.insert(Saved.end(), other.Saved.begin(), other.Saved.end());
        Untold.insert(Untold.end(), other.Untold.begin(), other.Untold.end());
        for (const auto& [kind, n] : other.Refusals)
            Refusals[kind] += n;
        for (const auto& [message, n] : other.Errors)
            Errors[message] += n;
        Attempts += other.Attempts;
        SavedAfterKill += other.SavedAfterKill;
        SentAgain += other.SentAgain;
        AnsweredAgain += other.AnsweredAgain;
        ReadsUnanswered += other.ReadsUnanswered;
        SavesUnanswered += other.SavesUnanswered;
        LoginsAgain += other.LoginsAgain;
    }
};

struct TPendingSave {
    TLink Link;
    TDelta Delta;
    Clock::time_point Started;
};

struct TDesk {
    int Number = 0;
    QString User;
    std::unique_ptr<IAppServer> Server;
    int SessionsOpened = 0;
    int Saves = 0;
    std::optional<TPendingSave> Pending;
    QRandomGenerator Random;
};

// The rows of the company as the desks read them, by key.
std::map<QString, TRow> rowsByKey(const TDataPacket& packet)
{
    std::map<QString, TRow> rows;
    const int key = packet.IndexOf(QStringLiteral("COD_MDEJ"));
    for (const TRow& row : packet.Rows)
        rows[row.value(key).toString()] = row;
    return rows;
}

// The moment the instance was killed, in milliseconds of the steady clock; -1 before.
using TKillTime = std::atomic<qint64>;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

class TDeskRunner {
public:
    TDeskRunner(const TOptions& options, TTally& tally, const TKillTime& killed)
        : m_options(options)
        , m_tally(tally)
        , m_killed(killed)
    {
    }

    // Logs the desk in, again after a while when the service has too many logins at once;
    // false when it got no session.
    bool LogIn(TDesk& desk)
    {
        TServerLogin login;
        login.Protocol = QStringLiteral("remoto");
        login.Server = m_options.Server;
        login.User = desk.User;
        login.Password = m_options.Password;
        for (int attempt = 1;; ++attempt) {
            try {
                desk.Server = CreateRemoteServer(kServerGuid, login);
                desk.SessionsOpened = ServiceSessionsOpened(*desk.Server);
                return true;
            } catch (const Exception& e) {
                if (!isLoginBusy(e.Message()) || attempt == 10) {
                    ++m_tally.Errors[QStringLiteral("inicio de sesión: ") + e.Message()];
                    return false;
                }
            }
            QThread::msleep(500 + desk.Random.bounded(1000u));
        }
    }

    // One turn of the desk: a save left unanswered is sent again; otherwise the company's
    // rows are read and, for a share of the turns, one key is saved on what was read.
    void Turn(TDesk& desk)
    {
        if (desk.Pending) {
            sendSave(desk);
        } else if (std::optional<TDataPacket> packet = read(desk)) {
            if (desk.Random.generateDouble() < m_options.SaveShare)
                startSave(desk, *packet);
        }
        countLoginsAgain(desk);
    }

    // At the end: a save still unanswered is sent again a few times, then told as untold.
    void Settle(TDesk& desk)
    {
        for (int i = 0; i < 5 && desk.Pending; ++i) {
            sendSave(desk);
            if (desk.Pending)
                QThread::msleep(1000);
        }
        if (desk.Pending) {
            m_tally.Untold.push_back(desk.Pending->Link);
            desk.Pending.reset();
        }
        countLoginsAgain(desk);
    }

private:
    // A call, sent once more when it failed on the transport; the exception of the last
    // sending escapes.
    template <class Call>
    auto twice(Call call)
    {
        try {
            return call();
        } catch (const Exception& e) {
            if (!isTransportFailure(e.Message()))
                throw;
        }
        ++m_tally.SentAgain;
        auto result = call();
        ++m_tally.AnsweredAgain;
        return result;
    }

    std::optional<TDataPacket> read(TDesk& desk)
    {
        const Clock::time_point started = Clock::now();
        try {
            TDataPacket packet = twice([&] {
                return desk.Server->GetRecords(RowEdits::Provider, QStringLiteral("SELECT * FROM NM_LQMRE WHERE COD_EMPR = :E"),
                                               {{QStringLiteral("E"), TFieldType::ftSmallint, m_options.Company}});
            });
            m_tally.ReadMs.push_back(elapsedMs(started));
            return packet;
        } catch (const Exception& e) {
            const TRefusal refusal = refusalOf(e.Message());
            if (refusal == TRefusal::ServiceBusy)
                ++m_tally.Refusals[refusal];
            else if (isTransportFailure(e.Message()) && justKilled())
                ++m_tally.ReadsUnanswered;
            else
                ++m_tally.Errors[QStringLiteral("lectura: ") + e.Message()];
            return std::nullopt;
        }
    }

    // The delta that writes the desk's next mark on a random key: a change of the row read,
    // or its insert when there was none.
    void startSave(TDesk& desk, const TDataPacket& packet)
    {
        TPendingSave save;
        save.Link.Key = keyOf(1 + int(desk.Random.bounded(quint32(m_options.Keys))));
        save.Link.After = markOf(desk.Number, desk.Saves++);
        const std::map<QString, TRow> rows = rowsByKey(packet);
        const auto found = rows.find(save.Link.Key);
        if (found == rows.end()) {
            save.Link.Before = kNoRow;
            save.Delta = RowEdits::InsertDelta(packet, m_options.Company, save.Link.Key, kMarkColumn, save.Link.After);
        } else {
            save.Link.Before = found->second.value(packet.IndexOf(kMarkColumn)).toString();
            save.Delta = RowEdits::ModifyDelta({packet.Fields, {found->second}}, kMarkColumn, save.Link.After);
        }
        // The module's dataset flags its key fields as the key.
        for (TFieldDef& field : save.Delta.Fields)
            if (field.Name.compare(QLatin1String("COD_EMPR"), Qt::CaseInsensitive) == 0
                || field.Name.compare(QLatin1String("COD_MDEJ"), Qt::CaseInsensitive) == 0)
                field.ProviderFlags |= pfInKey;
        save.Started = Clock::now();
        desk.Pending = std::move(save);
        ++m_tally.Attempts;
        sendSave(desk);
    }

    // Sends the pending save: the same delta each time, so the client library names it
    // with the same apply id. It stays pending only when no answer came back.
    void sendSave(TDesk& desk)
    {
        TPendingSave& save = *desk.Pending;
        QString refused;
        try {
            const TApplyResult result = twice([&] { return desk.Server->ApplyUpdates(RowEdits::Provider, save.Delta, 0); });
            if (result.Applied && result.ErrorCount == 0) {
                m_tally.Saved.push_back(save.Link);
                m_tally.SavedAfterKill += m_killed >= 0 ? 1 : 0;
                m_tally.SaveMs.push_back(elapsedMs(save.Started));
                desk.Pending.reset();
                return;
            }
            refused = result.Errors.empty() ? QStringLiteral("no aplicado, sin errores") : result.Errors.front().Message;
        } catch (const Exception& e) {
            if (isTransportFailure(e.Message())) {
                if (justKilled())
                    ++m_tally.SavesUnanswered;
                else
                    ++m_tally.Errors[QStringLiteral("guardado, queda para el turno siguiente: ") + e.Message()];
                return;
            }
            refused = e.Message();
        }
        const TRefusal refusal = refusalOf(refused);
        if (refusal == TRefusal::None)
            ++m_tally.Errors[QStringLiteral("guardado: ") + refused];
        else
            ++m_tally.Refusals[refusal];
        m_tally.SaveMs.push_back(elapsedMs(save.Started));
        desk.Pending.reset();
    }

    // Within the time the balancer takes to leave the instance out (two failed checks a
    // second apart) and the client to connect again, with room to spare.
    bool justKilled() const { return m_killed >= 0 && nowMs() - m_killed < 10000; }

    void countLoginsAgain(TDesk& desk)
    {
        const int opened = ServiceSessionsOpened(*desk.Server);
        m_tally.LoginsAgain += opened - desk.SessionsOpened;
        desk.SessionsOpened = opened;
    }

    const TOptions& m_options;
    TTally& m_tally;
    const TKillTime& m_killed;
};

// Follows one key's saves from the value it started with: every acknowledged save in
// one chain that ends at the stored value, untold saves in it or not. Empty when so, else
// what is wrong.
QString checkChain(const QString& key, const QString& start, const QString& end, const std::vector<TLink>& saved,
                   const std::vector<TLink>& untold)
{
    std::map<QString, QString> next;   // the value an acknowledged save found, and the one it left
    for (const TLink& link : saved)
        if (!next.emplace(link.Before, link.After).second)
            return QStringLiteral("%1: dos guardados reemplazaron %2").arg(key, link.Before);
    std::multimap<QString, QString> maybe;
    for (const TLink& link : untold)
        maybe.emplace(link.Before, link.After);
    // Depth first over the untold saves; acknowledged ones are followed without choice. No
    // chain is longer than all the saves together (a longer one goes round in a circle).
    const std::size_t longest = saved.size() + untold.size();
    std::function<bool(QString, std::size_t, std::size_t)> walk = [&](QString mark, std::size_t followed, std::size_t length) {
        for (auto it = next.find(mark); it != next.end() && length <= longest; it = next.find(mark)) {
            mark = it->second;
            ++followed;
            ++length;
        }
        if (followed == saved.size() && mark == end)
            return true;
        const auto [from, to] = maybe.equal_range(mark);
        for (auto it = from; it != to && length < longest; ++it)
            if (walk(it->second, followed, length + 1))
                return true;
        return false;
    };
    if (!walk(start, 0, 0))
        return QStringLiteral("%1: %2 guardados confirmados no forman una cadena de %3 a %4").arg(key).arg(saved.size()).arg(start, end);
    return {};
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

TOptions parseOptions(const QCoreApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Muchos escritorios a la vez contra el servicio detrás del balanceador; una instancia se termina a mitad de la "
        "carga. La contraseña de los usuarios viene de BORVAN_LOAD_PASSWORD."));
    parser.addHelpOption();
    const auto option = [&parser](const char* name, const char* text, const char* value, const QString& fallback = {}) {
        parser.addOption(QCommandLineOption(QLatin1String(name), QString::fromUtf8(text), QLatin1String(value), fallback));
        return QLatin1String(name);
    };
    const auto server = option("server", "Balanceador delante del servicio.", "host:puerto");
    const auto prefix = option("user-prefix", "Usuarios PREFIJO001, PREFIJO002, ...", "prefijo", QStringLiteral("CARGA"));
    const auto users = option("users", "Cuántos usuarios se reparten los escritorios.", "n", QStringLiteral("50"));
    const auto desks = option("desks", "Escritorios simulados.", "n", QStringLiteral("1000"));
    const auto threads = option("threads", "Hilos que atienden a los escritorios.", "n", QStringLiteral("100"));
    const auto seconds = option("seconds", "Duración de la carga.", "s", QStringLiteral("60"));
    const auto kill = option("kill", "Proceso de la instancia que se termina con SIGKILL.", "pid");
    const auto killAt = option("kill-at", "Segundos de carga antes de terminarla (la mitad).", "s");
    const auto keys = option("keys", "Llaves compartidas que se guardan.", "n", QStringLiteral("20"));
    const auto company = option("company", "Empresa de las filas.", "n", QStringLiteral("7"));
    const auto share = option("save-share", "Parte de los turnos que guardan.", "0..1", QStringLiteral("0.5"));
    const auto pgHost = option("pg-host", "Carpeta del socket de PostgreSQL.", "carpeta");
    const auto pgPort = option("pg-port", "Puerto de PostgreSQL.", "n", QStringLiteral("5432"));
    const auto pgDatabase = option("pg-database", "Base de datos.", "nombre", QStringLiteral("borvan_test"));
    const auto pgUser = option("pg-user", "Superusuario de PostgreSQL (cuenta y comprueba).", "usuario", QStringLiteral("postgres"));
    parser.process(app);

    TOptions o;
    o.Server = parser.value(server);
    o.UserPrefix = parser.value(prefix);
    o.Users = parser.value(users).toInt();
    o.Password = qEnvironmentVariable("BORVAN_LOAD_PASSWORD");
    o.Desks = parser.value(desks).toInt();
    o.Threads = std::max(1, std::min(parser.value(threads).toInt(), o.Desks));
    o.Seconds = parser.value(seconds).toInt();
    o.KillPid = parser.value(kill).toLongLong();
    o.KillAt = parser.isSet(killAt) ? parser.value(killAt).toDouble() : o.Seconds / 2.0;
    o.Keys = parser.value(keys).toInt();
    o.Company = parser.value(company).toInt();
    o.SaveShare = parser.value(share).toDouble();
    o.Database.Host = parser.value(pgHost);
    o.Database.Port = parser.value(pgPort).toInt();
    o.Database.Database = parser.value(pgDatabase);
    o.Database.User = parser.value(pgUser);
    if (o.Server.isEmpty() || o.Database.Host.isEmpty() || o.Password.isEmpty() || o.Users <= 0 || o.Desks <= 0 || o.Seconds <= 0
        || o.Keys <= 0)
        throw EServerError(QStringLiteral("Faltan --server, --pg-host o BORVAN_LOAD_PASSWORD, o un número no es válido."));
    return o;
}

struct TRun {
    TTally Alone, Load;
    int WithSession = 0;
    double LoginSeconds = 0, LoadSeconds = 0, KilledAt = -1;
    int PeakConnections = 0;
    TKillTime Killed{-1};
};

// Runs work(runner, desks) on the pool of threads, each thread with its own tally and its
// own desks (desk i on thread i modulo the threads).
template <class Work>
void onThreads(const TOptions& options, std::vector<TDesk>& desks, std::vector<TTally>& tallies, const TRun& run, Work work)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < options.Threads; ++t)
        threads.emplace_back([&, t] {
            TDeskRunner runner(options, tallies[std::size_t(t)], run.Killed);
            std::vector<TDesk*> mine;
            for (std::size_t d = std::size_t(t); d < desks.size(); d += std::size_t(options.Threads))
                mine.push_back(&desks[d]);
            work(runner, mine);
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Every desk of a thread, or those with a session.
template <class Work>
void eachDesk(const std::vector<TDesk*>& desks, bool withSession, Work work)
{
    for (TDesk* desk : desks)
        if (!withSession || desk->Server)
            work(*desk);
}

// One desk alone first, the figures without load; then every desk logs in and the load
// runs for its seconds, one instance killed on the way; then the saves left unanswered are
// settled and the sessions closed.
void runDesks(const TOptions& options, TRun& run)
{
    std::vector<TDesk> desks(std::size_t(options.Desks));
    for (int d = 0; d < options.Desks; ++d) {
        TDesk& desk = desks[std::size_t(d)];
        desk.Number = d;
        desk.User = options.UserPrefix + QStringLiteral("%1").arg(d % options.Users + 1, 3, 10, QLatin1Char('0'));
        desk.Random.seed(quint32(d) * 7919u + 17u);
    }
    {
        TDeskRunner alone(options, run.Alone, run.Killed);
        if (!alone.LogIn(desks[0]))
            throw EServerError(QStringLiteral("El primer escritorio no pudo iniciar sesión: %1").arg(run.Alone.Errors.begin()->first));
        for (int i = 0; i < 200; ++i)
            alone.Turn(desks[0]);
        alone.Settle(desks[0]);
    }

    std::vector<TTally> tallies(std::size_t(options.Threads));
    const Clock::time_point loginStart = Clock::now();
    onThreads(options, desks, tallies, run, [](TDeskRunner& runner, const std::vector<TDesk*>& mine) {
        eachDesk(mine, false, [&](TDesk& desk) {
            if (!desk.Server)
                runner.LogIn(desk);
        });
    });
    run.LoginSeconds = elapsedMs(loginStart) / 1000;
    run.WithSession = int(std::count_if(desks.begin(), desks.end(), [](const TDesk& d) { return d.Server != nullptr; }));

    std::atomic<bool> stop{false};
    const Clock::time_point start = Clock::now();
    std::thread load([&] {
        onThreads(options, desks, tallies, run, [&stop](TDeskRunner& runner, const std::vector<TDesk*>& mine) {
            // A thread whose desks have no session has nothing to do.
            const bool any = std::any_of(mine.begin(), mine.end(), [](const TDesk* d) { return d->Server != nullptr; });
            while (any && !stop)
                eachDesk(mine, true, [&](TDesk& desk) {
                    if (!stop)
                        runner.Turn(desk);
                });
        });
    });
    const auto at = [&](double seconds) { return start + std::chrono::milliseconds(qint64(seconds * 1000)); };
    if (options.KillPid > 0 && options.KillAt < options.Seconds) {
        std::this_thread::sleep_until(at(options.KillAt));
        run.Killed = nowMs();
        ::kill(pid_t(options.KillPid), SIGKILL);
        run.KilledAt = elapsedMs(start) / 1000;
        std::printf("instancia %lld terminada con SIGKILL a los %.1f s\n", options.KillPid, run.KilledAt);
        std::fflush(stdout);
    }
    std::this_thread::sleep_until(at(options.Seconds));
    stop = true;
    load.join();
    run.LoadSeconds = elapsedMs(start) / 1000;

    onThreads(options, desks, tallies, run, [](TDeskRunner& runner, const std::vector<TDesk*>& mine) {
        eachDesk(mine, true, [&](TDesk& desk) {
            runner.Settle(desk);
            desk.Server.reset();
        });
    });
    for (TTally& tally : tallies)
        run.Load.Add(std::move(tally));
}

const char* refusalName(TRefusal kind)
{
    switch (kind) {
    case TRefusal::Conflict:
        return "conflicto";
    case TRefusal::Duplicate:
        return "llave repetida";
    case TRefusal::SaveBusy:
        return "guardados simultáneos";
    case TRefusal::ServiceBusy:
        return "servidor ocupado";
    case TRefusal::None:
        break;
    }
    return "?";
}

// Prints the figures; returns whether every goal was met.
bool report(const TOptions& options, const TRun& run, int maxConnections, const QStringList& chainFaults)
{
    const TTally& t = run.Load;
    int saved = int(t.Saved.size());
    std::printf("\n%d escritorios (%d con sesión) de %d usuarios en %d hilos; inicio de sesión de todos en %.1f s\n",
                options.Desks, run.WithSession, options.Users, options.Threads, run.LoginSeconds);
    std::printf("carga de %.1f s: %d guardados (%.1f/s) de %d intentos, %zu lecturas\n", run.LoadSeconds, saved,
                saved / run.LoadSeconds, t.Attempts, t.ReadMs.size());
    if (run.KilledAt >= 0)
        std::printf("  antes de terminar la instancia %.1f guardados/s, después %.1f/s\n",
                    (saved - t.SavedAfterKill) / run.KilledAt, t.SavedAfterKill / (run.LoadSeconds - run.KilledAt));
    std::printf("guardados: mediana %.1f ms, p99 %.1f ms (un escritorio solo: mediana %.1f ms)\n", percentile(t.SaveMs, 0.5),
                percentile(t.SaveMs, 0.99), percentile(run.Alone.SaveMs, 0.5));
    std::printf("lecturas:  mediana %.1f ms, p99 %.1f ms (un escritorio solo: mediana %.1f ms)\n", percentile(t.ReadMs, 0.5),
                percentile(t.ReadMs, 0.99), percentile(run.Alone.ReadMs, 0.5));
    std::printf("rechazos:");
    for (TRefusal kind : {TRefusal::Conflict, TRefusal::Duplicate, TRefusal::SaveBusy, TRefusal::ServiceBusy})
        std::printf(" %s %d;", refusalName(kind), t.Refusals.count(kind) ? t.Refusals.at(kind) : 0);
    std::printf("\nenviados de nuevo tras fallar el transporte: %d, %d respondidos\n", t.SentAgain, t.AnsweredAgain);
    std::printf("  sin respuesta tampoco entonces, recién terminada la instancia: %d lecturas, %d guardados (enviados "
                "otra vez en el turno siguiente); guardados sin respuesta al final: %zu\n",
                t.ReadsUnanswered, t.SavesUnanswered, t.Untold.size());
    std::printf("sesiones abiertas de nuevo: %d (objetivo: 0)\n", t.LoginsAgain);
    int errors = 0;
    std::vector<std::pair<int, QString>> byCount;
    for (const auto& [message, n] : t.Errors) {
        errors += n;
        byCount.emplace_back(n, message);
    }
    std::sort(byCount.rbegin(), byCount.rend());
    std::printf("errores: %d\n", errors);
    for (std::size_t i = 0; i < byCount.size() && i < 12; ++i)
        std::printf("  %6d  %s\n", byCount[i].first, qPrintable(byCount[i].second.left(200)));
    std::printf("conexiones de PostgreSQL: %d a la vez como máximo (max_connections = %d)\n", run.PeakConnections,
                maxConnections);
    for (const QString& fault : chainFaults)
        std::printf("GUARDADO PERDIDO: %s\n", qPrintable(fault));
    std::printf("%s\n", chainFaults.isEmpty() ? "ningún guardado confirmado se perdió ni se sobrescribió"
                                               : "hay guardados confirmados perdidos o sobrescritos");
    return chainFaults.isEmpty() && t.Untold.empty() && errors == 0 && run.WithSession == options.Desks && t.LoginsAgain == 0;
}

int run(const TOptions& options)
{
    QSqlDatabase db = options.Database.Open(QStringLiteral("check"));
    QSqlQuery show(db);
    const int maxConnections = show.exec(QStringLiteral("SHOW max_connections")) && show.next() ? show.value(0).toInt() : 0;
    const std::map<QString, QString> startMarks = StoredValues(db, options.Company, kMarkColumn);

    TRun run;
    {
        TConnectionSampler sampler(options.Database);
        runDesks(options, run);
        run.PeakConnections = sampler.Peak();
    }

    const std::map<QString, QString> endMarks = StoredValues(db, options.Company, kMarkColumn);
    std::map<QString, std::vector<TLink>> saved, untold;
    for (const TTally* tally : {&run.Alone, &run.Load}) {
        for (const TLink& link : tally->Saved)
            saved[link.Key].push_back(link);
        for (const TLink& link : tally->Untold)
            untold[link.Key].push_back(link);
    }
    QStringList faults;
    for (int k = 1; k <= options.Keys; ++k) {
        const QString key = keyOf(k);
        const auto markOfKey = [&key](const std::map<QString, QString>& marks) {
            const auto found = marks.find(key);
            return found == marks.end() ? kNoRow : found->second;
        };
        const QString fault = checkChain(key, markOfKey(startMarks), markOfKey(endMarks), saved[key], untold[key]);
        if (!fault.isEmpty())
            faults << fault;
    }
    return report(options, run, maxConnections, faults) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run(parseOptions(app));
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message()));
        return 2;
    }
}
