#include "watch/stream_judge.h"

#include "audio/callback_progress.h"

#include <algorithm>
#include <utility>

namespace {

using Seconds = std::chrono::duration<double>;

// A paused server that comes back within this keeps its stream: long
// enough for a stalled device to recover, short enough that a user at a
// dead device is told in seconds.
constexpr double quiet_margin_seconds = 10.0;
// A thread that spins without a block for this long, reporting failure
// after failure, has nothing left to deliver: healthy, it sleeps between
// blocks.
constexpr double failing_margin_seconds = 0.25;
// One that spins without a word may be waiting on a server that is slow on
// a loaded machine; a dead one also spins so. This much tells the two
// apart.
constexpr double busy_margin_seconds = 1.5;
constexpr double periods_of_silence = 2.0;
// Busy is a quarter of the wall time or more: a spinning thread takes a
// whole core, or a good share of one on a loaded machine, while one waiting
// for its device takes next to nothing.
constexpr int busy_share_denominator = 4;
// A dying device's thread reports a failure at every try, thousands a
// second; a live one under load says at most a word about an underrun.
constexpr std::uint64_t complaining_lines = 64;
// PortAudio may work on its buffers without a block for a while, longer as
// the latencies asked for grow; a share of them is allowed a busy thread.
constexpr double busy_latency_share = 1.0 / 8;
// Latencies are the user's to choose; past an hour the limit stops growing,
// so the conversion to the clock's ticks cannot overflow.
constexpr double longest_limit_seconds = 3600.0;

// A plugin that loads a table in its first block, or a machine that holds
// the audio thread up for a moment, is well inside this; a user at a run
// that went silent is told in seconds.
constexpr double least_stuck_seconds = 10.0;
// A live plugin's block takes less than the block lasts, so this many are
// room for any block that is merely slow.
constexpr double blocks_of_patience = 100.0;
// At 1 Hz one block may last for weeks; past a day the limit stops growing.
constexpr double most_stuck_seconds = 24.0 * 3600.0;

// A wake this much later than the wait asked for is one the main thread
// did not see coming: it was stopped or held up.
constexpr Watch_clock::duration wake_slack = std::chrono::milliseconds(450);

// How long the short interval is kept after a wake that told something or
// saw the blocks fall behind: xruns come in bursts.
constexpr Watch_clock::duration calm_after = std::chrono::seconds(1);
// Servers hand over a period's worth of blocks at once, so between two
// short wakes none may come. Without a block for two short wakes and two
// blocks' time, the blocks have fallen behind.
constexpr int wakes_without_blocks = 2;
constexpr int blocks_without_blocks = 2;
// Over a calm interval a stream at its pace delivers its blocks but for a
// server's period, so a device that stops within one is seen at its end.
// Only spans this long, and of this many blocks, are judged by count.
constexpr double share_of_blocks_due = 0.9;
constexpr Watch_clock::duration shortest_counted_span = std::chrono::milliseconds(250);
constexpr int fewest_counted_blocks = 4;

Watch_clock::duration clock_seconds(double seconds) {
    return std::chrono::duration_cast<Watch_clock::duration>(Seconds(seconds));
}

Watch_clock::duration silence_limit(double margin, double period) {
    return clock_seconds(
        std::min(margin + periods_of_silence * std::max(period, 0.0), longest_limit_seconds));
}

} // namespace

Watch_limits watch_limits_for(const Settings_record& settings) {
    const double frames = static_cast<double>(planned_block_frames(settings));
    const double block = settings.fs != 0 ? frames / settings.fs : 0.0;
    const double latencies =
        static_cast<double>(settings.ilatency) + static_cast<double>(settings.olatency);
    return {silence_limit(quiet_margin_seconds, block + latencies),
            silence_limit(busy_margin_seconds, block + latencies),
            silence_limit(failing_margin_seconds, block + latencies * busy_latency_share),
            silence_limit(failing_margin_seconds, block + latencies),
            clock_seconds(std::min(std::max(least_stuck_seconds, blocks_of_patience * block),
                                   most_stuck_seconds)),
            clock_seconds(block)};
}

Stream_judge::Stream_judge(const Watch_limits& limits, Watch_clock::time_point start,
                           std::uint64_t progress)
    : limits_(limits), last_wake_(start), last_progress_(progress), last_change_(start),
      last_event_(start), silent_since_(start) {}

Verdict Stream_judge::judge(const Wake& wake, const std::function<Audio_thread_sample()>& sample) {
    const Watch_clock::duration since_last_wake = wake.now - last_wake_;
    const Watch_clock::duration longest_gap = asked_wait_ + wake_slack;
    pace(wake, since_last_wake);
    last_wake_ = wake.now;
    asked_wait_ = next_wait();
    const std::optional<std::chrono::nanoseconds> cpu_at_last_wake =
        std::exchange(cpu_at_last_wake_, std::nullopt);
    if (wake.progress != last_progress_) {
        last_progress_ = wake.progress;
        in_block_ = Watch_clock::duration::zero();
        restart_silence(wake, nullptr);
        silent_since_ = last_change_;
        if (!wake.stream_active) {
            return Verdict::device_lost;
        }
        return std::exchange(awaiting_first_block_, false) ? Verdict::device_back
                                                           : Verdict::keep_going;
    }
    if (block_in_progress(wake.progress)) {
        // At most a wake's worth of a long gap counts, so a plugin stuck
        // beside a thread that starves this one is still told, only later.
        in_block_ += std::min(since_last_wake, longest_gap);
        if (in_block_ >= limits_.stuck) {
            return Verdict::plugin_stuck;
        }
    }
    if (!wake.stream_active) {
        return Verdict::device_lost;
    }
    return silence(wake, since_last_wake > longest_gap ? since_last_wake : Watch_clock::duration{},
                   sample(), cpu_at_last_wake);
}

void Stream_judge::stream_restarted(const Wake& wake) {
    last_wake_ = wake.now;
    last_progress_ = wake.progress;
    asked_wait_ = watch_interval;
    last_change_ = wake.now;
    last_event_ = wake.now;
    calm_ = false;
    in_block_ = Watch_clock::duration::zero();
    cpu_at_last_wake_.reset();
    restart_silence(wake, nullptr);
    awaiting_first_block_ = true;
}

void Stream_judge::pace(const Wake& wake, Watch_clock::duration span) {
    // Each block adds 2 to the progress.
    const double blocks = static_cast<double>(wake.progress - last_progress_) / 2;
    if (wake.progress != last_progress_) {
        last_change_ = wake.now;
        // Blocks come at the stream's pace, so where fewer came over a wake
        // than its span holds, the last of them came that much before it:
        // a device that stops early in a calm wake's 0.7 s is silent from
        // then on, not from the wake. Only over a wake that came when
        // asked: of time the main thread did not see, nothing is known.
        // In seconds: a block may last a day, and its count times it
        // overflow the clock's ticks.
        const double paced = Seconds(limits_.block).count() * blocks;
        if (limits_.block > Watch_clock::duration::zero() && span <= asked_wait_ + wake_slack &&
            paced < Seconds(span).count()) {
            last_change_ =
                wake.now - span + std::chrono::duration_cast<Watch_clock::duration>(Seconds(paced));
        }
    }
    const bool behind = wake.now - last_change_ > wakes_without_blocks * watch_interval +
                                                      blocks_without_blocks * limits_.block;
    const bool counted = limits_.block > Watch_clock::duration::zero() &&
                         span >= shortest_counted_span &&
                         span >= fewest_counted_blocks * limits_.block;
    const bool short_count =
        counted && blocks < share_of_blocks_due * (Seconds(span) / Seconds(limits_.block));
    if (wake.told || behind || short_count) {
        last_event_ = wake.now;
    }
    calm_ = wake.now - last_event_ >= calm_after;
}

// `unseen` is the gap before this wake when it was longer than the main
// thread's wait: time it did not see, and zero otherwise.
Verdict Stream_judge::silence(const Wake& wake, Watch_clock::duration unseen,
                              const Audio_thread_sample& thread,
                              std::optional<std::chrono::nanoseconds> cpu_at_last_wake) {
    const bool running = thread.state == Audio_thread_sample::State::running;
    if (running) {
        cpu_at_last_wake_ = thread.cpu_used;
    }
    // Unless the audio thread kept busy meanwhile: then the main thread was
    // only starved of the processor (on a small machine, by that very thread
    // spinning at real-time priority), and the time counts. A wake that saw
    // blocks read no clock, so the first gap of a silence is never known to
    // be busy.
    const bool busy_meanwhile =
        cpu_at_last_wake && running &&
        (thread.cpu_used - *cpu_at_last_wake) * busy_share_denominator >= unseen;
    if (unseen > Watch_clock::duration::zero() && !busy_meanwhile) {
        restart_silence(wake, &thread);
        return Verdict::keep_going;
    }
    // A thread that is no more delivers nothing, in a block or not.
    if (thread.state == Audio_thread_sample::State::gone) {
        return Verdict::device_lost;
    }
    if (block_in_progress(wake.progress)) {
        restart_silence(wake, &thread);
        return Verdict::keep_going;
    }
    if (!baseline_) {
        baseline_ = baseline_of(wake, thread);
    }
    const Watch_clock::duration silent = wake.now - silent_since_;
    if (silent >= limits_.quiet || busy_while_silent(wake, thread)) {
        return Verdict::device_lost;
    }
    if (silent >= limits_.doubtful && !doubted_) {
        doubted_ = true;
        return Verdict::device_silent;
    }
    return Verdict::keep_going;
}

void Stream_judge::restart_silence(const Wake& wake, const Audio_thread_sample* thread) {
    silent_since_ = wake.now;
    lines_at_silence_start_ = wake.library_lines;
    baseline_.reset();
    doubted_ = false;
    if (thread != nullptr) {
        baseline_ = baseline_of(wake, *thread);
    }
}

Stream_judge::Baseline Stream_judge::baseline_of(const Wake& wake,
                                                 const Audio_thread_sample& thread) {
    Baseline baseline{wake.now, std::nullopt, thread.machine_stalled};
    if (thread.state == Audio_thread_sample::State::running) {
        baseline.cpu_used = thread.cpu_used;
    }
    return baseline;
}

// The shares are of the time since the baseline, the whole silence but for
// its first wake; the limits are of the whole silence.
bool Stream_judge::busy_while_silent(const Wake& wake, const Audio_thread_sample& thread) const {
    const Watch_clock::duration silent = wake.now - silent_since_;
    const Watch_clock::duration measured = wake.now - baseline_->taken;
    if (silent < limits_.failing || measured <= Watch_clock::duration::zero() ||
        !baseline_->cpu_used || thread.state != Audio_thread_sample::State::running) {
        return false;
    }
    const auto busy = thread.cpu_used - *baseline_->cpu_used;
    if (busy * busy_share_denominator < measured) {
        return false;
    }
    if (wake.library_lines - lines_at_silence_start_ >= complaining_lines) {
        return true;
    }
    // A live server starved of a processor keeps the thread spinning too.
    const auto stalled = thread.machine_stalled - baseline_->machine_stalled;
    return silent >= limits_.busy && stalled * busy_share_denominator < measured;
}
