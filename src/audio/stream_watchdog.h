// Tells a device that is gone from one that is only slow. When a sound
// server dies, PortAudio's thread either ends, and the stream reads as
// inactive, or it keeps running without ever delivering a block again. The
// second kind shows only as silence: no block for longer than any healthy
// stream leaves between two, while the main thread itself was awake to see
// it (a process stopped with SIGSTOP and continued sees a long silence that
// is no fault of the device).
#pragma once

#include "options/settings.h"

#include <chrono>
#include <cstdint>

class Stream_watchdog {
  public:
    using Clock = std::chrono::steady_clock;

    Stream_watchdog(Clock::duration silence_limit, Clock::time_point start);

    // Called at every wake of the main thread with the audio thread's block
    // progress. True once no block has started or finished for the silence
    // limit, counted only over time in which this thread woke as often as it
    // asks to; a block still being processed is the plugin's time, not the
    // device's, and never counts as silence.
    bool device_silent(Clock::time_point now, std::uint64_t progress);

    Clock::duration silence_limit() const { return silence_limit_; }

  private:
    Clock::duration silence_limit_;
    Clock::time_point last_wake_;
    Clock::time_point last_progress_time_;
    std::uint64_t last_progress_ = 0;
};

// How often the main thread wakes while the stream runs.
constexpr std::chrono::milliseconds watch_interval{50};

// A gap between two wakes longer than this means the main thread was
// stopped or held up, and what it missed tells nothing about the device.
constexpr std::chrono::milliseconds longest_wake_gap{500};

// From the block length and both latencies, which bound how long a healthy
// stream can go without a block (also while it starts), plus a margin for a
// busy machine: under 2 s at the defaults, about 5 s for blocks of 65536
// frames.
Stream_watchdog::Clock::duration silence_limit_for(const Settings_record& settings);
