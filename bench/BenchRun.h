#pragma once
// How the benchmark programs start and keep their figures alike: the local zone set before
// any thread exists, repetitions unless the command line gives them, and the median of
// every benchmark's repetitions kept for the ratios printed at the end.
#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>
#include <benchmark/benchmark.h>
#include <cstdio>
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
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.str()] = run.GetAdjustedRealTime();
                for (const auto& [counter, value] : run.counters)
                    counters[run.run_name.str()][counter] = value.value;
            }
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
    // The median of a counter of the benchmark of that exact name, 0 when absent.
    double counter(const std::string& name, const std::string& counter) const
    {
        const auto run = counters.find(name);
        if (run == counters.end())
            return 0.0;
        const auto value = run->second.find(counter);
        return value == run->second.end() ? 0.0 : value->second;
    }
    // The median of the benchmark of that exact name ("open/raw/sqlite/10000"), 0 when absent.
    double exact(const std::string& name) const
    {
        const auto found = medians.find(name);
        return found == medians.end() ? 0.0 : found->second;
    }
    std::map<std::string, double> medians;
    std::map<std::string, std::map<std::string, double>> counters;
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

// The ratios a program prints, each held against the figure recorded for it in
// bench/reference-ratios.txt: a ratio more than 20 % worse than its reference fails the
// run (the program's exit status), so a slower path shows when the benchmarks run, not
// in the tests. With BORVAN_BENCH_RECORD set, the run's figures replace the program's
// references instead.
class TRatioGate {
public:
    explicit TRatioGate(std::string program) : program_(std::move(program)) {}

    // Keeps a ratio under its key ("sqlite/lookup/service"). Most ratios are a time over
    // its baseline's, better when lower; a rate against its baseline's is better when higher.
    // A ratio of zero was not measured (a filter left a side out) and is not held.
    void Keep(const std::string& key, double ratio, bool higherIsBetter = false)
    {
        if (ratio > 0)
            kept_.push_back({key, ratio, higherIsBetter});
    }

    // Prints every kept ratio beside its reference and returns the exit status.
    int Finish() const
    {
        const char* path = BORVAN_BENCH_REFERENCE;
        std::vector<std::string> lines;
        std::map<std::string, double> reference;
        {
            FILE* file = std::fopen(path, "r");
            char buffer[512];
            while (file && std::fgets(buffer, sizeof buffer, file)) {
                std::string line(buffer);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                    line.pop_back();
                char program[128], key[256];
                double value = 0;
                if (std::sscanf(line.c_str(), "%127s %255s %lf", program, key, &value) == 3 && program_ == program)
                    reference[key] = value;
                else
                    lines.push_back(line);
            }
            if (file)
                std::fclose(file);
        }
        if (qEnvironmentVariableIsSet("BORVAN_BENCH_RECORD")) {
            for (const Kept& k : kept_)
                reference[k.key] = k.ratio;
            FILE* file = std::fopen(path, "w");
            if (!file) {
                std::printf("\ncould not write the references to %s\n", path);
                return 1;
            }
            for (const std::string& line : lines)
                std::fprintf(file, "%s\n", line.c_str());
            for (const auto& [key, value] : reference)
                std::fprintf(file, "%s %s %.3f\n", program_.c_str(), key.c_str(), value);
            std::fclose(file);
            std::printf("\n%zu ratios recorded as references in %s\n", kept_.size(), path);
            return 0;
        }
        int regressed = 0;
        std::printf("\nratios against their references (a regression over 20 %% fails the run):\n");
        for (const Kept& k : kept_) {
            const auto found = reference.find(k.key);
            if (found == reference.end()) {
                std::printf("  %-48s %7.2fx  no reference yet\n", k.key.c_str(), k.ratio);
                continue;
            }
            const double worse = k.higherIsBetter ? found->second / k.ratio : k.ratio / found->second;
            const bool failed = worse > 1.2;
            regressed += failed ? 1 : 0;
            std::printf("  %-48s %7.2fx  reference %7.2fx  %s\n", k.key.c_str(), k.ratio, found->second,
                        failed ? "REGRESSED" : "ok");
        }
        if (regressed > 0)
            std::printf("%d ratios regressed by more than 20 %%\n", regressed);
        return regressed > 0 ? 1 : 0;
    }

private:
    struct Kept {
        std::string key;
        double ratio;
        bool higherIsBetter;
    };
    std::string program_;
    std::vector<Kept> kept_;
};
