/*
 * Feeds blocks to the audio callback and records the plugin runs that result. call_audio_callback
 * enters it on the test's own thread; fixture plugins report through audio_fixture_ran into
 * globals, which runs_seen copies out afterwards.
 */
#include "callback_harness.h"

#include "audio/audio_callback.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

Run_record recorded_runs[max_recorded_runs];
std::size_t recorded_run_count = 0;

extern "C" void audio_fixture_ran(unsigned long frames, const LADSPA_Data* first_input) {
    if (recorded_run_count < max_recorded_runs) {
        Run_record& record = recorded_runs[recorded_run_count];
        record.frames = frames;
        record.had_input = first_input != nullptr;
        record.first_input = first_input != nullptr ? first_input[0] : 0.0f;
#if defined(__SSE__)
        record.control_word = _mm_getcsr();
#endif
    }
    // Runs past the 16 stored records still count: after 20 runs this is 20, and runs_seen returns
    // the first 16.
    ++recorded_run_count;
}

std::vector<Run_record> runs_seen() {
    const std::size_t kept = std::min(recorded_run_count, max_recorded_runs);
    return std::vector<Run_record>(recorded_runs, recorded_runs + kept);
}

void Callback_test::SetUp() {
#if defined(__SSE__)
    control_word_ = _mm_getcsr();
#endif
    Host_test::SetUp();
}

void Callback_test::TearDown() {
    Host_test::TearDown();
#if defined(__SSE__)
    // Comes after the base teardown, so a mode changed there is undone too.
    _mm_setcsr(control_word_);
#endif
}

int call_audio_callback(const float* input, float* output, unsigned long frames,
                        PaStreamCallbackFlags flags) {
    const PaStreamCallbackTimeInfo time{};
    return audio_callback(input, output, frames, &time, flags, nullptr);
}

std::vector<float> ramp(std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Above 16777216 a float skips whole numbers, so longer ramps would repeat values.
        samples[i] = static_cast<float>(i);
    }
    return samples;
}

std::vector<std::uint32_t> bits_of(const float* samples, std::size_t count) {
    std::vector<std::uint32_t> bits(count);
    // Bit patterns tell 0.0 from -0.0 and let a NaN match itself, unlike float comparison.
    std::memcpy(bits.data(), samples, count * sizeof(float));
    return bits;
}
