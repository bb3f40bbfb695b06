#include "watch/watch_pace.h"

#include "audio/status_queue.h"

#include <chrono>

namespace {

using Seconds = std::chrono::duration<double>;

// How long the watch keeps its short interval after a wake that told
// something or saw the blocks fall behind: xruns come in bursts.
constexpr Watch_clock::duration calm_after = std::chrono::seconds(1);
// Servers hand over a period's worth of blocks at once, so between two
// short wakes none may come. Without a block for two short wakes and two
// blocks' time, the blocks have fallen behind.
constexpr int wakes_without_blocks = 2;
constexpr int blocks_without_blocks = 2;
// Over a calm interval a stream at its pace delivers its blocks but for a
// server's period, so a device that stops within one is seen at its end,
// not an interval later. Only spans this long, and of this many blocks, are
// judged by count.
constexpr double share_of_blocks_due = 0.9;
constexpr Watch_clock::duration shortest_counted_span = std::chrono::milliseconds(250);
constexpr int fewest_counted_blocks = 4;

} // namespace

Watch_pace::Watch_pace(const Settings_record& settings, Watch_clock::time_point start,
                       std::uint64_t progress)
    : block_(std::chrono::duration_cast<Watch_clock::duration>(Seconds(
          settings.fs != 0 ? static_cast<double>(planned_block_frames(settings)) / settings.fs
                           : 0.0))),
      last_wake_(start), last_change_(start), last_event_(start), last_progress_(progress) {}

bool Watch_pace::calm_after_wake(Watch_clock::time_point now, std::uint64_t progress, bool told) {
    const Watch_clock::duration span = now - last_wake_;
    // Each block adds 2 to the progress.
    const double blocks = static_cast<double>(progress - last_progress_) / 2;
    if (progress != last_progress_) {
        last_change_ = now;
    }
    const bool behind =
        now - last_change_ > wakes_without_blocks * watch_interval + blocks_without_blocks * block_;
    const bool counted = block_ > Watch_clock::duration::zero() && span >= shortest_counted_span &&
                         span >= fewest_counted_blocks * block_;
    const bool short_count =
        counted && blocks < share_of_blocks_due * (Seconds(span) / Seconds(block_));
    if (told || behind || short_count) {
        last_event_ = now;
    }
    last_wake_ = now;
    last_progress_ = progress;
    return now - last_event_ >= calm_after;
}
