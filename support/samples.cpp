/*
 * Makes, converts and reads sample sequences, and searches recordings for the signal that was
 * played. A sample of exactly zero counts as silence throughout: count_nonzero and without_zeros
 * pass over it, and dropouts takes a run of zeros inside the signal for one gap.
 */
#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

std::vector<float> test_signal(std::size_t count) {
    std::vector<float> samples(count);
    Test_signal signal;
    for (float& sample : samples) {
        sample = signal.next();
    }
    return samples;
}

std::vector<float> doubled(std::vector<float> samples) {
    for (float& sample : samples) {
        sample *= 2.0f;
    }
    return samples;
}

std::vector<std::int32_t> as_integers(const std::vector<float>& samples) {
    std::vector<std::int32_t> integers(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The factor is a double, so the product keeps the float's full precision: 0.5 becomes
        // 1073741824. Samples must lie from -1 up to but not including 1, as 1.0 would give
        // 2147483648, one more than the type holds.
        integers[i] = static_cast<std::int32_t>(std::lround(samples[i] * 2147483648.0));
    }
    return integers;
}

std::size_t count_nonzero(const std::vector<float>& samples) {
    return static_cast<std::size_t>(
        std::count_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }));
}

std::vector<float> without_zeros(const std::vector<float>& samples) {
    std::vector<float> result;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(result),
                 [](float s) { return s != 0.0f; });
    return result;
}

// With a signal_length of 4, the samples 0 1 2 0 0 3 0 4 0 hold two gaps. The leading zero comes
// before any signal, the two zeros before 3 make one gap and the zero before 4 another, and the
// loop stops before the last.
std::size_t dropouts(const std::vector<float>& samples, std::size_t signal_length) {
    std::size_t gaps = 0;
    std::size_t signal_seen = 0;
    bool in_gap = false;
    for (const float sample : samples) {
        if (signal_seen == signal_length) {
            break;
        }
        if (sample != 0.0f) {
            // Counted when sound comes back, so silence that runs to the end is no gap.
            gaps += signal_seen > 0 && in_gap ? 1 : 0;
            ++signal_seen;
            in_gap = false;
        } else {
            in_gap = true;
        }
    }
    return gaps;
}

// In one read: the cases poll a recording that grows by 176 KB a second,
// and taken a character at a time under ThreadSanitizer that alone kept a
// loaded machine busy. A file that grows meanwhile is read as it was.
std::vector<float> read_samples(const std::string& path) {
    // Opened at its end, so that tellg gives the size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
    // Whole samples only: 10 bytes make 2, and the odd 2 bytes are left. A file that did not open
    // gives none.
    std::vector<float> samples(size > 0 ? static_cast<std::size_t>(size) / sizeof(float) : 0);
    if (!samples.empty()) {
        file.seekg(0);
        file.read(reinterpret_cast<char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
        // Cut to what the read delivered, should that be less than the size promised.
        samples.resize(static_cast<std::size_t>(file.gcount()) / sizeof(float));
    }
    return samples;
}

// Looks for the first 16 expected samples, or all of them if fewer, bit for bit. The size of
// `played` means not found.
std::size_t signal_start(const std::vector<float>& played, const std::vector<float>& expected) {
    const std::size_t run = std::min<std::size_t>(16, expected.size());
    // Written as a sum, since played.size() - run would wrap around for a recording shorter than
    // the run.
    for (std::size_t at = 0; at + run <= played.size(); ++at) {
        if (std::memcmp(&played[at], expected.data(), run * sizeof(float)) == 0) {
            return at;
        }
    }
    return played.size();
}
