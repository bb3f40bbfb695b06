// One run of one contender, measured from outside: the frames it plays per
// wall second and per CPU second of its process over a window that begins
// once it has played for a while, what of that CPU its main thread took, the
// leading zeros of what it played, and whether the rest is the input
// doubled. Here on the virtual card; on a
// sound server in server_measurement.h, with the same window.
#pragma once

#include "host_contenders.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct Mode {
    std::string clock;          // the card's clock for the float programs
    std::string integer_clock;  // and for the integer ones
    std::size_t signal_samples; // checked after the leading silence
    double warm_up_seconds;     // after the first sound, before the window
    double window_seconds;      // what is measured
    double patience_seconds;    // for the first sound
};

struct Measurement {
    std::string problem; // empty when the run was measured and its signal checked
    double frames_per_wall_second = 0;
    double frames_per_cpu_second = 0;
    double cpu_seconds_per_sound_second = 0;
    // The main thread's part (the scheduler's count of its time on a CPU):
    // in ZEPHRA, the device watch and the writers' hand-over, which should
    // cost next to nothing while sound flows.
    double main_thread_cpu_seconds_per_sound_second = 0;
    std::size_t leading_zeros = 0;
    // False where the device converts the program's samples inexactly, so
    // that only the figures count.
    bool signal_compared = true;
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

// How a run's played samples are watched, wherever they go.
struct Played_watch {
    // Waits a little for more, reading what came.
    std::function<void(std::chrono::milliseconds)> wait;
    // Whether the program has played anything yet.
    std::function<bool()> sounding;
    // The frames played so far.
    std::function<std::size_t()> frames;
};

// Waits for the run's first sound, lets it warm up, measures the window and
// stops the program as a user does, with SIGINT; the figures, or the
// problem with the end of `log_file`.
Measurement measure_window(Child& child, const Mode& mode, const Played_watch& played,
                           const std::string& log_file);

// After `offset` leading zeros the input must follow, doubled, sample for
// sample in the program's domain; "" or the first difference.
std::string check_doubled(const std::vector<unsigned char>& played, std::size_t offset,
                          Domain domain, const std::vector<float>& input);
