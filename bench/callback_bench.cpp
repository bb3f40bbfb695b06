// What the callback costs beyond the work it cannot avoid. A block without
// status flags has to be copied in, run and copied out; everything else the
// callback does (the flush-to-zero bits, the bounds of the buffers, the
// checks for missing ports) is overhead, measured here against that floor
// with a plugin that does next to nothing itself, so the overhead is not
// hidden behind the plugin's own work.
#include "audio/audio_callback.h"
#include "audio/denormals.h"
#include "audio/status_queue.h"
#include "by_turns.h"
#include "callback_block.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"

#include <benchmark/benchmark.h>
#include <ladspa.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double goal = 1.1;

// The copy plugin: built into this program and entered in the library
// cache by hand, so no loader stands between the benchmark and its code.
enum Copy_port { copy_input, copy_output, copy_port_count };

struct Copy_instance {
    LADSPA_Data* ports[copy_port_count] = {};
};

LADSPA_Handle copy_instantiate(const LADSPA_Descriptor*, unsigned long) {
    return new Copy_instance;
}

void copy_connect(LADSPA_Handle handle, unsigned long port, LADSPA_Data* location) {
    static_cast<Copy_instance*>(handle)->ports[port] = location;
}

void copy_run(LADSPA_Handle handle, unsigned long frames) {
    const Copy_instance& copy = *static_cast<Copy_instance*>(handle);
    std::memcpy(copy.ports[copy_output], copy.ports[copy_input], frames * sizeof(LADSPA_Data));
}

const LADSPA_PortDescriptor copy_port_kinds[copy_port_count] = {
    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO, LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
const char* const copy_port_names[copy_port_count] = {"Input", "Output"};
const LADSPA_PortRangeHint copy_port_hints[copy_port_count] = {};

const LADSPA_Descriptor copy_descriptor = {1,
                                           "copy",
                                           LADSPA_PROPERTY_HARD_RT_CAPABLE,
                                           "Copy",
                                           "bench",
                                           "None",
                                           copy_port_count,
                                           copy_port_kinds,
                                           copy_port_names,
                                           copy_port_hints,
                                           nullptr,
                                           copy_instantiate,
                                           copy_connect,
                                           nullptr,
                                           copy_run,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

const LADSPA_Descriptor* copy_ladspa_descriptor(unsigned long index) {
    return index == 0 ? &copy_descriptor : nullptr;
}

// The host exactly as run_host leaves it before the stream starts.
void set_up_host() {
    const char* const name = "copy plugin built into the benchmark";
    library_cache[name].descriptor_function = copy_ladspa_descriptor;
    prepare_for_block(name);
}

// The two copies and the run, with nothing around them; with the flush
// bits also the one thing the callback adds on every block, so the rest of
// the difference can be told apart from it. The length is hidden from the
// compiler as the callback's frame count is, or it would inline copies of a
// known size that the callback cannot have.
template <bool with_flush_bits> void copies_and_run_loop(benchmark::State& state) {
    unsigned long frames = block_frames;
    benchmark::DoNotOptimize(frames);
    const std::size_t bytes = frames * sizeof(float);
    for (auto _ : state) {
        if (with_flush_bits) {
            enable_flush_denormals_to_zero();
        }
        std::memcpy(input_audio_buffers.front(), captured.data(), bytes);
        current_plugin->descriptor->run(current_plugin->handle, frames);
        std::memcpy(played.data(), output_audio_buffers.front(), bytes);
        benchmark::ClobberMemory();
    }
}

void copies_and_run(benchmark::State& state) {
    copies_and_run_loop<false>(state);
}
void copies_run_and_flush_bits(benchmark::State& state) {
    copies_and_run_loop<true>(state);
}

// A flagged block queues its status flags for the main thread. The queue is
// emptied, as the main thread would, outside the timing whenever it is full,
// so every timed block pays for a push that succeeds.
void flagged_callback(benchmark::State& state) {
    for (auto _ : state) {
        if (audio_thread_record.status_queue.write_available() == 0) {
            state.PauseTiming();
            reset_audio_thread_record();
            state.ResumeTiming();
        }
        audio_callback(captured.data(), played.data(), block_frames, nullptr, paOutputUnderflow,
                       nullptr);
        benchmark::ClobberMemory();
    }
    reset_audio_thread_record();
}

// While standard output is blocked the queue stays full and the flags are
// dropped: that path may not cost more either.
void flagged_callback_queue_full(benchmark::State& state) {
    while (queue_status(paOutputUnderflow)) {
    }
    for (auto _ : state) {
        audio_callback(captured.data(), played.data(), block_frames, nullptr, paOutputUnderflow,
                       nullptr);
        benchmark::ClobberMemory();
    }
    reset_audio_thread_record();
}

BENCHMARK(callback_on_block);
BENCHMARK(flagged_callback);
BENCHMARK(flagged_callback_queue_full);
BENCHMARK(copies_and_run);
BENCHMARK(copies_run_and_flush_bits);

} // namespace

int main(int argc, char** argv) {
    const int rounds = take_rounds(argc, argv, 45);
    benchmark::Initialize(&argc, argv);
    set_up_host();
    auto figures =
        run_by_turns({"callback_on_block", "flagged_callback", "flagged_callback_queue_full",
                      "copies_and_run", "copies_run_and_flush_bits"},
                     rounds);
    if (play_block_again() != captured) {
        std::printf("the copy plugin's block did not come back unchanged\n");
        return 1;
    }
    std::printf("callback cost, %lu frames, copy plugin\n", block_frames);
    print_ratio("audio_callback / floor (2 memcpy + run)", figures["callback_on_block"],
                figures["copies_and_run"], goal, true);
    print_ratio("flagged block, queued / floor", figures["flagged_callback"],
                figures["copies_and_run"], goal, true);
    print_ratio("flagged block, queue full (line dropped) / floor",
                figures["flagged_callback_queue_full"], figures["copies_and_run"], goal, true);
    std::printf("  of which the flush-to-zero bits: %.1f ns (floor with them: %.1f ns)\n",
                paired_difference(figures["copies_run_and_flush_bits"], figures["copies_and_run"]),
                median(figures["copies_run_and_flush_bits"]));
    return 0;
}
