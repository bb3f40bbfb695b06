// The programs host_bench runs, each with the SDK's mono amplifier at gain 2
// on the virtual card: ZEPHRA, the least a PortAudio host can do (ceiling),
// the ceiling with the amplifier in its callback (amp-floor), and two hosts
// people use for the same job, sox and ecasound.
#pragma once

#include "child_process.h"

#include <string>
#include <vector>

// sox and ecasound cannot open the virtual card as float; they get the same
// signal as 32-bit integers and are checked in that domain.
enum class Domain { float32, int32 };

struct Contender {
    std::string name;
    std::vector<std::string> command;
    Domain domain;
    Environment environment;
};

std::vector<Contender> contenders();
