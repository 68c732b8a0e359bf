// Prints every run as Google Benchmark does and keeps each run's real time per
// iteration in nanoseconds, by run name (aggregates of repeated runs under
// their own names), for the summary tables that compare a case with a memcpy
// of the same bytes measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class TimingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const double unitToNs = run.time_unit == benchmark::kNanosecond    ? 1.0
                                    : run.time_unit == benchmark::kMicrosecond ? 1e3
                                    : run.time_unit == benchmark::kMillisecond ? 1e6
                                                                               : 1e9;
            m_ns[run.benchmark_name()] = run.GetAdjustedRealTime() * unitToNs;
        }
    }

    // Nanoseconds per iteration of the named run: the median of its
    // repetitions when it was repeated (--benchmark_repetitions), its one
    // run otherwise; 0 when it did not run.
    double Ns(const std::string& name) const
    {
        auto found = m_ns.find(name + "_median");
        if (found == m_ns.end())
            found = m_ns.find(name);
        return found == m_ns.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_ns;
};
