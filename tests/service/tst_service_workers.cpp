// The service's worker pool on its own (ServiceSessions.h): a strand's jobs one at a time
// in the order they were posted, whichever threads post them; the jobs of different
// strands side by side; a stop that lets the jobs posted run and ends the idle workers.
#include "ServiceSessions.h"

#include <QTest>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

// Long enough for any machine; reached only when a job never ran.
constexpr auto kNeverMs = std::chrono::seconds(60);

} // namespace

class tst_ServiceWorkers : public QObject {
    Q_OBJECT

private slots:
    void strandKeepsItsOrder_data();
    void strandKeepsItsOrder();
    void strandsRunSideBySide();
    void stopRunsWhatWasPostedAndEndsTheWorkers();
};

void tst_ServiceWorkers::strandKeepsItsOrder_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("posters");
    QTest::newRow("one worker, one poster") << 1 << 1;
    QTest::newRow("fewer workers than strands") << 3 << 8;
    QTest::newRow("more workers than strands") << 16 << 4;
}

// Each poster posts to every strand; a strand's jobs must never overlap, and each
// poster's jobs on a strand must run in the order it posted them.
void tst_ServiceWorkers::strandKeepsItsOrder()
{
    QFETCH(int, workers);
    QFETCH(int, posters);
    constexpr int kStrands = 6, kJobs = 400;
    struct TSeen {
        std::atomic<bool> Running{false};
        std::vector<int> Last;   // per poster, the last job seen; used by one job at a time
        bool Overlapped = false, OutOfOrder = false;
    };
    std::vector<TSeen> seen(kStrands);
    std::vector<std::shared_ptr<TWorkerPool::TStrand>> strands;
    for (TSeen& s : seen)
        s.Last.assign(std::size_t(posters), -1);
    for (int s = 0; s < kStrands; ++s)
        strands.push_back(std::make_shared<TWorkerPool::TStrand>());
    std::atomic<int> left{kStrands * posters * kJobs};
    std::promise<void> allRan;

    TWorkerPool pool(workers, {});
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
        threads.emplace_back([&, p] {
            for (int j = 0; j < kJobs; ++j)
                for (int s = 0; s < kStrands; ++s)
                    pool.Post(strands[std::size_t(s)], [&, p, j, s] {
                        TSeen& mine = seen[std::size_t(s)];
                        if (mine.Running.exchange(true))
                            mine.Overlapped = true;
                        if (mine.Last[std::size_t(p)] != j - 1)
                            mine.OutOfOrder = true;
                        mine.Last[std::size_t(p)] = j;
                        mine.Running = false;
                        if (--left == 0)
                            allRan.set_value();
                    });
        });
    for (std::thread& t : threads)
        t.join();
    QCOMPARE(allRan.get_future().wait_for(kNeverMs), std::future_status::ready);
    for (int s = 0; s < kStrands; ++s) {
        QVERIFY2(!seen[std::size_t(s)].Overlapped, qPrintable(QStringLiteral("strand %1 ran two jobs at once").arg(s)));
        QVERIFY2(!seen[std::size_t(s)].OutOfOrder, qPrintable(QStringLiteral("strand %1 ran a job before an earlier one").arg(s)));
    }
}

// Two strands on two workers: the first strand's job waits for the second strand's to
// start, which only a second worker woken for it can do.
void tst_ServiceWorkers::strandsRunSideBySide()
{
    TWorkerPool pool(2, {});
    std::promise<void> secondStarted;
    std::promise<bool> firstSawIt;
    pool.Post([&] { firstSawIt.set_value(secondStarted.get_future().wait_for(kNeverMs) == std::future_status::ready); });
    pool.Post([&] { secondStarted.set_value(); });
    auto outcome = firstSawIt.get_future();
    QCOMPARE(outcome.wait_for(kNeverMs), std::future_status::ready);
    QVERIFY(outcome.get());
}

// Jobs waiting for a busy worker when the pool stops still run; every worker ends, the
// idle ones included, each running the end of its thread once.
void tst_ServiceWorkers::stopRunsWhatWasPostedAndEndsTheWorkers()
{
    constexpr int kWorkers = 3;
    std::atomic<int> ended{0}, ran{0};
    TWorkerPool pool(kWorkers, [&] { ++ended; });
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto strand = std::make_shared<TWorkerPool::TStrand>();
    pool.Post(strand, [&, released] {
        released.wait();
        ++ran;
    });
    pool.Post(strand, [&] { ++ran; });
    std::thread stopper([&] { release.set_value(); });
    QVERIFY(pool.Stop(kNeverMs));
    stopper.join();
    QCOMPARE(ran.load(), 2);
    QCOMPARE(ended.load(), kWorkers);
}

QTEST_GUILESS_MAIN(tst_ServiceWorkers)
#include "tst_service_workers.moc"
