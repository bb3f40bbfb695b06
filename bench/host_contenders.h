// The programs host_bench runs, each with the SDK's mono amplifier at gain 2:
// ZEPHRA, the least a PortAudio host can do (ceiling), the ceiling with the
// amplifier in its callback (amp-floor), and two hosts people use for the
// same job, sox and ecasound.
#pragma once

#include "child_process.h"

#include <string>
#include <vector>

// The samples a program opens its device with. sox and ecasound cannot open
// the virtual card as float; they get the same signal as 32-bit integers and
// are checked in that domain.
enum class Domain { float32, int32 };

struct Contender {
    std::string name;
    std::vector<std::string> command;
    Domain domain;
    Environment environment;
};

// On the virtual card: all five. `zephra` is the binary to run under
// ZEPHRA's name.
std::vector<Contender> contenders(const std::string& zephra);
// On a sound server, which takes float from any client: ZEPHRA, sox in
// float, and ecasound, which opens ALSA in 32-bit integers only.
std::vector<Contender> server_contenders(const std::string& zephra);
