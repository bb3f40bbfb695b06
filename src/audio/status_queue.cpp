#include "audio/status_queue.h"

#include "audio/status_line.h"

Status_queue status_queue;

std::size_t write_queued_status_lines(std::ostream& out) {
    std::size_t written = 0;
    PaStreamCallbackFlags flags = 0;
    while (status_queue.pop(flags)) {
        char line[status_line_capacity];
        const std::size_t length = format_status_line(flags, line);
        out.write(line, static_cast<std::streamsize>(length));
        ++written;
    }
    return written;
}
