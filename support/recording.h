// What a recording of live sound holds against the input that was fed, told
// sample by sample: a recording that compares false says nothing of why,
// and a live server has more ways than one to differ (a stream that ran
// dry, a stale copy of a buffer, a move between sinks, a gap while nothing
// was linked), of which only some are the program's doing. Each reader
// compares bit for bit; the test signal holds no zero, so silence is never
// a sample of it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Where in the recording the first sample that differs from `expected`,
// bit for bit, lies, from `offset` on; past its end when none does.
std::size_t first_difference(const std::vector<float>& played, std::size_t offset,
                             const std::vector<float>& expected);

// Longer ago than any buffer on the way between the program and the
// recording: a stale copy comes from no further back.
constexpr std::size_t stale_horizon = 16384;

// How a recording differs from the input when every difference is a stale
// copy: samples inserted in runs, each a copy of a sample played shortly
// before, with the input resuming where it left off.
struct Stale_copies {
    std::string fault; // empty when the recording has only that difference
    // Where in the recording the fault lies.
    std::size_t fault_at = 0;
    // Input samples lost there, when the sample played is one further on
    // in the input; 0 when it is a value of its own.
    std::size_t lost = 0;
    std::size_t samples = 0;
    std::size_t runs = 0;
    // How far back the first run was played before.
    std::size_t first_distance = 0;
    // Runs of silence with the input resuming after them where it left off:
    // a dropout on the way, the program's or the server's.
    std::size_t silent_gaps = 0;
    // Where in the recording the first of them lies.
    std::size_t first_gap_at = 0;
};

// The recording from `start` against `expected`, to the end of `expected`.
Stale_copies stale_copies(const std::vector<float>& played, std::size_t start,
                          const std::vector<float>& expected);

// How a played stream holds the input from where it begins, `from`: in
// order, but for dropouts (a silence, or input samples skipped) and repeats
// (a step back in the input); any other sample is a fault. A recording
// that ends early is no fault: `next` tells how far it came.
struct Order {
    std::string fault;        // empty when the stream is just that
    std::size_t next = 0;     // the input sample it reached
    std::size_t dropouts = 0; // silences and skips
    std::size_t dropped = 0;  // silent or skipped samples in them
    std::size_t repeats = 0;  // steps back
    std::size_t repeated = 0; // samples played again
};

Order in_order(const std::vector<float>& played, std::size_t from,
               const std::vector<float>& expected);

// How a recording with a gap in it resumes: the input up to the gap,
// silence, then the input again, in order, from a later sample (what was
// captured while nothing was linked is lost), to the end of the input.
// Dropouts after the resumption (silence in the middle, or input samples
// skipped) are counted; any other sample is a fault.
struct Resumption {
    std::string fault;        // empty when the recording is just that
    std::size_t before = 0;   // input samples played before the gap
    std::size_t gap = 0;      // silent samples
    std::size_t lost = 0;     // input samples never played at the resumption
    std::size_t after = 0;    // input samples played after the gap
    std::size_t dropouts = 0; // silences and skips after the resumption
    std::size_t dropped = 0;  // silent or skipped samples in them
};

// The fault of a recording in which nothing of the input came after the
// gap: sound that never came back, which is no fault of the order.
extern const char* const nothing_after_the_gap;

Resumption resumption(const std::vector<float>& played, std::size_t offset,
                      const std::vector<float>& expected);

// What stands in a recording from `from` on before the input goes on again
// (16 samples of `expected` in a row): sound that is not silence, as a
// stream's buffer holds it when the audio library plays it before its
// first block of the program's (the heap's old contents, or a sanitizer's
// fill pattern), and how much of it are samples of the input, which would be
// a stale copy of earlier sound rather than noise.
struct Noise_before {
    std::size_t at = 0; // where the input goes on; the recording's size if never
    std::size_t noise = 0;
    std::size_t input_samples = 0;
};

Noise_before noise_before_the_input(const std::vector<float>& played, std::size_t from,
                                    const std::vector<float>& expected);
