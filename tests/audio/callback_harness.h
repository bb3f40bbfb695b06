// Sets the process-wide plugin and buffers up the way run_host leaves them
// for the audio thread, from a fixture plugin, and takes them down again, so
// each case calls audio_callback on a clean host.
#pragma once

#include "program_texts.h"

#include <ladspa.h>
#include <portaudio.h>

#include <cstdint>
#include <string>
#include <vector>

// What the fixture's run saw, in call order. Filled by audio_fixture_ran,
// which the fixtures call; it never allocates.
struct Run_record {
    unsigned long frames = 0;
    bool had_input = false;
    // The first sample of the plugin's first input buffer at the time of
    // the call, which tells which part of a block a piece was.
    float first_input = 0.0f;
    // The calling thread's SSE control word inside run.
    unsigned control_word = 0;
};
constexpr std::size_t max_recorded_runs = 16;
extern Run_record recorded_runs[max_recorded_runs];
extern std::size_t recorded_run_count;
std::vector<Run_record> runs_seen();

class Host_under_test {
  public:
    // Loads the fixture (or, given a path, any plugin library) into current_plugin, binds, connects
    // and activates it with Settings.buffersize = `buffersize`.
    Host_under_test(const std::string& fixture, std::uint32_t buffersize,
                    std::vector<float> parameters = {});
    ~Host_under_test();
    Host_under_test(const Host_under_test&) = delete;
    Host_under_test& operator=(const Host_under_test&) = delete;
};

int call_audio_callback(const float* input, float* output, unsigned long frames,
                        PaStreamCallbackFlags flags = 0);

// A block whose every sample has a different value, exact in float.
std::vector<float> ramp(std::size_t frames);

std::vector<std::uint32_t> bits_of(const float* samples, std::size_t count);
inline std::vector<std::uint32_t> bits_of(const std::vector<float>& samples) {
    return bits_of(samples.data(), samples.size());
}
