#pragma once
// How the benchmark programs start and keep their figures alike: the local zone set before
// any thread exists, repetitions unless the command line gives them, and the median of
// every benchmark's repetitions kept for the ratios printed at the end.
#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Call first in main, before the application object.
inline void PrepareBenchmarkProcess()
{
    // Without TZ the C library reads the local zone's file again for every local time it
    // converts, which the timings would include; set before any thread exists.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Google Benchmark's start, with repetitions reported by their aggregates unless the
// command line says otherwise.
inline void InitializeBenchmarks(int argc, char** argv, int repetitions)
{
    std::vector<char*> args(argv, argv + argc);
    std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
    if (!given) {
        args.push_back(repeat.data());
        args.push_back(aggregates.data());
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
}

// Keeps the median of every benchmark's repetitions, for the ratios.
class TMedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.str()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // The median of the benchmark whose name begins with prefix ("entry/dataset/sqlite/1000/").
    double median(const std::string& prefix) const
    {
        for (const auto& [name, time] : medians)
            if (name.rfind(prefix, 0) == 0)
                return time;
        return 0.0;
    }
    double ratio(const std::string& a, const std::string& b) const
    {
        const double x = median(a), y = median(b);
        return y > 0 ? x / y : 0.0;
    }
    std::map<std::string, double> medians;
};

// The engines a benchmark program runs on, each kept for the whole run: the benchmarks
// hold plain pointers to them.
template <class Engine>
std::vector<std::unique_ptr<Engine>>& BenchEngines()
{
    static std::vector<std::unique_ptr<Engine>> list;
    return list;
}

// A folder for the files the benchmarks write, removed at exit.
inline QTemporaryDir& BenchScratch()
{
    static QTemporaryDir dir;
    return dir;
}
