#include "callback_harness.h"
#include "host_state.h"

#include "audio/audio_callback.h"
#include "options/settings.h"
#include "plugin/ladspa_plugin.h"
#include "plugin/library_cache.h"
#include "plugin/port_binding.h"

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
    ++recorded_run_count;
}

std::vector<Run_record> runs_seen() {
    const std::size_t kept = std::min(recorded_run_count, max_recorded_runs);
    return std::vector<Run_record>(recorded_runs, recorded_runs + kept);
}

Host_under_test::Host_under_test(const std::string& fixture, std::uint32_t buffersize,
                                 std::vector<float> parameters) {
    Settings = Settings_record{};
    Settings.fs = 44100;
    Settings.buffersize = buffersize;
    Settings.ilatency = 0.1f;
    Settings.olatency = 0.1f;
    Settings.module = fixture.find('/') != std::string::npos ? fixture : fixture_path(fixture);
    Settings.parameters = std::move(parameters);
    current_plugin = new Ladspa_plugin(Settings.module, Settings.fs);
    bind_ports();
    connect_ports();
    activate_plugin();
    recorded_run_count = 0;
}

// The host itself never takes any of this down; the tests do, so that the
// next case starts from nothing and the leak checker sees no leftovers.
Host_under_test::~Host_under_test() {
    const LADSPA_Descriptor& descriptor = *current_plugin->descriptor;
    if (descriptor.deactivate != nullptr) {
        descriptor.deactivate(current_plugin->handle);
    }
    if (descriptor.cleanup != nullptr) {
        descriptor.cleanup(current_plugin->handle);
    }
    delete current_plugin;
    for (auto& [name, entry] : library_cache) {
        close_library(entry.library);
    }
    reset_host_state();
    recorded_run_count = 0;
}

int call_audio_callback(const float* input, float* output, unsigned long frames,
                        PaStreamCallbackFlags flags) {
    const PaStreamCallbackTimeInfo time{};
    return audio_callback(input, output, frames, &time, flags, nullptr);
}

std::vector<float> ramp(std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(i);
    }
    return samples;
}

std::vector<std::uint32_t> bits_of(const float* samples, std::size_t count) {
    std::vector<std::uint32_t> bits(count);
    std::memcpy(bits.data(), samples, count * sizeof(float));
    return bits;
}
