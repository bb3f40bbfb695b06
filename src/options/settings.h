// The one record of option values. It is written once, before any other
// thread exists, and only read afterwards; the plugin's input control ports
// point straight into `parameters`, so that list must never change or move.
#pragma once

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
