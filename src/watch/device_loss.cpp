#include "watch/device_loss.h"

#include "audio/callback_progress.h"

#include <algorithm>

namespace {

// A paused server that comes back within this leaves the run going: long
// enough for a desktop's sound server to be restarted or a stalled device
// to recover, short enough that a user at a dead device is told in seconds.
constexpr double quiet_margin_seconds = 10.0;
// A thread that spins without a block for this long, reporting failure
// after failure, has nothing left to deliver: healthy, it sleeps between
// blocks.
constexpr double failing_margin_seconds = 0.25;
// One that spins without a word may be waiting on a server that is slow on
// a loaded machine, and a live PulseAudio under load was seen so for a good
// part of a second; a dead one also spins so. This much tells the two
// apart, as long as a run without a clock to stall on ever needed.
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
// the latencies asked for grow (a free-running device at a latency of hours
// was seen busy for more than the margin on a loaded machine); at the
// defaults this adds 50 ms.
constexpr double busy_latency_share = 1.0 / 8;
// Latencies are the user's to choose; past an hour the limit stops growing,
// so the conversion to the clock's ticks cannot overflow.
constexpr double longest_limit_seconds = 3600.0;

Watch_clock::duration seconds_limit(double margin, double period) {
    const double limit =
        std::min(margin + periods_of_silence * std::max(period, 0.0), longest_limit_seconds);
    return std::chrono::duration_cast<Watch_clock::duration>(std::chrono::duration<double>(limit));
}

} // namespace

Device_loss_limits device_loss_limits_for(const Settings_record& settings) {
    const double frames = static_cast<double>(planned_block_frames(settings));
    const double block_seconds = settings.fs != 0 ? frames / settings.fs : 0.0;
    const double latencies =
        static_cast<double>(settings.ilatency) + static_cast<double>(settings.olatency);
    return {seconds_limit(quiet_margin_seconds, block_seconds + latencies),
            seconds_limit(busy_margin_seconds, block_seconds + latencies),
            seconds_limit(failing_margin_seconds, block_seconds + latencies * busy_latency_share)};
}

Device_loss_detector::Device_loss_detector(Device_loss_limits limits, Watch_clock::time_point start)
    : limits_(limits), last_wake_(start), silent_since_(start) {}

bool Device_loss_detector::device_gone(Watch_clock::time_point now, std::uint64_t progress,
                                       std::uint64_t library_lines,
                                       const std::function<Audio_thread_sample()>& sample) {
    const Watch_clock::duration since_last_wake = now - last_wake_;
    last_wake_ = now;
    const std::optional<std::chrono::nanoseconds> cpu_at_last_wake = cpu_at_last_wake_;
    cpu_at_last_wake_.reset();
    if (progress != last_progress_) {
        last_progress_ = progress;
        restart_silence(now, library_lines);
        return false;
    }
    // Nothing has happened since the last wake.
    const Audio_thread_sample thread = sample();
    if (thread.state == Audio_thread_sample::State::running) {
        cpu_at_last_wake_ = thread.cpu_used;
    }
    // A long gap between wakes is time the main thread did not see: the
    // process was stopped, and the device is not to blame. Unless the audio
    // thread kept busy meanwhile: then the main thread was only starved of
    // the processor (on a small machine, by that very thread spinning at
    // real-time priority), and the time counts. A wake that saw blocks read
    // no clock, so the first gap of a silence is never known to be busy.
    const bool audio_thread_busy_meanwhile =
        cpu_at_last_wake && thread.state == Audio_thread_sample::State::running &&
        (thread.cpu_used - *cpu_at_last_wake) * busy_share_denominator >= since_last_wake;
    if (since_last_wake > longest_wake_gap && !audio_thread_busy_meanwhile) {
        restart_silence(now, library_lines);
        baseline_ = baseline_of(now, thread);
        return false;
    }
    // A thread that is no more delivers nothing, in a block or not.
    if (thread.state == Audio_thread_sample::State::gone) {
        return true;
    }
    if (block_in_progress(progress)) {
        restart_silence(now, library_lines);
        baseline_ = baseline_of(now, thread);
        return false;
    }
    if (!baseline_) {
        baseline_ = baseline_of(now, thread);
    }
    return now - silent_since_ >= limits_.quiet || busy_while_silent(now, library_lines, thread);
}

void Device_loss_detector::restart_silence(Watch_clock::time_point now,
                                           std::uint64_t library_lines) {
    silent_since_ = now;
    lines_at_silence_start_ = library_lines;
    baseline_.reset();
}

Device_loss_detector::Baseline
Device_loss_detector::baseline_of(Watch_clock::time_point now, const Audio_thread_sample& thread) {
    Baseline baseline{now, std::nullopt, thread.machine_stalled};
    if (thread.state == Audio_thread_sample::State::running) {
        baseline.cpu_used = thread.cpu_used;
    }
    return baseline;
}

// The shares are of the time since the baseline, the whole silence but for
// its first wake; the limits are of the whole silence.
bool Device_loss_detector::busy_while_silent(Watch_clock::time_point now,
                                             std::uint64_t library_lines,
                                             const Audio_thread_sample& thread) const {
    const Watch_clock::duration silent = now - silent_since_;
    const Watch_clock::duration measured = now - baseline_->taken;
    if (silent < limits_.failing || measured <= Watch_clock::duration::zero() ||
        !baseline_->cpu_used || thread.state != Audio_thread_sample::State::running) {
        return false;
    }
    const auto busy = thread.cpu_used - *baseline_->cpu_used;
    if (busy * busy_share_denominator < measured) {
        return false;
    }
    if (library_lines - lines_at_silence_start_ >= complaining_lines) {
        return true;
    }
    // Seen on two cores shared with two busy loops, where the machine had
    // work waiting a third of the time and more: a live PulseAudio kept
    // PortAudio's thread spinning for two seconds.
    const auto stalled = thread.machine_stalled - baseline_->machine_stalled;
    return silent >= limits_.busy && stalled * busy_share_denominator < measured;
}
