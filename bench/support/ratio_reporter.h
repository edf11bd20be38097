// A console reporter that, after the usual table, prints each peer's throughput
// as a ratio to zvstream's. Benchmarks are named "<operation>/<implementation>"
// with optional "/<arguments>" after it; the implementation "zvstream" is the
// reference of its operation and arguments. Throughput is items per second when
// a benchmark sets it, else bytes per second, else iterations per second.
// A ratio above 1 means zvstream is faster than that peer. A benchmark repeated
// (--benchmark_repetitions) counts with the median Google Benchmark reports for
// it (its "median" aggregate), the rule of scripts/bench_results.py.
#ifndef ZV_BENCH_RATIO_REPORTER_H
#define ZV_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1)
                continue;  // a repeated benchmark counts with its median aggregate
            const std::string name = run.run_name.str();
            const size_t first = name.find('/');
            if (first == std::string::npos)
                continue;
            const size_t second = name.find('/', first + 1);
            const std::string operation = name.substr(0, first);
            const std::string implementation =
                name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            const std::string arguments = second == std::string::npos ? "" : name.substr(second);
            const std::string key = operation + arguments;
            // Shuffled repetitions come in any order; the table keeps the order
            // of registration (the family, then the arguments).
            const std::pair<int64_t, int64_t> registered{run.family_index, run.per_family_instance_index};
            const auto placed = m_registered.find(key);
            if (placed == m_registered.end())
                m_registered.emplace(key, registered);
            else
                placed->second = std::min(placed->second, registered);
            auto& entries = m_throughput[key];
            auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const auto& e) { return e.first == implementation; });
            if (entry == entries.end())
                entries.push_back({implementation, throughputOf(run)});
            else
                entry->second = throughputOf(run);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nRatios: zvstream throughput / peer throughput (above 1: zvstream faster)\n");
        std::vector<std::string> order;
        for (const auto& entry : m_registered)
            order.push_back(entry.first);
        std::sort(order.begin(), order.end(),
                  [&](const std::string& a, const std::string& b) { return m_registered[a] < m_registered[b]; });
        for (const std::string& key : order) {
            const auto& entries = m_throughput[key];
            double reference = 0;
            for (const auto& entry : entries)
                if (entry.first == "zvstream")
                    reference = entry.second;
            if (reference <= 0)
                continue;
            std::printf("  %-36s", key.c_str());
            for (const auto& entry : entries)
                if (entry.first != "zvstream" && entry.second > 0)
                    std::printf("  vs %s %.2fx", entry.first.c_str(), reference / entry.second);
            std::printf("\n");
        }
    }

private:
    static double throughputOf(const Run& run)
    {
        for (const char* counter : {"items_per_second", "bytes_per_second"}) {
            const auto found = run.counters.find(counter);
            if (found != run.counters.end() && found->second.value > 0)
                return found->second.value;
        }
        const double seconds = run.GetAdjustedRealTime();
        return seconds > 0 ? 1.0 / seconds : 0;
    }

    // Per operation and arguments: each implementation's throughput.
    std::map<std::string, std::vector<std::pair<std::string, double>>> m_throughput;
    std::map<std::string, std::pair<int64_t, int64_t>> m_registered;  // the first registered of its runs
};

// main() for a benchmark program that ends with the ratio table.
#define ZV_BENCHMARK_MAIN_WITH_RATIOS()                              \
    int main(int argc, char** argv)                                  \
    {                                                                \
        benchmark::Initialize(&argc, argv);                          \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))      \
            return 1;                                                \
        RatioReporter reporter;                                      \
        benchmark::RunSpecifiedBenchmarks(&reporter);                \
        benchmark::Shutdown();                                       \
        return 0;                                                    \
    }

#endif
