// The one record of option values. It is written by the parser, and the
// block length once more where the audio library cannot take it, before
// any other thread exists, and only read afterwards; the plugin's input
// control ports point straight into `parameters`, so that list must never
// change or move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Settings_record {
    std::uint32_t fs = 0;
    std::uint32_t buffersize = 0;
    float ilatency = 0.0f;
    float olatency = 0.0f;
    std::string module;
    std::vector<float> parameters;
};

extern Settings_record Settings;

// For tests that build many hosts in one process: as at start-up.
void reset_settings();

// When the buffer size is 0 the audio library picks the block lengths, and
// they may vary; the host then plans for blocks of this many samples, and
// longer blocks pass through the plugin in pieces.
constexpr std::size_t unspecified_block_frames = 4096;

inline std::size_t planned_block_frames(const Settings_record& settings) {
    return settings.buffersize != 0 ? settings.buffersize : unspecified_block_frames;
}
