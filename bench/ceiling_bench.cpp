// Why ZEPHRA and the ceiling program differ on a free-running device, block
// by block: ZEPHRA's callback running the SDK's amplifier at gain 2 beside
// the ceiling's callback, which doubles the samples itself, and the
// amplifier's run alone, so the difference can be split into what the
// plugin costs and what the host adds around it.
#include "by_turns.h"
#include "callback_block.h"
#include "doubling_callback.h"
#include "plugin/ladspa_plugin.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr float gain = 2.0f;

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

BENCHMARK(callback_on_block);
BENCHMARK(ceiling_callback);
BENCHMARK(amp_run_alone);

bool is_doubled(const std::vector<float>& block) {
    for (unsigned long i = 0; i < block_frames; ++i) {
        if (block[i] != gain * captured[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = take_rounds(argc, argv, 45);
    benchmark::Initialize(&argc, argv);
    prepare_for_block(ZEPHRA_LADSPA_DIR "/amp.so", {gain});
    auto figures = run_by_turns({"callback_on_block", "ceiling_callback", "amp_run_alone"}, rounds);
    if (!is_doubled(play_block_again())) {
        std::printf("the amplifier did not double the block\n");
        return 1;
    }
    const Round_values& zephra = figures["callback_on_block"];
    const Round_values& ceiling = figures["ceiling_callback"];
    const Round_values& amp = figures["amp_run_alone"];
    std::printf("one block of %lu frames, amp.so at gain 2 against the ceiling's callback\n",
                block_frames);
    std::printf("zephra callback %.1f ns, ceiling callback %.1f ns: %.1f ns more per block\n",
                median(zephra), median(ceiling), paired_difference(zephra, ceiling));
    std::printf("  of which amp.so's run beyond the ceiling's loop: %.1f ns (run alone %.1f ns)\n",
                paired_difference(amp, ceiling), median(amp));
    std::printf("  and the host around the run: %.1f ns\n", paired_difference(zephra, amp));
    std::printf(
        "  spread over %d rounds: zephra %.1f..%.1f, ceiling %.1f..%.1f, amp %.1f..%.1f ns\n",
        rounds, lowest(zephra), highest(zephra), lowest(ceiling), highest(ceiling), lowest(amp),
        highest(amp));
    return 0;
}
