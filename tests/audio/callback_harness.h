// What the in-process tests of the callback share: the record the audio_
// fixture plugins write into, the host tests' fixture with that record and
// the test thread's floating-point mode put back around each case, and
// blocks to feed the callback.
#pragma once

#include "program_texts.h"
#include "testing/host_test.h"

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

// The callback switches the calling thread to flush-to-zero; every case
// gets the test thread's own mode back.
class Callback_test : public Host_test {
  protected:
    void SetUp() override;
    void TearDown() override;
    void reset_records() override { recorded_run_count = 0; }

  private:
    unsigned control_word_ = 0;
};

int call_audio_callback(const float* input, float* output, unsigned long frames,
                        PaStreamCallbackFlags flags = 0);

// A block whose every sample has a different value, exact in float.
std::vector<float> ramp(std::size_t frames);

std::vector<std::uint32_t> bits_of(const float* samples, std::size_t count);
inline std::vector<std::uint32_t> bits_of(const std::vector<float>& samples) {
    return bits_of(samples.data(), samples.size());
}
