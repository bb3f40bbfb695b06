/*
 * Feeds one shared pair of blocks to audio_callback, timed in a loop or once for a check, after
 * prepare_for_block has set up the host.
 */
#include "callback_block.h"

#include "audio/audio_callback.h"
#include "host_setup.h"

#include <algorithm>

namespace {

std::vector<float> ramp_through_zero() {
    std::vector<float> samples(block_frames);
    for (unsigned long i = 0; i < block_frames; ++i) {
        // Runs from -0.5 at i = 0 through 0 at 256 to 0.498046875 at 511; without the cast the
        // integer division would give 0 throughout.
        samples[i] = static_cast<float>(i) / block_frames - 0.5f;
    }
    return samples;
}

} // namespace

std::vector<float> captured = ramp_through_zero();
std::vector<float> played(block_frames);

void prepare_for_block(const std::string& module, const std::vector<float>& parameters) {
    Host_setup setup;
    setup.module = module;
    setup.fs = sampling_frequency;
    setup.buffersize = block_frames;
    setup.parameters = parameters;
    prepare_host(setup);
}

void callback_on_block(benchmark::State& state) {
    for (auto _ : state) {
        audio_callback(captured.data(), played.data(), block_frames, nullptr, 0, nullptr);
        benchmark::ClobberMemory();
    }
}

// Returns the shared buffer itself, so the next callback overwrites what the caller holds.
const std::vector<float>& play_block_again() {
    std::fill(played.begin(), played.end(), 0.0f);
    audio_callback(captured.data(), played.data(), block_frames, nullptr, 0, nullptr);
    return played;
}
