#include "watch/stuck_plugin.h"

#include "audio/callback_progress.h"
#include "plugin/ladspa_plugin.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace {

// A plugin that loads a table or a model in its first block, or a machine
// that holds the audio thread up for a moment, is well inside this; a user
// at a run that went silent is told in seconds.
constexpr double least_stuck_seconds = 10.0;
// A live plugin's block takes less than the block lasts, so this many are
// room for any block that is merely slow, as long blocks need.
constexpr double blocks_of_patience = 100.0;
// Blocks are the user's to choose, and at 1 Hz one may last for weeks; past
// a day the limit stops growing, so the conversion to the clock's ticks
// cannot overflow.
constexpr double most_stuck_seconds = 24.0 * 3600.0;

std::string stuck_text(Watch_clock::duration stuck_for) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stuck_for).count();
    return "the plugin " + current_plugin->get_label() + " (" + current_plugin->get_file_name() +
           ") has been stuck in one block for " + std::to_string(seconds) + " s; the sound stopped";
}

} // namespace

Watch_clock::duration stuck_plugin_limit_for(const Settings_record& settings) {
    const double frames = static_cast<double>(planned_block_frames(settings));
    const double block_seconds = settings.fs != 0 ? frames / settings.fs : 0.0;
    const double limit = std::min(std::max(least_stuck_seconds, blocks_of_patience * block_seconds),
                                  most_stuck_seconds);
    return std::chrono::duration_cast<Watch_clock::duration>(std::chrono::duration<double>(limit));
}

Stuck_plugin_detector::Stuck_plugin_detector(Watch_clock::duration limit,
                                             Watch_clock::time_point start)
    : limit_(limit), last_wake_(start) {}

bool Stuck_plugin_detector::plugin_stuck(Watch_clock::time_point now, std::uint64_t progress) {
    const Watch_clock::duration since_last_wake = now - last_wake_;
    last_wake_ = now;
    if (progress != last_progress_ || !block_in_progress(progress)) {
        last_progress_ = progress;
        in_block_ = Watch_clock::duration::zero();
        return false;
    }
    // A long gap is time the process was stopped, or this thread was held
    // up; at most a wake's worth of it counts, so a plugin stuck beside a
    // thread that starves this one is still told, only later.
    in_block_ += std::min<Watch_clock::duration>(since_last_wake, longest_wake_gap);
    return in_block_ >= limit_;
}

Plugin_stuck::Plugin_stuck(Watch_clock::duration stuck_for)
    : std::runtime_error(stuck_text(stuck_for)) {}
