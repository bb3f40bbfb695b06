// The readers of a recording, on recordings made by hand: each must name a
// changed value, a lost sample or a step back in the input as a fault, and
// tell apart what a live server may do without the program (silence, stale
// copies, a gap while nothing was linked). A reader that lets a fault pass
// as one of those would let the case that relies on it excuse the fault on
// a busy machine.
#include "recording.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const std::vector<float> input = test_signal(400);

std::vector<float> part(std::size_t from, std::size_t to) {
    return std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(from),
                              input.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<float> silence(std::size_t count) {
    return std::vector<float>(count, 0.0f);
}

// The input's samples, each one bit off: a changed value that a comparison
// by level would take for the input.
std::vector<float> altered(std::size_t from, std::size_t to) {
    std::vector<float> samples = part(from, to);
    for (float& sample : samples) {
        sample = std::nextafter(sample, 1.0f);
    }
    return samples;
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> joined;
    for (const std::vector<float>& samples : parts) {
        joined.insert(joined.end(), samples.begin(), samples.end());
    }
    return joined;
}

// Whether a reader's fault says what it should: empty when none is
// expected, else a part of its words.
void expect_fault(const std::string& fault, const std::string& expected) {
    if (expected.empty()) {
        EXPECT_EQ(fault, "");
    } else {
        EXPECT_NE(fault.find(expected), std::string::npos) << "fault: \"" << fault << "\"";
    }
}

TEST(Recording, FirstDifferenceIsTheFirstSampleNotBitForBitTheInput) {
    const struct {
        const char* name;
        std::vector<float> played;
        std::size_t offset;
        std::size_t at;
    } cases[] = {
        {"whole, after silence", join({silence(5), input, silence(3)}), 5, 405},
        {"one bit off", join({part(0, 10), altered(10, 11), part(11, 400)}), 0, 10},
        {"a silence", join({silence(2), part(0, 20), silence(1), part(20, 400)}), 2, 22},
        {"the recording ends first", part(0, 30), 0, 30},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(test_case.at, first_difference(test_case.played, test_case.offset, input))
            << test_case.name;
    }
}

TEST(Recording, StaleCopiesAreTheOnlyDifferenceTheyExcuse) {
    const struct {
        const char* name;
        std::vector<float> played;
        std::size_t start;
        std::string fault;
        std::size_t lost;
        std::size_t runs;
        std::size_t samples;
        std::size_t first_distance;
        std::size_t silent_gaps;
    } cases[] = {
        {"whole", input, 0, "", 0, 0, 0, 0, 0},
        {"a copy of what was played 64 before",
         join({part(0, 200), part(136, 168), part(200, 400)}), 0, "", 0, 1, 32, 64, 0},
        {"two copies",
         join({part(0, 100), part(90, 100), part(100, 300), part(44, 60), part(300, 400)}), 0, "",
         0, 2, 26, 10, 0},
        {"a silence", join({silence(4), part(0, 200), silence(50), part(200, 400)}), 4, "", 0, 0, 0,
         0, 1},
        // By this reader's measure a repeat is a copy played before, with
        // the input going on where it left off; the order's reader counts it.
        {"a step back in the input", join({part(0, 200), part(150, 400)}), 0, "", 0, 1, 50, 50, 0},
        {"lost samples", join({part(0, 200), part(210, 400)}), 0,
         "neither input sample 200 nor a copy of one played shortly before: it is input sample "
         "210, 10 later",
         10, 0, 0, 0, 0},
        {"a value one bit off", join({part(0, 200), altered(200, 201), part(201, 400)}), 0,
         "played sample 200 is neither input sample 200", 0, 0, 0, 0, 0},
        {"the end never arrived", part(0, 300), 0, "only 300 of 400 input samples arrived", 0, 0, 0,
         0, 0},
    };
    for (const auto& test_case : cases) {
        const Stale_copies found = stale_copies(test_case.played, test_case.start, input);
        SCOPED_TRACE(test_case.name);
        expect_fault(found.fault, test_case.fault);
        EXPECT_EQ(test_case.lost, found.lost);
        EXPECT_EQ(test_case.runs, found.runs);
        EXPECT_EQ(test_case.samples, found.samples);
        EXPECT_EQ(test_case.first_distance, found.first_distance);
        EXPECT_EQ(test_case.silent_gaps, found.silent_gaps);
    }
}

TEST(Recording, InOrderCountsDropoutsAndRepeatsAndFaultsAnyOtherSample) {
    const struct {
        const char* name;
        std::vector<float> played;
        std::string fault;
        std::size_t next;
        std::size_t dropouts;
        std::size_t dropped;
        std::size_t repeats;
        std::size_t repeated;
    } cases[] = {
        {"whole", input, "", 400, 0, 0, 0, 0},
        {"a silence", join({part(0, 100), silence(30), part(100, 400)}), "", 400, 1, 30, 0, 0},
        {"a skip", join({part(0, 100), part(130, 400)}), "", 400, 1, 30, 0, 0},
        {"a silence in place of the input", join({part(0, 100), silence(20), part(130, 400)}), "",
         400, 1, 30, 0, 0},
        {"a repeat", join({part(0, 100), part(80, 400)}), "", 400, 0, 0, 1, 20},
        {"values one bit off", join({part(0, 100), altered(100, 120), part(120, 400)}),
         "played sample 100 is none of the input's", 100, 0, 0, 0, 0},
        {"the recording ends first", join({part(0, 250), silence(10)}), "", 250, 0, 0, 0, 0},
    };
    for (const auto& test_case : cases) {
        const Order order = in_order(test_case.played, 0, input);
        SCOPED_TRACE(test_case.name);
        expect_fault(order.fault, test_case.fault);
        EXPECT_EQ(test_case.next, order.next);
        EXPECT_EQ(test_case.dropouts, order.dropouts);
        EXPECT_EQ(test_case.dropped, order.dropped);
        EXPECT_EQ(test_case.repeats, order.repeats);
        EXPECT_EQ(test_case.repeated, order.repeated);
    }
}

TEST(Recording, AResumptionGoesOnLaterInTheInputOrIsAFault) {
    const struct {
        const char* name;
        std::vector<float> played;
        std::string fault;
        std::size_t before;
        std::size_t gap;
        std::size_t lost;
        std::size_t after;
        std::size_t dropouts;
        std::size_t dropped;
    } cases[] = {
        {"resumed later", join({part(0, 150), silence(40), part(200, 400)}), "", 150, 40, 50, 200,
         0, 0},
        {"a dropout after it",
         join({part(0, 150), silence(40), part(200, 300), silence(10), part(300, 400)}), "", 150,
         40, 50, 200, 1, 10},
        {"never resumed", join({part(0, 150), silence(100)}), nothing_after_the_gap, 150, 100, 250,
         0, 0, 0},
        {"resumed with a step back", join({part(0, 150), silence(40), part(100, 400)}),
         "played sample 190 is none of the input's that follow (input sample 100 again, after 150)",
         150, 40, 250, 0, 0, 0},
        {"resumed with other values", join({part(0, 150), silence(40), altered(200, 400)}),
         "played sample 190 is none of the input's that follow (no input sample)", 150, 40, 250, 0,
         0, 0},
        {"a step back after it", join({part(0, 150), silence(40), part(200, 300), part(280, 400)}),
         "played sample 290 is none of the input's that follow (input sample 280 again, after "
         "300)",
         150, 40, 50, 100, 0, 0},
    };
    for (const auto& test_case : cases) {
        const Resumption found = resumption(test_case.played, 0, input);
        SCOPED_TRACE(test_case.name);
        expect_fault(found.fault, test_case.fault);
        EXPECT_EQ(test_case.before, found.before);
        EXPECT_EQ(test_case.gap, found.gap);
        EXPECT_EQ(test_case.lost, found.lost);
        EXPECT_EQ(test_case.after, found.after);
        EXPECT_EQ(test_case.dropouts, found.dropouts);
        EXPECT_EQ(test_case.dropped, found.dropped);
    }
}

// What a new stream's buffer may hold before its first block: noise,
// which is no sample of the input, or a stale copy of earlier input. The
// reader must tell the second from the first, or a case that lets noise
// pass would let the stale sound pass too.
TEST(Recording, NoiseBeforeTheInputGoesOnIsToldFromAStaleCopy) {
    const struct {
        const char* name;
        std::vector<float> played;
        std::size_t at;
        std::size_t noise;
        std::size_t input_samples;
    } cases[] = {
        {"silence only", join({silence(20), part(200, 300)}), 20, 0, 0},
        {"noise", join({silence(5), altered(0, 30), silence(5), part(200, 300)}), 40, 30, 0},
        {"a stale copy", join({silence(5), part(100, 110), silence(5), part(200, 300)}), 20, 10,
         10},
        {"fewer than a run of the input", join({silence(5), part(100, 110)}), 15, 10, 10},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        const Noise_before found = noise_before_the_input(test_case.played, 0, input);
        EXPECT_EQ(test_case.at, found.at);
        EXPECT_EQ(test_case.noise, found.noise);
        EXPECT_EQ(test_case.input_samples, found.input_samples);
    }
}

} // namespace
