// Audio thread and main thread: the status flags of flagged blocks, handed
// from the one to the other. The audio thread must never wait on standard
// output: a terminal stopped with Ctrl-S or a pipe nobody reads would stop
// the sound. So the callback only pushes the flags into a fixed-size
// lock-free queue, and the main thread writes the lines at its own pace. A
// full queue costs the line, never the block.
#pragma once

#include "audio/audio_thread_record.h"
#include "audio/status_line.h"

#include <portaudio.h>

#include <cstddef>
#include <ostream>
#include <string_view>

// Audio thread only. Returns false when the queue is full and the block's
// line is dropped.
inline bool queue_status(PaStreamCallbackFlags flags) {
    return audio_thread_record.status_queue.push(flags);
}

// Main thread only: hands the line of every queued block, oldest first, to
// `take(std::string_view)`, and returns how many there were.
template <typename Take> std::size_t for_each_queued_status_line(Take&& take) {
    std::size_t count = 0;
    PaStreamCallbackFlags flags = 0;
    while (audio_thread_record.status_queue.pop(flags)) {
        char line[status_line_capacity];
        take(std::string_view(line, format_status_line(flags, line)));
        ++count;
    }
    return count;
}

// The same, written to `out`. Flushing is the caller's.
std::size_t write_queued_status_lines(std::ostream& out);
