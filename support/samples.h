// The samples that go into the virtual card and come out of it: the test
// signal, and what tells a played stream apart from it (the leading silence
// the device primes, the dropouts of under- and overflows). The card's format
// is raw little-endian 32-bit mono; floats for ZEPHRA, 32-bit integers for
// the hosts that cannot open the card as float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

// Pseudo-random samples with no zero among them, so the device's silence can
// be told from the signal, and no repeating pattern, so a shifted stream
// cannot match by accident. Each is an odd multiple of 2^-20 below 0.5 in
// magnitude: a normal float that flushing denormals cannot touch, exact
// after doubling in float and, as value * 2^31, in 32-bit integers. Made one
// sample at a time, so a stream of any length needs no storage and a reader
// can rebuild it to compare.
class Test_signal {
  public:
    // Without a branch: a stream that feeds a program on a card without a
    // clock has to be made faster than the program can take it.
    float next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint32_t bits = static_cast<std::uint32_t>(state_ >> 32);
        const float magnitude = static_cast<float>((bits & 0x7FFFFu) | 1u) * (1.0f / 1048576.0f);
        std::uint32_t sample_bits;
        std::memcpy(&sample_bits, &magnitude, sizeof sample_bits);
        sample_bits |= bits & 0x80000000u;
        float sample;
        std::memcpy(&sample, &sample_bits, sizeof sample);
        return sample;
    }

  private:
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

// The first `count` samples of the test signal.
std::vector<float> test_signal(std::size_t count);

// The samples as an amplifier at gain 2 plays them, exactly.
std::vector<float> doubled(std::vector<float> samples);

// The test signal as the integer hosts read it.
std::vector<std::int32_t> as_integers(const std::vector<float>& samples);

// The zero samples before the first non-zero one (+0 and -0 alike).
template <typename Sample> std::size_t leading_zeros(const Sample* samples, std::size_t count) {
    std::size_t zeros = 0;
    while (zeros < count && samples[zeros] == Sample{0}) {
        ++zeros;
    }
    return zeros;
}
inline std::size_t leading_zeros(const std::vector<float>& samples) {
    return leading_zeros(samples.data(), samples.size());
}

std::size_t count_nonzero(const std::vector<float>& samples);
// The samples with every zero left out: what was played, joined across the
// dropouts.
std::vector<float> without_zeros(const std::vector<float>& samples);
// Where `expected` begins in `played`: the first run of 16 of its samples
// in a row, so noise before it cannot be taken for it; the size of `played`
// if it never does.
std::size_t signal_start(const std::vector<float>& played, const std::vector<float>& expected);
// The runs of zeros that interrupt the first `signal_length` non-zero
// samples: the gaps that under- and overflows left in the played signal.
std::size_t dropouts(const std::vector<float>& samples, std::size_t signal_length);

template <typename Sample>
void write_samples(const std::string& path, const std::vector<Sample>& samples) {
    static_assert(sizeof(Sample) == 4, "the card's samples are 32 bits wide");
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(samples.data()),
               static_cast<std::streamsize>(samples.size() * sizeof(Sample)));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Whole samples only: a file that is still growing may end in a partial one.
std::vector<float> read_samples(const std::string& path);
