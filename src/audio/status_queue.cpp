/*
 * Drains the status queue into `out`, by length, as lines lack a final null.
 */
#include "audio/status_queue.h"

std::size_t write_queued_status_lines(std::ostream& out) {
    return for_each_queued_status_line([&out](std::string_view line) {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
    });
}
