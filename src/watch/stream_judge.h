// Main thread: the one verdict on the running stream, from what each wake
// of the watch saw. One record of the wake, one clock, one set of rules:
//
// - Blocks that come are sound that flows; how they come sets the pace of
//   the wakes: seldom while they come at the stream's pace and nothing has
//   been told for a second, often from the first sign of anything else, so
//   the lines of a burst of xruns follow their blocks closely and a silence
//   is measured finely from its first wake on.
// - The same block in progress for long is a plugin stuck in it. A block in
//   progress is the plugin's time, never the device's.
// - No block, between blocks, is the device's silence. When a sound server
//   dies, PortAudio's thread either ends (or the stream reads as inactive),
//   or spins on the dead device, or sleeps on it for ever. A paused server
//   looks like the last for as long as the pause lasts, and a live host
//   rides out a pause that other programs on the same device survive. So:
//   the thread gone, or busy while the libraries report failure after
//   failure, is a lost device at once; busy without a word, after a second
//   or two (a server that is slow on a loaded machine keeps it spinning too),
//   unless the machine had work waiting for a processor a quarter of that
//   time or more, when only the long silence of a quiet device tells;
//   asleep, only after a long silence. A thread asleep on a server that
//   died looks the same, so a silence past the doubtful limit is a
//   question for the device itself: the driver asks it for a new stream,
//   which a dead server refuses at once and a paused one answers late.
// - After a new stream has started, its first block is the device back.
//
// Only time the main thread was awake to see counts: a process stopped
// with SIGSTOP and continued has missed the blocks of that time, which is no
// fault of the device or the plugin. Time it was starved of while the audio
// thread kept busy does count, once it has a reading of that thread's clock
// from before the gap. While blocks keep coming, that they come is all there
// is to know: the thread's clock, the libraries' lines and the machine's
// stall are read only at a wake that saw no block since the last one.
#pragma once

#include "options/settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

using Watch_clock = std::chrono::steady_clock;

// Each wake costs the main thread some tens of microseconds of processor
// time, so twenty a second would be most of what the host costs beside its
// sound; the calm interval is for a stream that needs no watching.
constexpr std::chrono::milliseconds watch_interval{50};
constexpr std::chrono::milliseconds calm_watch_interval{700};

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

// What one wake saw.
struct Wake {
    Watch_clock::time_point now;
    // The audio thread's block progress (callback_progress.h).
    std::uint64_t progress = 0;
    // The lines the audio libraries have written to standard error so far:
    // a thread spinning on a dead device reports each failed try there.
    std::uint64_t library_lines = 0;
    // Whether the wake handed over a status line or a library's message.
    bool told = false;
    // Whether PortAudio still calls the stream active.
    bool stream_active = true;
};

// keep_going: the sound flows, or a silence has not yet lasted long enough
// to tell anything. device_silent: a silence has lasted long enough to ask
// the device itself whether it still answers (once a silence).
enum class Verdict { keep_going, device_silent, device_lost, device_back, plugin_stuck };

struct Watch_limits {
    // No block while the audio thread sleeps.
    Watch_clock::duration quiet;
    // No block while it keeps busy without a word.
    Watch_clock::duration busy;
    // No block while it keeps busy and the libraries report failure after
    // failure.
    Watch_clock::duration failing;
    // No block, whatever the thread does: long enough to ask the device.
    Watch_clock::duration doubtful;
    // The same block in progress.
    Watch_clock::duration stuck;
    // The length of one block.
    Watch_clock::duration block;
};

// From the block length and both latencies, which bound how long a healthy
// stream can go without a block (also while it starts), and how long a
// live plugin may take over one.
Watch_limits watch_limits_for(const Settings_record& settings);

class Stream_judge {
  public:
    Stream_judge(const Watch_limits& limits, Watch_clock::time_point start, std::uint64_t progress);

    // `sample` says what is known of the audio thread now; it is asked only
    // at a wake that saw no block since the last one.
    Verdict judge(const Wake& wake, const std::function<Audio_thread_sample()>& sample);

    // How long to wait for the next wake.
    std::chrono::milliseconds next_wait() const {
        return calm_ ? calm_watch_interval : watch_interval;
    }
    bool calm() const { return calm_; }

    // A new stream runs from `wake` on: its first block is the device back.
    void stream_restarted(const Wake& wake);

    // How long the block in progress has been seen so far.
    Watch_clock::duration stuck_for() const { return in_block_; }
    // When the last block was seen to start or end.
    Watch_clock::time_point last_block() const { return last_change_; }

  private:
    // What the audio thread had done at the first wake of a silence that
    // read it: what it does afterwards is measured from here.
    struct Baseline {
        Watch_clock::time_point taken;
        std::optional<std::chrono::nanoseconds> cpu_used;
        std::chrono::microseconds machine_stalled{0};
    };

    void pace(const Wake& wake, Watch_clock::duration span);
    Verdict silence(const Wake& wake, Watch_clock::duration unseen,
                    const Audio_thread_sample& thread,
                    std::optional<std::chrono::nanoseconds> cpu_at_last_wake);
    void restart_silence(const Wake& wake, const Audio_thread_sample* thread);
    static Baseline baseline_of(const Wake& wake, const Audio_thread_sample& thread);
    bool busy_while_silent(const Wake& wake, const Audio_thread_sample& thread) const;

    Watch_limits limits_;
    Watch_clock::time_point last_wake_;
    std::uint64_t last_progress_;
    // The wait asked for before this wake: a gap much longer than it is
    // time the main thread did not see.
    std::chrono::milliseconds asked_wait_ = watch_interval;
    Watch_clock::time_point last_change_;
    Watch_clock::time_point last_event_;
    bool calm_ = false;
    Watch_clock::duration in_block_{0};
    Watch_clock::time_point silent_since_;
    std::optional<Baseline> baseline_;
    // Counted from the silence's start, not from its first wake: a dying
    // device's burst of failures comes at once, and a thread that then tries
    // at a slower pace would hide it.
    std::uint64_t lines_at_silence_start_ = 0;
    // Only after a wake that read the audio thread's clock.
    std::optional<std::chrono::nanoseconds> cpu_at_last_wake_;
    bool awaiting_first_block_ = false;
    bool doubted_ = false;
};
