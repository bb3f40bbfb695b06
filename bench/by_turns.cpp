/*
 * Runs registered benchmarks round after round and compares their CPU times. take_rounds has to
 * see the command line before Google Benchmark parses it, as it both removes and adds options.
 * run_by_turns then gathers the figures through Recorder, and print_ratio sets two of the gathered
 * lists side by side.
 */
#include "by_turns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the figures instead of printing a table per run; the caller prints
// the comparison once all rounds are in.
class Recorder : public benchmark::BenchmarkReporter {
  public:
    explicit Recorder(std::map<std::string, Round_values>& figures) : figures(figures) {}
    // Returning false here would make the library run no benchmarks.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates such as a mean are left out, so the lists hold raw runs.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) {
                continue;
            }
            // The multiplier is units per second: for microseconds, 1e9 / 1e6 gives 1000 ns per
            // unit.
            const double to_nanoseconds = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            figures[run.run_name.function_name].push_back(run.GetAdjustedCPUTime() *
                                                          to_nanoseconds);
        }
    }

  private:
    std::map<std::string, Round_values>& figures;
};

} // namespace

std::map<std::string, Round_values> run_by_turns(const std::vector<std::string>& names,
                                                 int rounds) {
    std::map<std::string, Round_values> figures;
    Recorder recorder(figures);
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& name : names) {
            // The name is used as a regular expression; without the $, flagged_callback would also
            // match flagged_callback_queue_full.
            benchmark::RunSpecifiedBenchmarks(&recorder, "^" + name + "$");
        }
    }
    return figures;
}

int take_rounds(int& argc, char**& argv, int fallback) {
    // Static, like short_runs below, because argv points into it after the return.
    static std::vector<char*> kept;
    static char short_runs[] = "--benchmark_min_time=0.1";
    int rounds = fallback;
    bool min_time_given = false;
    kept.assign(argv, argv + 1);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            // --rounds=0 and text that atoi cannot read both become 1 round.
            rounds = std::max(1, std::atoi(argv[i] + 9));
            continue;
        }
        min_time_given = min_time_given || std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
        kept.push_back(argv[i]);
    }
    if (!min_time_given) {
        kept.push_back(short_runs);
    }
    argc = static_cast<int>(kept.size());
    // argc leaves out this terminating null. data() is read after the last push_back, which may
    // move the array.
    kept.push_back(nullptr);
    argv = kept.data();
    return rounds;
}

void print_ratio(const char* what, const Round_values& a, const Round_values& b, double goal,
                 bool at_most) {
    const double ratio = paired_ratio(a, b);
    std::printf("%s: %.1f ns / %.1f ns, ratio %.3fx %s\n", what, median(a), median(b), ratio,
                goal_verdict(ratio, goal, at_most).c_str());
    std::printf("  spread over %zu rounds: %.1f..%.1f ns and %.1f..%.1f ns\n", a.size(), lowest(a),
                highest(a), lowest(b), highest(b));
}
