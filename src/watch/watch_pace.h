// Main thread: how long the watch sleeps before its next wake.
//
// A wake costs the main thread tens of microseconds of processor time, most
// of it the wake itself, so twenty a second were most of what the host cost
// beside its sound. While blocks come at the stream's pace and nothing has
// been told for a second, the watch wakes at the calm interval. It is back
// at the short one from the first wake that tells something (a status line,
// a library's message) or sees the blocks fall behind, so the lines of a
// burst of xruns follow their blocks within a short wake, and a silence is
// measured at a short wake's resolution from its first wake on.
#pragma once

#include "options/settings.h"
#include "watch/device_loss.h"

#include <cstdint>

class Watch_pace {
  public:
    Watch_pace(const Settings_record& settings, Watch_clock::time_point start,
               std::uint64_t progress);

    // After a wake at `now` that saw the audio thread's block progress and
    // told what the audio thread queued or the libraries wrote, if anything.
    // True when the next wait may be the calm one.
    bool calm_after_wake(Watch_clock::time_point now, std::uint64_t progress, bool told);

  private:
    Watch_clock::duration block_;
    Watch_clock::time_point last_wake_;
    Watch_clock::time_point last_change_;
    Watch_clock::time_point last_event_;
    std::uint64_t last_progress_;
};
