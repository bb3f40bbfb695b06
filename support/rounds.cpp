/*
 * Boils the figures of benchmark rounds down to one number and words the verdict on it. Each
 * summary sorts its own copy without the NaN; the paired ones first combine the sides per round,
 * so a NaN on either side drops that round.
 */
#include "rounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

Round_values measured_sorted(Round_values values) {
    // Before the sort, because NaN compares false with everything and std::sort needs a consistent
    // order.
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

double median(const Round_values& values) {
    const Round_values kept = measured_sorted(values);
    return kept.empty() ? std::nan("") : kept[kept.size() / 2];
}

double lowest(const Round_values& values) {
    const Round_values kept = measured_sorted(values);
    return kept.empty() ? std::nan("") : kept.front();
}

double highest(const Round_values& values) {
    const Round_values kept = measured_sorted(values);
    return kept.empty() ? std::nan("") : kept.back();
}

double paired_ratio(const Round_values& a, const Round_values& b) {
    // Not the ratio of the medians: 2, 9, 4 against 1, 3, 4 gives ratios 2, 3, 1 and so 2, while
    // the medians 4 and 3 would give 1.33.
    return median(per_round(a, b, [](double x, double y) { return x / y; }));
}

double paired_difference(const Round_values& a, const Round_values& b) {
    return median(per_round(a, b, [](double x, double y) { return x - y; }));
}

std::string goal_verdict(double ratio, double goal, bool at_most) {
    // A NaN ratio fails either comparison, so it reads as "NOT met".
    const bool met = at_most ? ratio <= goal : ratio >= goal;
    char text[64];
    std::snprintf(text, sizeof text, "(goal %s %.2fx): %s", at_most ? "<=" : ">=", goal,
                  met ? "met" : "NOT met");
    return text;
}
