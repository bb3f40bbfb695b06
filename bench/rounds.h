// The machine these benchmarks run on is shared, so one measurement of one
// program says little: another job may have had the core. Every comparison
// here runs its benchmarks by turns, A B A B, for several rounds, and
// compares the sides round by round, so a disturbance hits both sides alike
// or shows up as spread rather than as a ratio.
#pragma once

#include <map>
#include <string>
#include <vector>

struct Round_figures {
    std::vector<double> cpu_nanoseconds; // per iteration, one value per round
    double median() const;
    double low() const;
    double high() const;
};

// Runs each registered Google Benchmark named in `names` once per round,
// in the given order, for `rounds` rounds; the results are keyed by name.
std::map<std::string, Round_figures> run_by_turns(const std::vector<std::string>& names,
                                                  int rounds);

// Takes --rounds=N out of the command line (default `fallback`) and hands the
// rest to Google Benchmark. Each run is short unless --benchmark_min_time
// says otherwise: many short turns cancel a changing load better than a few
// long ones.
int take_rounds(int& argc, char**& argv, int fallback);

// The median of the ratios a/b of each round: the two sides of one round ran
// next to each other, so a load that comes and goes cancels out of them.
double paired_ratio(const Round_figures& a, const Round_figures& b);
// The same for a - b, in nanoseconds.
double paired_difference(const Round_figures& a, const Round_figures& b);

// "<what>: <a> ns / <b> ns, ratio <paired ratio>x (goal <op> <goal>x): met|NOT met",
// then the spread of both sides.
void print_ratio(const char* what, const Round_figures& a, const Round_figures& b, double goal,
                 bool at_most);
