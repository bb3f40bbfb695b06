// What the flush-to-zero bits that audio_callback sets at every block are
// worth. A recursive filter fed an impulse and then silence decays through
// the denormal range, where the processor takes a slow path for every
// operation; swh's state-variable filter is such a plugin. The same sound,
// one impulse block and then a tail of silence, is run with and without the
// bits, by turns.
#include "audio/denormals.h"
#include "by_turns.h"
#include "callback_block.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/port_binding.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Two seconds of silence after the impulse.
constexpr int tail_blocks = 172;
constexpr double goal = 2.0;

// A plain low-pass at the plugin's own defaults: 440 Hz, Q 0.25, no
// resonance.
constexpr float low_pass = 1.0f;
constexpr float frequency = 440.0f;
constexpr float quality = 0.25f;
constexpr float resonance = 0.0f;

constexpr unsigned flush_bits = 0x8040; // flush-to-zero | denormals-are-zero

void run_block(bool protect) {
    if (protect) {
        enable_flush_denormals_to_zero();
    } else {
        _mm_setcsr(_mm_getcsr() & ~flush_bits);
    }
    current_plugin->descriptor->run(current_plugin->handle, block_frames);
}

// A fresh instance on the host's ports for every sound: this plugin's
// activate resets its coefficients but not its filter state, so a second
// sound on the same instance would start in the tail of the first.
void start_from_rest() {
    const LADSPA_Descriptor& descriptor = *current_plugin->descriptor;
    if (descriptor.cleanup != nullptr) {
        descriptor.cleanup(current_plugin->handle);
    }
    current_plugin->handle = descriptor.instantiate(&descriptor, sampling_frequency);
    connect_ports();
    descriptor.activate(current_plugin->handle);
}

// One impulse block, then the tail.
void play_impulse(bool protect, float impulse) {
    float* const input = input_audio_buffers.front();
    std::fill(input, input + block_frames, 0.0f);
    input[0] = impulse;
    run_block(protect);
    input[0] = 0.0f;
    for (int block = 0; block < tail_blocks; ++block) {
        run_block(protect);
    }
    benchmark::ClobberMemory();
}

void measure(benchmark::State& state, bool protect, float impulse) {
    const unsigned saved = _mm_getcsr();
    for (auto _ : state) {
        state.PauseTiming();
        start_from_rest();
        state.ResumeTiming();
        play_impulse(protect, impulse);
    }
    _mm_setcsr(saved);
}

void unprotected(benchmark::State& state) {
    measure(state, false, 1.0f);
}
void protected_by_flush(benchmark::State& state) {
    measure(state, true, 1.0f);
}
// The same blocks from a state that never leaves zero: what the plugin
// costs when no small number ever appears.
void silence_only(benchmark::State& state) {
    measure(state, false, 0.0f);
}

BENCHMARK(unprotected)->Unit(benchmark::kMicrosecond);
BENCHMARK(protected_by_flush)->Unit(benchmark::kMicrosecond);
BENCHMARK(silence_only)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    const int rounds = take_rounds(argc, argv, 31);
    benchmark::Initialize(&argc, argv);
    prepare_for_block(ZEPHRA_LADSPA_DIR "/svf_1214.so", {low_pass, frequency, quality, resonance});
    auto figures = run_by_turns({"unprotected", "protected_by_flush", "silence_only"}, rounds);
    std::printf("denormals: svf_1214 low-pass 440 Hz, impulse then %d blocks of %lu frames of "
                "silence\n",
                tail_blocks, block_frames);
    print_ratio("unprotected / protected", figures["unprotected"], figures["protected_by_flush"],
                goal, false);
    // No goal: how far the protected tail still is from a filter at rest.
    std::printf("protected / silence only: %.1f us / %.1f us, ratio %.3fx\n",
                median(figures["protected_by_flush"]) / 1e3, median(figures["silence_only"]) / 1e3,
                paired_ratio(figures["protected_by_flush"], figures["silence_only"]));
    return 0;
}
