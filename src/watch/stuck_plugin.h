// Main thread: tells a plugin that never returns from a block.
//
// A block in progress is the plugin's time, not the device's, so the device
// watch never counts it as silence. A plugin that never returns from run()
// (a deadlock, an endless loop, a wait for something that never comes)
// would so keep the run going for ever, without a sound and without a word.
// A live plugin takes less than a block's own length for each block, or it
// falls behind the device for good; one still in the same block after a
// hundred times that, and 10 s at the least, is taken for stuck, and the
// run ends naming it.
#pragma once

#include "options/settings.h"
#include "watch/device_loss.h"

#include <cstdint>
#include <stdexcept>

// From the block length and the sampling frequency.
Watch_clock::duration stuck_plugin_limit_for(const Settings_record& settings);

class Stuck_plugin_detector {
  public:
    Stuck_plugin_detector(Watch_clock::duration limit, Watch_clock::time_point start);

    // Called at every wake of the main thread with the audio thread's block
    // progress. True once the same block has been in progress for the
    // limit, counting only time the main thread was awake to see: a process
    // stopped in the middle of a block (Ctrl-Z) and continued is no fault
    // of the plugin's.
    bool plugin_stuck(Watch_clock::time_point now, std::uint64_t progress);

    // How long the block in progress has been seen so far.
    Watch_clock::duration stuck_for() const { return in_block_; }

  private:
    Watch_clock::duration limit_;
    Watch_clock::time_point last_wake_;
    std::uint64_t last_progress_ = 0;
    Watch_clock::duration in_block_{0};
};

// The end of a run whose plugin is stuck: its one line names the plugin, by
// its label and its file, and how long its block has lasted.
struct Plugin_stuck : std::runtime_error {
    explicit Plugin_stuck(Watch_clock::duration stuck_for);
};
