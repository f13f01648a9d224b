// The shell's start to the first paint of the module's main window, beside a bare Qt
// Widgets window started the same way, on the offscreen platform.
// - shell: the real borvan-shell on an SQLite test database (its password from the
//   environment), from just before the process is spawned to the first paint of its
//   window, which the shell writes down when BORVAN_FIRST_PAINT names a file
//   (host/FirstPaintProbe.h), then quits;
// - window: bench_start_window, a main window with a label, measured with the same probe;
// - password: the password check the shell's start includes, one Argon2id verification of
//   the user's login on the same database (TUserStore::VerifyLogin), in this process. It
//   is a deliberately slow hash, so the ratio is of the shell's median less this one.
// The shared libraries each program maps at its first paint are counted from the
// /proc/self/maps the probe writes beside the time.
#include "BenchRun.h"
#include "ServerDatabase.h"
#include "TestDatabases.h"
#include "UserStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace TestDatabases;

namespace {

struct TProgram {
    QString path;
    QStringList arguments;
    QStringList environment;   // "NAME=value", over this process's environment
};

struct TFirstPaint {
    double ms = 0;
    int libraries = 0;
    QString error;
};

// The shared objects mapped, by path: the files whose name holds ".so" as a suffix or
// before a version.
int countLibraries(const QByteArray& maps)
{
    QSet<QByteArray> files;
    for (const QByteArray& line : maps.split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0)
            continue;
        const QByteArray path = line.mid(slash);
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        if (name.endsWith(".so") || name.contains(".so."))
            files.insert(path);
    }
    return int(files.size());
}

// This process's environment with the program's own settings over it and the probe's file.
std::vector<QByteArray> environmentFor(const TProgram& program, const QString& probe)
{
    std::vector<QByteArray> entries;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        for (const QString& own : program.environment)
            replaced = replaced || entry.startsWith(own.section(QLatin1Char('='), 0, 0).toUtf8() + '=');
        if (!replaced)
            entries.push_back(entry);
    }
    for (const QString& own : program.environment)
        entries.push_back(own.toUtf8());
    entries.push_back("BORVAN_FIRST_PAINT=" + probe.toUtf8());
    return entries;
}

// The null-terminated list of pointers a spawn takes, into strings that outlive it.
std::vector<char*> pointersTo(std::vector<QByteArray>& strings)
{
    std::vector<char*> pointers;
    for (QByteArray& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

TFirstPaint startOnce(const TProgram& program, const QString& probe)
{
    TFirstPaint result;
    QFile::remove(probe);
    std::vector<QByteArray> environment = environmentFor(program, probe);
    std::vector<QByteArray> arguments{program.path.toUtf8()};
    for (const QString& a : program.arguments)
        arguments.push_back(a.toUtf8());
    const std::vector<char*> envp = pointersTo(environment);
    const std::vector<char*> argv = pointersTo(arguments);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.error = QStringLiteral("could not start %1").arg(program.path);
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QFile file(probe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1 ended with status %2 before its first paint").arg(program.path).arg(status);
        return result;
    }
    const QByteArray text = file.readAll();
    const qsizetype newline = text.indexOf('\n');
    const qint64 painted = text.left(newline).toLongLong();
    const qint64 start = std::chrono::duration_cast<std::chrono::nanoseconds>(started.time_since_epoch()).count();
    result.ms = double(painted - start) / 1e6;
    result.libraries = countLibraries(text.mid(newline + 1));
    return result;
}

void firstPaint(benchmark::State& state, const TProgram* program)
{
    const QString probe = BenchScratch().filePath(QStringLiteral("first-paint"));
    int libraries = 0;
    for (auto _ : state) {
        const TFirstPaint run = startOnce(*program, probe);
        if (!run.error.isEmpty()) {
            state.SkipWithError(run.error.toUtf8().constData());
            return;
        }
        libraries = run.libraries;
        state.SetIterationTime(run.ms / 1000.0);
    }
    state.counters["libraries"] = libraries;
}

void passwordCheck(benchmark::State& state, const TTestDatabase* db)
{
    // The shell checks its one password in memory fresh from the system, its 64 MiB
    // faulted in page by page; the allocator's dynamic threshold would otherwise keep
    // that block in this process's heap after the first check, and every later check
    // would find it faulted in already.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    TServerDatabase database(db->Settings());
    TUserStore users(database);
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(users.VerifyLogin(db->User(), db->Password()));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QCoreApplication app(argc, argv);
    // The three take turns, repetition by repetition in a random order, so that a load on
    // the machine that comes and goes weighs on the shell, the window and the password
    // check alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave);
    InitializeBenchmarks(int(args.size()), args.data(), 25);

    TTestDatabase db(QStringLiteral("sqlite"));
    const QString bin = QCoreApplication::applicationDirPath();
    const QString home = BenchScratch().path();
    const QStringList environment{QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                                  QStringLiteral("XDG_CONFIG_HOME=%1/config").arg(home),
                                  QStringLiteral("XDG_DATA_HOME=%1/data").arg(home),
                                  QStringLiteral("XDG_RUNTIME_DIR=%1").arg(home),
                                  QStringLiteral("BORVAN_USER=%1").arg(db.User()),
                                  QStringLiteral("BORVAN_PASSWORD=%1").arg(db.Password())};
    const TProgram shell{bin + QStringLiteral("/borvan-shell"),
                         {QStringLiteral("--protocol"), QStringLiteral("sqlite"), QStringLiteral("--alias"),
                          db.Settings().Database, QStringLiteral("--company"), QStringLiteral("1")},
                         environment};
    const TProgram window{bin + QStringLiteral("/bench_start_window"), {}, environment};

    benchmark::RegisterBenchmark("start/shell", firstPaint, &shell)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("start/window", firstPaint, &window)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("start/password", passwordCheck, &db)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const double shellMs = collector.median("start/shell");
    const double windowMs = collector.median("start/window");
    const double passwordMs = collector.median("start/password");
    const double withoutPassword = shellMs - passwordMs;
    const auto libraries = [&collector](const std::string& prefix) {
        for (const auto& [name, counters] : collector.counters)
            if (name.rfind(prefix, 0) == 0 && counters.count("libraries"))
                return counters.at("libraries");
        return 0.0;
    };
    const double shellLibraries = libraries("start/shell/");
    const double windowLibraries = libraries("start/window/");
    TRatioGate gate("bench_start");
    std::printf("\nmedians of the repetitions, and their ratios:\n");
    if (shellMs > 0 && windowMs > 0 && passwordMs > 0) {
        std::printf("  start to first paint: shell %.1f ms, less its password check %.1f ms: %.1f ms; bare window %.1f ms: "
                    "%.2fx (goal 2.5x)\n",
                    shellMs, passwordMs, withoutPassword, windowMs, withoutPassword / windowMs);
        gate.Keep("sqlite/first_paint_vs_window", withoutPassword / windowMs);
    }
    if (shellLibraries > 0 && windowLibraries > 0) {
        std::printf("  shared libraries mapped at the first paint: shell %.0f, bare window %.0f: %.2fx\n", shellLibraries,
                    windowLibraries, shellLibraries / windowLibraries);
        gate.Keep("sqlite/libraries_vs_window", shellLibraries / windowLibraries);
    }
    return gate.Finish();
}
