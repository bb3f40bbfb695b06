// What the in-process benchmarks share: the host prepared as run_host leaves
// it for a block of 512 frames at 44100 Hz, one block as PortAudio hands it
// over, and ZEPHRA's callback on that block.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

constexpr unsigned long block_frames = 512;
constexpr unsigned long sampling_frequency = 44100;

// What the device captured (a ramp through zero, every sample different)
// and where the callback plays.
extern std::vector<float> captured;
extern std::vector<float> played;

void prepare_for_block(const std::string& module, const std::vector<float>& parameters = {});

// The benchmark loop around ZEPHRA's callback on the block.
void callback_on_block(benchmark::State& state);

// The block played once more through the callback, from an output cleared
// first: the callback measured must be the callback that works.
const std::vector<float>& play_block_again();
