// Main thread: tells a device that is gone from one that is only quiet.
//
// When a sound server dies, PortAudio's thread either ends (and the stream
// reads as inactive, or the thread is simply no more), or spins on the dead
// device, or sleeps on it for ever. A server that is only paused looks like
// the last of these for as long as the pause lasts, and a live host must
// ride out a pause that other programs on the same device survive. So:
//
// - the audio thread gone, or busy while no block arrives and the audio
//   libraries report failure after failure: dead at once;
// - busy without a word while no block arrives: dead after a second or two,
//   since a server that is slow on a loaded machine keeps it spinning too;
//   unless the machine had work waiting for a processor a quarter of that
//   time or more: a machine that busy starves a live server into the same
//   spin, and only the long silence of a quiet device tells;
// - asleep while no block arrives: dead only after a long silence, since
//   the device may come back.
//
// The main thread counts only time it was awake to see: a process stopped
// with SIGSTOP and continued has missed the blocks of that time, which is no
// fault of the device. (Time it was starved of while the audio thread kept
// busy does count, once it has a reading of that thread's clock from before
// the gap.) A block still being processed is the plugin's time, not the
// device's, and never counts as silence.
//
// While blocks keep coming, that they come is all there is to know: the
// audio thread's clock, the libraries' lines and the machine's stall are
// read only at a wake that saw no block since the last one, and what the
// thread does in a silence is measured from there on.
#pragma once

#include "options/settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

using Watch_clock = std::chrono::steady_clock;

// A gap between two wakes longer than this means the main thread was
// stopped or held up, and what it missed tells nothing about the device.
// A calm wake (watch_pace.h) is longer: a silence that one ends is counted
// from that wake, which errs on the side of a device that may come back.
constexpr std::chrono::milliseconds longest_wake_gap{500};

struct Device_loss_limits {
    // No block while the audio thread sleeps.
    Watch_clock::duration quiet;
    // No block while the audio thread keeps busy without a word.
    Watch_clock::duration busy;
    // No block while it keeps busy and the libraries report failure after
    // failure.
    Watch_clock::duration failing;
};

// From the block length and both latencies, which bound how long a healthy
// stream can go without a block (also while it starts).
Device_loss_limits device_loss_limits_for(const Settings_record& settings);

// What the main thread knows of the audio thread at one wake.
struct Audio_thread_sample {
    enum class State { unknown, running, gone };
    // Unknown until the first block names the thread.
    State state = State::unknown;
    // Processor time used so far, while running.
    std::chrono::nanoseconds cpu_used{0};
    // How long the machine has had work waiting for a processor so far.
    std::chrono::microseconds machine_stalled{0};
};

class Device_loss_detector {
  public:
    Device_loss_detector(Device_loss_limits limits, Watch_clock::time_point start);

    // Called at every wake of the main thread with the audio thread's block
    // progress and the lines the audio libraries have written to standard
    // error so far (a thread spinning on a dead device reports each failed
    // try there; the main thread keeps that count itself, so it costs
    // nothing to give). True once the device counts as gone. `sample` says
    // what is known of the audio thread now; it is asked only at a wake that
    // saw no block since the last one.
    bool device_gone(Watch_clock::time_point now, std::uint64_t progress,
                     std::uint64_t library_lines,
                     const std::function<Audio_thread_sample()>& sample);

  private:
    // What the audio thread had done at the first wake of a silence that
    // read it: what it does afterwards is measured from here.
    struct Baseline {
        Watch_clock::time_point taken;
        std::optional<std::chrono::nanoseconds> cpu_used;
        std::chrono::microseconds machine_stalled{0};
    };

    void restart_silence(Watch_clock::time_point now, std::uint64_t library_lines);
    static Baseline baseline_of(Watch_clock::time_point now, const Audio_thread_sample& thread);
    bool busy_while_silent(Watch_clock::time_point now, std::uint64_t library_lines,
                           const Audio_thread_sample& thread) const;

    Device_loss_limits limits_;
    Watch_clock::time_point last_wake_;
    Watch_clock::time_point silent_since_;
    std::optional<Baseline> baseline_;
    // Counted from the silence's start, not from its first wake: a dying
    // device's burst of failures comes at once, and a thread that then
    // tries at a slower pace would hide it.
    std::uint64_t lines_at_silence_start_ = 0;
    // Only after a wake that read the audio thread's clock.
    std::optional<std::chrono::nanoseconds> cpu_at_last_wake_;
    std::uint64_t last_progress_ = 0;
};
