// Why ZEPHRA and the ceiling program differ on a free-running device, block
// by block: ZEPHRA's callback running the SDK's amplifier at gain 2 beside
// the ceiling's callback, which doubles the samples itself, and the
// amplifier's run alone, so the difference can be split into what the
// plugin costs and what the host adds around it.
#include "audio/audio_callback.h"
#include "doubling_callback.h"
#include "options/settings.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/port_binding.h"
#include "rounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned long block_frames = 512;
constexpr unsigned long sampling_frequency = 44100;
constexpr float gain = 2.0f;

void set_up_host() {
    Settings.fs = sampling_frequency;
    Settings.buffersize = block_frames;
    Settings.parameters = {gain};
    current_plugin = new Ladspa_plugin(ZEPHRA_LADSPA_DIR "/amp.so", sampling_frequency);
    bind_ports();
    connect_ports();
    activate_plugin();
}

std::vector<float> captured(block_frames);
std::vector<float> played(block_frames);

void zephra_callback(benchmark::State& state) {
    for (auto _ : state) {
        audio_callback(captured.data(), played.data(), block_frames, nullptr, 0, nullptr);
        benchmark::ClobberMemory();
    }
}

void ceiling_callback(benchmark::State& state) {
    // Called through a pointer, as PortAudio calls it.
    PaStreamCallback* volatile callback = double_block;
    for (auto _ : state) {
        callback(captured.data(), played.data(), block_frames, nullptr, 0, nullptr);
        benchmark::ClobberMemory();
    }
}

void amp_run_alone(benchmark::State& state) {
    for (auto _ : state) {
        current_plugin->descriptor->run(current_plugin->handle, block_frames);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(zephra_callback);
BENCHMARK(ceiling_callback);
BENCHMARK(amp_run_alone);

bool played_is_doubled() {
    for (unsigned long i = 0; i < block_frames; ++i) {
        if (played[i] != 2.0f * captured[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = take_rounds(argc, argv, 45);
    benchmark::Initialize(&argc, argv);
    set_up_host();
    for (unsigned long i = 0; i < block_frames; ++i) {
        captured[i] = static_cast<float>(i) / block_frames - 0.5f;
    }
    auto figures = run_by_turns({"zephra_callback", "ceiling_callback", "amp_run_alone"}, rounds);
    // The callback measured is the callback that works.
    std::fill(played.begin(), played.end(), 0.0f);
    audio_callback(captured.data(), played.data(), block_frames, nullptr, 0, nullptr);
    if (!played_is_doubled()) {
        std::printf("the amplifier did not double the block\n");
        return 1;
    }
    const Round_figures& zephra = figures["zephra_callback"];
    const Round_figures& ceiling = figures["ceiling_callback"];
    const Round_figures& amp = figures["amp_run_alone"];
    std::printf("one block of %lu frames, amp.so at gain 2 against the ceiling's callback\n",
                block_frames);
    std::printf("zephra callback %.1f ns, ceiling callback %.1f ns: %.1f ns more per block\n",
                zephra.median(), ceiling.median(), paired_difference(zephra, ceiling));
    std::printf("  of which amp.so's run beyond the ceiling's loop: %.1f ns (run alone %.1f ns)\n",
                paired_difference(amp, ceiling), amp.median());
    std::printf("  and the host around the run: %.1f ns\n", paired_difference(zephra, amp));
    std::printf(
        "  spread over %d rounds: zephra %.1f..%.1f, ceiling %.1f..%.1f, amp %.1f..%.1f ns\n",
        rounds, zephra.low(), zephra.high(), ceiling.low(), ceiling.high(), amp.low(), amp.high());
    return 0;
}
