// One run of one contender on the virtual card, measured from outside: the
// frames it plays per wall second and per CPU second of its process over a
// window that begins once it has played for a while, the leading zeros of
// what it played, and whether the rest is the input doubled.
#pragma once

#include "host_contenders.h"

#include <cstddef>
#include <string>
#include <vector>

struct Mode {
    std::string clock;          // the card's clock for the float programs
    std::string integer_clock;  // and for the integer ones
    std::size_t signal_samples; // checked after the leading silence
    double warm_up_seconds;     // after the first byte, before the window
    double window_seconds;      // what is measured
    double patience_seconds;    // for the first byte
};

struct Measurement {
    std::string problem; // empty when the run was measured and its signal checked
    double frames_per_wall_second = 0;
    double frames_per_cpu_second = 0;
    double cpu_seconds_per_sound_second = 0;
    std::size_t leading_zeros = 0;
};

class Host_measurement {
  public:
    // The input is written into `scratch` once, as floats and as integers.
    // `jack_server` names the server whose clock "jack" means, if any.
    Host_measurement(std::string scratch, Mode mode, std::string jack_server);

    Measurement run(const Contender& contender) const;

  private:
    std::string scratch;
    Mode mode;
    std::string jack_server;
    std::vector<float> input;
};

// The last 2 KiB of a file, for a run's log.
std::string tail_of_file(const std::string& path);
