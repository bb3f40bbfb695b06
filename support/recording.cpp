#include "recording.h"

#include "samples.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

bool same(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// How far back the run of samples at `at` was played before: the distance
// that repeats the most of them; 0 if the sample at `at` was never played.
// A run longer than any buffer on the way tells its distance as well as the
// whole of it, at a fraction of the work.
constexpr std::size_t longest_compared_run = 4096;

std::size_t copy_distance(const std::vector<float>& played, std::size_t start, std::size_t at) {
    std::size_t best = 0;
    std::size_t best_length = 0;
    for (std::size_t distance = 1; distance <= at - start && distance <= stale_horizon;
         ++distance) {
        std::size_t length = 0;
        while (at + length < played.size() && length < longest_compared_run &&
               same(played[at + length], played[at + length - distance])) {
            ++length;
        }
        if (length > best_length) {
            best = distance;
            best_length = length;
        }
    }
    return best;
}

// How far on in the input a played sample that is not the next input
// sample lies (those between were lost); 0 when it lies nowhere near.
std::size_t skipped_to(float sample, const std::vector<float>& expected, std::size_t next) {
    for (std::size_t later = next + 1; later < expected.size() && later <= next + stale_horizon;
         ++later) {
        if (same(sample, expected[later])) {
            return later - next;
        }
    }
    return 0;
}

// What such a sample is: silence, an input sample from further on, or
// something else.
std::string what_is(float sample, std::size_t skipped, std::size_t next) {
    if (sample == 0.0f) {
        return "silence";
    }
    if (skipped > 0) {
        return "input sample " + std::to_string(next + skipped) + ", " + std::to_string(skipped) +
               " later";
    }
    return "the value " + std::to_string(sample);
}

// The silence that begins at `at`, in samples.
std::size_t zeros_from(const std::vector<float>& played, std::size_t at) {
    return leading_zeros(played.data() + at, played.size() - at);
}

} // namespace

const char* const nothing_after_the_gap = "nothing of the input after the gap";

std::size_t first_difference(const std::vector<float>& played, std::size_t offset,
                             const std::vector<float>& expected) {
    std::size_t at = offset;
    while (at < played.size() && at - offset < expected.size() &&
           same(played[at], expected[at - offset])) {
        ++at;
    }
    return at;
}

Stale_copies stale_copies(const std::vector<float>& played, std::size_t start,
                          const std::vector<float>& expected) {
    Stale_copies found;
    std::size_t at = start;
    std::size_t next = 0;
    bool in_run = false;
    while (next < expected.size()) {
        if (at >= played.size()) {
            found.fault_at = played.size();
            found.fault = "only " + std::to_string(next) + " of " +
                          std::to_string(expected.size()) + " input samples arrived";
            return found;
        }
        if (same(played[at], expected[next])) {
            ++at;
            ++next;
            in_run = false;
            continue;
        }
        // The test signal holds no zero, so silence is never a sample of it.
        if (played[at] == 0.0f) {
            found.first_gap_at = found.silent_gaps == 0 ? at : found.first_gap_at;
            ++found.silent_gaps;
            at += zeros_from(played, at);
            in_run = false;
            continue;
        }
        const std::size_t distance = copy_distance(played, start, at);
        if (distance == 0) {
            found.fault_at = at;
            found.lost = skipped_to(played[at], expected, next);
            found.fault = "played sample " + std::to_string(at - start) +
                          " is neither input sample " + std::to_string(next) +
                          " nor a copy of one played shortly before: it is " +
                          what_is(played[at], found.lost, next);
            return found;
        }
        if (!in_run) {
            found.first_distance = found.runs == 0 ? distance : found.first_distance;
            ++found.runs;
            in_run = true;
        }
        // The whole stretch that repeats at that distance is stale alike,
        // up to where the input goes on: measured once, not again at every
        // sample of it, where the work grew with the square of its length.
        std::size_t length = 1;
        while (at + length < played.size() && !same(played[at + length], expected[next]) &&
               same(played[at + length], played[at + length - distance])) {
            ++length;
        }
        found.samples += length;
        at += length;
    }
    return found;
}

Order in_order(const std::vector<float>& played, std::size_t from,
               const std::vector<float>& expected) {
    Order order;
    std::size_t at = from;
    while (at < played.size() && order.next < expected.size()) {
        if (same(played[at], expected[order.next])) {
            ++at;
            ++order.next;
            continue;
        }
        const std::size_t silent = zeros_from(played, at);
        at += silent;
        if (at == played.size()) {
            break; // the recording ends here, not the sound
        }
        const std::size_t run_end = std::min(played.size(), at + 16);
        const std::size_t found = signal_start(
            expected, std::vector<float>(played.begin() + static_cast<std::ptrdiff_t>(at),
                                         played.begin() + static_cast<std::ptrdiff_t>(run_end)));
        if (found >= expected.size()) {
            order.fault = "played sample " + std::to_string(at) + " is none of the input's";
            return order;
        }
        if (found >= order.next) {
            ++order.dropouts;
            order.dropped += std::max(silent, found - order.next);
        } else {
            ++order.repeats;
            order.repeated += order.next - found;
        }
        order.next = found;
    }
    return order;
}

Resumption resumption(const std::vector<float>& played, std::size_t offset,
                      const std::vector<float>& expected) {
    Resumption found;
    std::size_t at = offset;
    while (at < played.size() && found.before < expected.size() &&
           same(played[at], expected[found.before])) {
        ++at;
        ++found.before;
    }
    found.gap = zeros_from(played, at);
    at += found.gap;
    // Where the input goes on from `next` in what is played from `at`: the
    // count of input samples it skips, or more than there are.
    const auto skip_to = [&](std::size_t next) {
        const std::vector<float> rest(played.begin() + static_cast<std::ptrdiff_t>(at),
                                      played.end());
        const std::vector<float> remaining(expected.begin() + static_cast<std::ptrdiff_t>(next),
                                           expected.end());
        return rest.size() < 16 ? remaining.size() : signal_start(remaining, rest);
    };
    // What the sample at `at` is when it is none of the input's from `next`
    // on: a step back in the input, or no input sample at all.
    const auto not_following = [&](std::size_t next) {
        const std::vector<float> rest(played.begin() + static_cast<std::ptrdiff_t>(at),
                                      played.end());
        const std::size_t earlier = signal_start(expected, rest);
        return "after the gap, played sample " + std::to_string(at - offset) +
               " is none of the input's that follow (" +
               (earlier < next ? "input sample " + std::to_string(earlier) + " again, after " +
                                     std::to_string(next)
                               : std::string("no input sample")) +
               ")";
    };
    std::size_t next = found.before;
    found.lost = skip_to(next);
    if (found.lost >= expected.size() - next) {
        // Too little after the gap to tell what it is, or sound that is not
        // the input's going on: the second is a fault of the order.
        found.fault = played.size() - at < 16 ? nothing_after_the_gap : not_following(next);
        return found;
    }
    next += found.lost;
    while (at < played.size() && next < expected.size()) {
        if (same(played[at], expected[next])) {
            ++at;
            ++next;
            ++found.after;
            continue;
        }
        const std::size_t silent = zeros_from(played, at);
        at += silent;
        if (at == played.size()) {
            break; // the recording ends here, not the sound
        }
        const std::size_t skipped = skip_to(next);
        if (skipped >= expected.size() - next) {
            found.fault = not_following(next);
            return found;
        }
        ++found.dropouts;
        found.dropped += std::max(silent, skipped);
        next += skipped;
    }
    return found;
}

Noise_before noise_before_the_input(const std::vector<float>& played, std::size_t from,
                                    const std::vector<float>& expected) {
    constexpr std::size_t run = 16;
    const auto bits = [](float sample) {
        std::uint32_t value;
        std::memcpy(&value, &sample, sizeof value);
        return value;
    };
    // Every input sample by its bits, to find a run's candidates at once.
    std::vector<std::pair<std::uint32_t, std::size_t>> by_bits(expected.size());
    for (std::size_t at = 0; at < expected.size(); ++at) {
        by_bits[at] = {bits(expected[at]), at};
    }
    std::sort(by_bits.begin(), by_bits.end());
    const auto input_goes_on = [&](std::size_t at) {
        const auto first = std::lower_bound(by_bits.begin(), by_bits.end(),
                                            std::make_pair(bits(played[at]), std::size_t{0}));
        for (auto candidate = first; candidate != by_bits.end() && candidate->first == first->first;
             ++candidate) {
            const std::size_t start = candidate->second;
            std::size_t length = 0;
            while (length < run && at + length < played.size() &&
                   start + length < expected.size() &&
                   same(played[at + length], expected[start + length])) {
                ++length;
            }
            if (length == run) {
                return true;
            }
        }
        return false;
    };
    Noise_before found;
    for (found.at = from; found.at < played.size(); ++found.at) {
        if (played[found.at] == 0.0f) {
            continue;
        }
        if (input_goes_on(found.at)) {
            return found;
        }
        ++found.noise;
        const auto same_bits = std::lower_bound(
            by_bits.begin(), by_bits.end(), std::make_pair(bits(played[found.at]), std::size_t{0}));
        found.input_samples +=
            same_bits != by_bits.end() && same_bits->first == bits(played[found.at]) ? 1 : 0;
    }
    return found;
}
