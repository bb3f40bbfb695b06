// The audio callback on blocks as PortAudio delivers them, through fixture
// plugins loaded the way the host loads any plugin.
#include "callback_harness.h"

#include "audio/status_queue.h"
#include "plugin/port_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// The lines the main thread writes for what the callback queued: the text
// a user sees in the terminal.
std::string queued_lines() {
    std::ostringstream out;
    write_queued_status_lines(out);
    return out.str();
}

float from_bits(std::uint32_t bits) {
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Output pre-filled with this shows any sample the callback failed to write.
const float garbage = from_bits(0x7FBADBADu);

std::vector<float> garbage_block(std::size_t frames) {
    return std::vector<float>(frames, garbage);
}

std::vector<unsigned long> frames_of(const std::vector<Run_record>& runs) {
    std::vector<unsigned long> frames;
    for (const Run_record& run : runs) {
        frames.push_back(run.frames);
    }
    return frames;
}

using AudioCallback = Callback_test;

struct Status_case {
    PaStreamCallbackFlags flags;
    std::string line;
};

TEST_F(AudioCallback, WritesOneStatusLinePerFlaggedBlockAndProcessesTheBlockAnyway) {
    const std::string all_five = input_underflow_text + input_overflow_text +
                                 output_underflow_text + output_overflow_text +
                                 output_priming_text + "\n";
    const Status_case cases[] = {
        {0, ""},
        {paInputUnderflow, input_underflow_text + "\n"},
        {paInputOverflow, input_overflow_text + "\n"},
        {paOutputUnderflow, output_underflow_text + "\n"},
        {paOutputOverflow, output_overflow_text + "\n"},
        {paPrimingOutput, output_priming_text + "\n"},
        {0x1F, all_five},
        {0x20 | 0x100, "\n"},
        {paInputUnderflow | paOutputUnderflow, input_underflow_text + output_underflow_text + "\n"},
        {std::numeric_limits<PaStreamCallbackFlags>::max(), all_five},
    };
    prepare("audio_copy", 512);
    const std::vector<float> input = ramp(512);
    for (const Status_case& status : cases) {
        SCOPED_TRACE(status.flags);
        std::vector<float> output = garbage_block(512);
        recorded_run_count = 0;
        const int result = call_audio_callback(input.data(), output.data(), 512, status.flags);
        EXPECT_EQ(status.line, queued_lines());
        EXPECT_EQ(paContinue, result);
        EXPECT_EQ(std::vector<unsigned long>{512}, frames_of(runs_seen()));
        EXPECT_EQ(bits_of(input), bits_of(output));
    }
}

// While standard output takes nothing, the queue fills; the blocks after
// that are processed all the same and lose only their lines. Once the main
// thread writes again, the oldest lines come first, in block order.
TEST_F(AudioCallback, KeepsTheOldestLinesWhenTheQueueIsFullAndProcessesEveryBlock) {
    const PaStreamCallbackFlags order[] = {paInputUnderflow, paOutputUnderflow, paPrimingOutput};
    const std::string texts[] = {input_underflow_text + "\n", output_underflow_text + "\n",
                                 output_priming_text + "\n"};
    constexpr std::size_t overflow = 10;
    prepare("audio_copy", 64);
    const std::vector<float> input = ramp(64);
    std::vector<float> output(64);
    for (std::size_t block = 0; block < status_queue_capacity + overflow; ++block) {
        call_audio_callback(input.data(), output.data(), 64, order[block % 3]);
    }
    EXPECT_EQ(status_queue_capacity + overflow, recorded_run_count);

    std::string expected;
    for (std::size_t block = 0; block < status_queue_capacity; ++block) {
        expected += texts[block % 3];
    }
    EXPECT_EQ(expected, queued_lines());
    // Room again: the next flagged block has its line.
    call_audio_callback(input.data(), output.data(), 64, paInputOverflow);
    EXPECT_EQ(input_overflow_text + "\n", queued_lines());
}

TEST_F(AudioCallback, CopiesSamplesInAndOutBitForBit) {
    // Quiet and signalling NaNs with payloads, denormals of both signs, the
    // zeros, infinities and the extremes: any arithmetic on the way, even a
    // gain of 1 under flush-to-zero, changes one of them.
    const std::uint32_t patterns[] = {
        0x7FC12345u, 0xFFC00001u, 0x7F800001u, 0xFFBFFFFFu, 0x00000001u, 0x807FFFFFu,
        0x00400000u, 0x80000000u, 0x00000000u, 0x7F800000u, 0xFF800000u, 0x7F7FFFFFu,
        0x00800000u, 0x3F800000u, 0xBF7FFFFFu, 0x33333333u,
    };
    std::vector<float> input(512);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = from_bits(patterns[i % std::size(patterns)]);
    }
    const std::vector<std::uint32_t> sent = bits_of(input);
    prepare("audio_copy", 512);
    std::vector<float> output = garbage_block(512);

    call_audio_callback(input.data(), output.data(), 512);

    EXPECT_EQ(sent, bits_of(input_audio_buffers.front(), 512)) << "copy in";
    EXPECT_EQ(sent, bits_of(output)) << "copy out";
    EXPECT_EQ(sent, bits_of(input)) << "the captured block is only read";
}

#if defined(__SSE__)
TEST_F(AudioCallback, RunsThePluginWithDenormalsFlushedOnEveryCall) {
    constexpr unsigned flush_to_zero = 0x8000;
    constexpr unsigned denormals_are_zero = 0x0040;
    prepare("audio_copy", 64);
    const std::vector<float> input = ramp(64);
    std::vector<float> output(64);
    for (int call = 0; call < 2; ++call) {
        // A driver may hand the callback a thread in either mode, at any call.
        _mm_setcsr(_mm_getcsr() & ~(flush_to_zero | denormals_are_zero));
        recorded_run_count = 0;
        call_audio_callback(input.data(), output.data(), 64);
        ASSERT_EQ(1u, recorded_run_count);
        EXPECT_EQ(flush_to_zero | denormals_are_zero,
                  recorded_runs[0].control_word & (flush_to_zero | denormals_are_zero));
    }
}
#endif

TEST_F(AudioCallback, FillsOnlyTheFirstInputAndPlaysOnlyTheFirstOutput) {
    prepare("audio_two_ports", 256);
    ASSERT_EQ(2u, input_audio_buffers.size());
    const std::vector<float> second_input(256, -3.25f);
    std::memcpy(input_audio_buffers[1], second_input.data(), 256 * sizeof(float));
    const std::vector<float> input = ramp(256);
    std::vector<float> output = garbage_block(256);

    call_audio_callback(input.data(), output.data(), 256);

    EXPECT_EQ(bits_of(second_input), bits_of(input_audio_buffers[1], 256));
    EXPECT_EQ(bits_of(input), bits_of(output));
    // The plugin did compute the second output; it is just not played.
    EXPECT_EQ(bits_of(std::vector<float>(256, 7.0f)), bits_of(output_audio_buffers[1], 256));
}

struct Missing_side_case {
    const char* what;
    const char* fixture;
    bool null_input;
    bool plugin_sees_input;
    float expected_output;
};

TEST_F(AudioCallback, RunsWithAMissingSideAndNeverPlaysStaleSamples) {
    const Missing_side_case cases[] = {
        // Nothing is copied in; the generator's own block is played.
        {"no input audio port", "audio_no_input", false, false, 0.5f},
        // Nothing to play: silence, not whatever the device's buffer held.
        {"no output audio port", "audio_no_output", false, true, 0.0f},
        // A driver without captured data: the plugin gets silence too.
        {"null input block", "audio_copy", true, true, 0.0f},
    };
    for (const Missing_side_case& side : cases) {
        SCOPED_TRACE(side.what);
        prepare(side.fixture, 128);
        if (!input_audio_buffers.empty()) {
            std::fill_n(input_audio_buffers.front(), 128, garbage);
        }
        if (!output_audio_buffers.empty()) {
            std::fill_n(output_audio_buffers.front(), 128, garbage);
        }
        const std::vector<float> input = ramp(128);
        std::vector<float> output = garbage_block(128);

        EXPECT_EQ(paContinue, call_audio_callback(side.null_input ? nullptr : input.data(),
                                                  output.data(), 128));

        const std::vector<Run_record> runs = runs_seen();
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ(128u, runs[0].frames);
        EXPECT_EQ(side.plugin_sees_input, runs[0].had_input);
        EXPECT_EQ(bits_of(std::vector<float>(128, side.expected_output)), bits_of(output));
        if (side.plugin_sees_input) {
            const std::vector<float> expected_in =
                side.null_input ? std::vector<float>(128, 0.0f) : input;
            EXPECT_EQ(bits_of(expected_in), bits_of(input_audio_buffers.front(), 128));
        }
    }
}

struct Block_case {
    std::uint32_t buffersize;
    unsigned long block;
    std::vector<unsigned long> pieces;
};

// With --buffersize 0 PortAudio picks the block lengths; with any other size
// every block is exactly that long and reaches the plugin whole.
TEST_F(AudioCallback, PassesEachBlockThroughThePluginInPiecesThatFitTheBuffers) {
    const Block_case cases[] = {
        {0, 10000, {4096, 4096, 1808}},
        {0, 8192, {4096, 4096}},
        {0, 4097, {4096, 1}},
        {0, 4096, {4096}},
        {0, 100, {100}},
        {512, 512, {512}},
        {8192, 8192, {8192}},
        {1, 1, {1}},
    };
    for (const Block_case& block : cases) {
        SCOPED_TRACE("buffersize " + std::to_string(block.buffersize) + ", block of " +
                     std::to_string(block.block));
        prepare("audio_copy", block.buffersize);
        const std::vector<float> input = ramp(block.block);
        std::vector<float> output = garbage_block(block.block);

        call_audio_callback(input.data(), output.data(), block.block, paOutputUnderflow);

        // One status line per block, however many pieces it takes.
        EXPECT_EQ(output_underflow_text + "\n", queued_lines());
        const std::vector<Run_record> runs = runs_seen();
        EXPECT_EQ(block.pieces, frames_of(runs));
        // Consecutive pieces, in order: each starts where the last ended.
        unsigned long start = 0;
        for (std::size_t i = 0; i < runs.size() && i < block.pieces.size(); ++i) {
            EXPECT_EQ(static_cast<float>(start), runs[i].first_input) << "piece " << i;
            start += block.pieces[i];
        }
        EXPECT_EQ(bits_of(input), bits_of(output));
    }
}

} // namespace
