// A desk's single-row look-up through the service while another client floods it with
// requests it must refuse, against the same look-up on a quiet service (the baseline), on
// PostgreSQL when the test server is configured and else on SQLite:
// - lookup/quiet: the module's provider read of one row, nothing else going on;
// - lookup/flooded-unauthenticated: the same, while a client sends ApplyUpdates of 80 MB
//   (40 million empty values) under a forged session, one after another;
// - lookup/flooded-oversized: the same, while a logged-in client sends saves whose decoding
//   would pass the memory budget (30 million empty values, 60 MB).
// At the end: the medians and their ratios, and the service's peak memory against its
// budget (256 MiB here).
#include "../tests/appserver/RowEdits.h"
#include "BenchRun.h"
#include "RawServiceClient.h"
#include "ServerRegistry.h"
#include "ServiceProcess.h"
#include "TestDatabases.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace TestDatabases;

namespace {

constexpr qint64 kBudgetMb = 256;

struct TSetup {
    std::unique_ptr<TTestDatabase> db;
    std::unique_ptr<TServiceProcess> service;
    std::unique_ptr<IAppServer> desk;
    std::string flood;
    std::string oversized;
};

TSetup& setup()
{
    static TSetup s;
    return s;
}

// Sends the request again and again until told to stop.
class TFlood {
public:
    TFlood(const char* method, const std::string& request, std::string session)
        : m_thread([this, method, &request, session] {
            RawService::TClient client(*setup().service, setup().service->Address());
            while (!m_stop)
                client.Call(method, request, session);
        })
    {
    }
    ~TFlood()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void lookup(benchmark::State& state, int flood)
{
    TSetup& s = setup();
    std::unique_ptr<TFlood> attacker;
    if (flood == 1) {
        attacker = std::make_unique<TFlood>("ApplyUpdates", s.flood, std::string(43, 'A'));
    } else if (flood == 2) {
        RawService::TClient client(*s.service, s.service->Address());
        attacker = std::make_unique<TFlood>("ApplyUpdates", s.oversized, client.Login(s.db->User(), s.db->Password()));
    }
    for (auto _ : state) {
        const TDataPacket packet = RowEdits::ReadRow(*s.desk, 1, QStringLiteral("01"));
        if (packet.Rows.size() != 1)
            state.SkipWithError("the look-up found no row");
    }
}

} // namespace

int main(int argc, char** argv)
{
    PrepareBenchmarkProcess();
    QCoreApplication app(argc, argv);
    InitializeBenchmarks(argc, argv, 5);

    TSetup& s = setup();
    const QString engine = Engines().contains(QLatin1String("postgresql")) ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
    s.db = std::make_unique<TTestDatabase>(engine);
    s.service = std::make_unique<TServiceProcess>(*s.db, QStringLiteral("max_message_mb=128\nmemory_budget_mb=%1").arg(kBudgetMb));
    s.service->Start();
    qputenv("BORVAN_SERVER_FINGERPRINT", s.service->Certificate().Fingerprint.toUtf8());
    TServerLogin login = s.db->Login();
    login.Protocol = QStringLiteral("remoto");
    login.Server = s.service->Address();
    s.desk = CreateRemoteServer(kModuleServerGuid, login);
    s.flood = RawService::emptyValueFlood(40'000'000);
    s.oversized = RawService::emptyRows(30000, 1000);

    const qint64 before = s.service->PeakMemoryMb();
    const std::string n = engine.toStdString();
    benchmark::RegisterBenchmark(("lookup/quiet/" + n).c_str(), lookup, 0)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("lookup/flooded-unauthenticated/" + n).c_str(), lookup, 1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("lookup/flooded-oversized/" + n).c_str(), lookup, 2)->Unit(benchmark::kMicrosecond);
    TMedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const double quiet = collector.median("lookup/quiet/" + n);
    std::printf("\nmedians of the repetitions, and their ratios (%s):\n", n.c_str());
    std::printf("  look-up, quiet service (baseline)       %10.1f us\n", quiet);
    for (const char* flood : {"flooded-unauthenticated", "flooded-oversized"}) {
        const double time = collector.median(std::string("lookup/") + flood + "/" + n);
        std::printf("  look-up, %-30s %10.1f us  %.2fx\n", flood, time, quiet > 0 ? time / quiet : 0.0);
    }
    std::printf("  service's peak memory: %lld MiB before the floods, %lld MiB after; budget %lld MiB\n", before,
                s.service->PeakMemoryMb(), kBudgetMb);
    s.desk.reset();
    s.service.reset();
    s.db.reset();
    return 0;
}
