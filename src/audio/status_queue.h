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

#include <cstddef>
#include <ostream>
#include <string_view>

// The main thread empties the queue at every wake of the device watch.
// Every block flagged at 64 frames and 44100 Hz, about 35 blocks in a short
// wake, fills it in a second and a half: more than any wake is late.
constexpr std::size_t status_queue_capacity = 1024;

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
