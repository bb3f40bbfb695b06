// The machine the benchmarks run on is shared, so one measurement says
// little: another job may have had the core. Every comparison therefore runs
// its sides by turns, A B A B, for several rounds, keeps one figure per side
// and round, and compares the sides round by round, so a disturbance hits
// both sides alike or shows up as spread rather than as a ratio.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One figure per round, in the order of the rounds. A round whose run failed
// holds NaN, which every summary here leaves out.
using Round_values = std::vector<double>;

// The middle of the measured values (the upper one of an even count), or
// NaN when no round was measured.
double median(const Round_values& values);
double lowest(const Round_values& values);
double highest(const Round_values& values);

// Of each round, `pick` of the two sides' figures: the sides of one round
// ran seconds apart, so a load that changes more slowly cancels out.
template <typename Pick>
Round_values per_round(const Round_values& a, const Round_values& b, Pick pick) {
    Round_values picked;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        picked.push_back(pick(a[i], b[i]));
    }
    return picked;
}

// The median of the ratios a/b, and of the differences a - b, round by round.
double paired_ratio(const Round_values& a, const Round_values& b);
double paired_difference(const Round_values& a, const Round_values& b);

// "(goal <= 1.10x): met" or "(goal >= 2.00x): NOT met".
std::string goal_verdict(double ratio, double goal, bool at_most);
