/*
 * Runs the registered benchmarks by turns and compares two of them round by round. run_by_turns
 * lets a Recorder collect the CPU times per benchmark name, and the paired functions match those
 * lists by position before taking a median. take_rounds edits the command line and so belongs
 * before Google Benchmark reads it.
 */
#include "rounds.h"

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
    explicit Recorder(std::map<std::string, Round_figures>& figures) : figures(figures) {}
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Failed runs carry no usable time, and aggregates such as a mean over repetitions
            // would count as extra rounds.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) {
                continue;
            }
            // The multiplier is the number of units in a second, so microseconds give 1e9 / 1e6 =
            // 1000 and a time of 2.5 becomes 2500 ns.
            const double to_nanoseconds = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            figures[run.run_name.function_name].cpu_nanoseconds.push_back(run.GetAdjustedCPUTime() *
                                                                          to_nanoseconds);
        }
    }

  private:
    std::map<std::string, Round_figures>& figures;
};

double nth(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t at =
        static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

} // namespace

double Round_figures::median() const {
    return nth(cpu_nanoseconds, 0.5);
}
double Round_figures::low() const {
    return nth(cpu_nanoseconds, 0.0);
}
double Round_figures::high() const {
    return nth(cpu_nanoseconds, 1.0);
}

std::map<std::string, Round_figures> run_by_turns(const std::vector<std::string>& names,
                                                  int rounds) {
    std::map<std::string, Round_figures> figures;
    Recorder recorder(figures);
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& name : names) {
            // The anchors keep a name that is part of another from running both.
            benchmark::RunSpecifiedBenchmarks(&recorder, "^" + name + "$");
        }
    }
    return figures;
}

int take_rounds(int& argc, char**& argv, int fallback) {
    // Static because argv points into this vector after the return; short_runs is static for the
    // same reason.
    static std::vector<char*> kept;
    static char short_runs[] = "--benchmark_min_time=0.1";
    int rounds = fallback;
    bool min_time_given = false;
    kept.assign(argv, argv + 1);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            // Text that is no number reads as 0 and is raised to one round, as is a negative
            // count.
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
    // Added after argc is taken, so argv ends in the usual null pointer without counting it, and
    // before data(), since growing may move the array.
    kept.push_back(nullptr);
    argv = kept.data();
    return rounds;
}

// A load that triples both sides of a round, from 100 and 50 to 300 and 150, leaves its ratio at
// 2. Rounds that only one side has are dropped.
double paired_ratio(const Round_figures& a, const Round_figures& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.cpu_nanoseconds.size() && i < b.cpu_nanoseconds.size(); ++i) {
        ratios.push_back(a.cpu_nanoseconds[i] / b.cpu_nanoseconds[i]);
    }
    return nth(ratios, 0.5);
}

double paired_difference(const Round_figures& a, const Round_figures& b) {
    std::vector<double> differences;
    for (std::size_t i = 0; i < a.cpu_nanoseconds.size() && i < b.cpu_nanoseconds.size(); ++i) {
        differences.push_back(a.cpu_nanoseconds[i] - b.cpu_nanoseconds[i]);
    }
    return nth(differences, 0.5);
}

void print_ratio(const char* what, const Round_figures& a, const Round_figures& b, double goal,
                 bool at_most) {
    // This need not equal the quotient of the printed medians: 10, 20, 30 against 20, 10, 40 has
    // medians of 20 and 20 but a paired ratio of 0.75.
    const double ratio = paired_ratio(a, b);
    const bool met = at_most ? ratio <= goal : ratio >= goal;
    std::printf("%s: %.1f ns / %.1f ns, ratio %.3fx (goal %s %.2fx): %s\n", what, a.median(),
                b.median(), ratio, at_most ? "<=" : ">=", goal, met ? "met" : "NOT met");
    std::printf("  spread over %zu rounds: %.1f..%.1f ns and %.1f..%.1f ns\n",
                a.cpu_nanoseconds.size(), a.low(), a.high(), b.low(), b.high());
}
