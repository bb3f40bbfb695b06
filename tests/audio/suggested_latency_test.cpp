// The latency the program suggests to PortAudio for each side: the one asked
// for, except where PortAudio's ALSA host would divide by zero (blocks of
// one frame and a latency of less than 3 frames) or take a number of frames
// that wraps around to that, and where the latency asks for more than a
// minute of buffer; and the block length PortAudio can open at once.
#include "audio/audio_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// PortAudio counts the frames at the rate the device gave, which may be up
// to 1% below the one asked for.
double lowest_frames(float latency, std::uint32_t fs) {
    return static_cast<double>(latency) * fs * 0.99;
}

enum class Expect { unchanged, zero, least_for_three_frames, a_minute };

struct Latency_case {
    float requested;
    std::uint32_t buffersize;
    std::uint32_t fs;
    Expect expect;
};

TEST(SuggestedLatency, RaisesOrLowersOnlyWhatPortAudioCannotTake) {
    const Latency_case cases[] = {
        {0.1f, 512, 44100, Expect::unchanged},
        {0.0f, 512, 44100, Expect::unchanged},
        {0.0f, 2, 44100, Expect::unchanged},
        // The block size left to PortAudio takes another way, without the
        // division.
        {0.0f, 0, 44100, Expect::unchanged},
        {0.0f, 1, 44100, Expect::least_for_three_frames},
        {0.00001f, 1, 44100, Expect::least_for_three_frames},
        {0.000068f, 1, 44100, Expect::least_for_three_frames},
        {0.00007f, 1, 44100, Expect::unchanged},
        {0.0f, 1, 8000, Expect::least_for_three_frames},
        {0.0f, 1, 4294967295u, Expect::least_for_three_frames},
        {-0.00002f, 1, 44100, Expect::least_for_three_frames},
        {-0.000034f, 4, 44100, Expect::zero},
        {-1.0f, 512, 44100, Expect::zero},
        {-1.0f, 0, 44100, Expect::zero},
        {2.0f, 4096, 2147483648u, Expect::unchanged},
        {0.25f, 0, 4294967295u, Expect::unchanged},
        {60.0f, 1, 44100, Expect::unchanged},
        {60.5f, 512, 44100, Expect::a_minute},
        {1e10f, 1, 44100, Expect::a_minute},
        {1e15f, 1, 44100, Expect::a_minute},
        {3e38f, 512, 4294967295u, Expect::a_minute},
        // No device runs at 0 Hz, and PortAudio refuses it first.
        {0.0f, 1, 0, Expect::unchanged},
    };
    for (const Latency_case& test_case : cases) {
        SCOPED_TRACE(testing::Message() << "latency " << test_case.requested << ", buffersize "
                                        << test_case.buffersize << ", fs " << test_case.fs);
        const float suggested =
            suggested_latency(test_case.requested, test_case.buffersize, test_case.fs);
        switch (test_case.expect) {
        case Expect::unchanged:
            EXPECT_EQ(test_case.requested, suggested);
            break;
        case Expect::zero:
            EXPECT_EQ(0.0f, suggested);
            break;
        case Expect::least_for_three_frames:
            EXPECT_GE(lowest_frames(suggested, test_case.fs), 3.0);
            EXPECT_LT(lowest_frames(std::nextafter(suggested, 0.0f), test_case.fs), 3.0);
            break;
        case Expect::a_minute:
            EXPECT_EQ(60.0f, suggested);
            break;
        }
    }
}

// The block length: as asked up to the longest block, which PortAudio's
// ALSA host opens at once; beyond it, the longest. 0 leaves the block
// lengths to PortAudio.
TEST(SupportedBuffersize, LowersOnlyABlockBeyondTheLongest) {
    const struct {
        std::uint32_t asked;
        std::uint32_t supported;
    } cases[] = {
        {0, 0},
        {1, 1},
        {512, 512},
        {4194303, 4194303},
        {4194304, 4194304},
        {4194305, 4194304},
        {999999999, 4194304},
        {1000000000, 4194304},
        {4294967295u, 4194304},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(test_case.supported, supported_buffersize(test_case.asked))
            << "buffersize " << test_case.asked;
    }
}

} // namespace
