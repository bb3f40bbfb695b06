// Audio thread and main thread: the status flags of flagged blocks, handed
// from the one to the other. The audio thread must never wait on standard
// output: a terminal stopped with Ctrl-S or a pipe nobody reads would stop
// the sound. So the callback only pushes the flags into a fixed-size
// lock-free queue, and the main thread writes the lines at its own pace. A
// full queue costs the line, never the block.
#pragma once

#include "audio/status_line.h"

#include <portaudio.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string_view>

// How often the main thread wakes while the stream runs; it empties the
// queue at every wake. While blocks keep coming and nothing has been told
// for a while, it wakes at the calm interval instead: each wake costs the
// main thread some tens of microseconds of processor time, and twenty a
// second were most of what the program cost beside its sound.
constexpr std::chrono::milliseconds watch_interval{50};
constexpr std::chrono::milliseconds calm_watch_interval{700};

// Even with every block flagged at 64 frames and 44100 Hz (about 35 blocks
// a wake) the queue holds the lines of more than a second: twenty wakes and
// more that the main thread may miss.
constexpr std::size_t status_queue_capacity = 1024;
static_assert(std::chrono::milliseconds(status_queue_capacity * 64 * 1000 / 44100) >=
                  20 * watch_interval,
              "the queue holds fewer than twenty wakes' lines at the busiest");
static_assert(std::chrono::milliseconds(status_queue_capacity * 64 * 1000 / 44100) >=
                  2 * calm_watch_interval,
              "the queue holds fewer than two calm wakes' lines at the busiest");

// One producer (the audio thread), one consumer (the main thread). The
// compile-time capacity keeps the storage inside the object, so the queue
// exists, allocated, before the stream starts.
using Status_queue = boost::lockfree::spsc_queue<PaStreamCallbackFlags,
                                                 boost::lockfree::capacity<status_queue_capacity>>;
extern Status_queue status_queue;

// For tests that build many hosts in one process: as at start-up.
void reset_status_queue();

// Audio thread only. Returns false when the queue is full and the block's
// line is dropped.
inline bool queue_status(PaStreamCallbackFlags flags) {
    return status_queue.push(flags);
}

// Main thread only: hands the line of every queued block, oldest first, to
// `take(std::string_view)`, and returns how many there were.
template <typename Take> std::size_t for_each_queued_status_line(Take&& take) {
    std::size_t count = 0;
    PaStreamCallbackFlags flags = 0;
    while (status_queue.pop(flags)) {
        char line[status_line_capacity];
        take(std::string_view(line, format_status_line(flags, line)));
        ++count;
    }
    return count;
}

// The same, written to `out`. Flushing is the caller's.
std::size_t write_queued_status_lines(std::ostream& out);
