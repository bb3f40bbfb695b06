/*
 * Remembers when the audio thread last showed a sign of life and reports silence once that lies a
 * full limit back. Progress, a block still running or a late wake restarts the count; the limit
 * itself is derived from the settings.
 */
#include "audio/stream_watchdog.h"

#include "audio/callback_progress.h"
#include "plugin/port_binding.h"

#include <algorithm>

namespace {

constexpr double margin_seconds = 1.5;
constexpr double periods_of_silence = 2.0;
// Latencies are the user's to choose; past an hour the limit stops growing,
// so the conversion to the clock's ticks cannot overflow.
constexpr double longest_limit_seconds = 3600.0;

} // namespace

Stream_watchdog::Stream_watchdog(Clock::duration silence_limit, Clock::time_point start)
    : silence_limit_(silence_limit), last_wake_(start), last_progress_time_(start) {}

bool Stream_watchdog::device_silent(Clock::time_point now, std::uint64_t progress) {
    // With a limit of 2 s, a wake 3 s after the previous one restarts the count and returns false.
    if (now - last_wake_ > longest_wake_gap) {
        last_progress_time_ = now;
    }
    last_wake_ = now;
    if (progress != last_progress_ || block_in_progress(progress)) {
        last_progress_ = progress;
        last_progress_time_ = now;
        return false;
    }
    return now - last_progress_time_ >= silence_limit_;
}

Stream_watchdog::Clock::duration silence_limit_for(const Settings_record& settings) {
    const double frames = settings.buffersize != 0 ? settings.buffersize
                                                   : static_cast<double>(unspecified_block_frames);
    const double block_seconds = settings.fs != 0 ? frames / settings.fs : 0.0;
    const double period = block_seconds + static_cast<double>(settings.ilatency) +
                          static_cast<double>(settings.olatency);
    // At 512 frames, 44100 Hz and two latencies of 0.1 s, the period is about 0.212 s and the
    // limit about 1.92 s. A negative or NaN period counts as 0.
    const double limit = std::min(margin_seconds + periods_of_silence * (period > 0 ? period : 0.0),
                                  longest_limit_seconds);
    return std::chrono::duration_cast<Stream_watchdog::Clock::duration>(
        std::chrono::duration<double>(limit));
}
