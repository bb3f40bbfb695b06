#include "console/library_messages.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// More than any start-up or any dying device needs to be diagnosed, and
// little enough that a terminal is not buried.
constexpr std::size_t budget_bytes = 1024 * 1024;
// A "line" without an end this long is cut, so one runaway writer cannot
// make the main thread hold unbounded text.
constexpr std::size_t longest_line = 4096;

struct Collapsed_lines {
    std::string pending; // an unfinished line
    std::string last;    // the last complete line, told once
    std::size_t repeats = 0;
    std::size_t told = 0;
    bool over_budget = false;
    std::string probe;
    bool probe_kept = false;
    std::uint64_t seen = 0;
};

Collapsed_lines lines;

void tell(std::string& out, const std::string& text) {
    if (lines.over_budget) {
        return;
    }
    if (lines.told + text.size() > budget_bytes) {
        lines.over_budget = true;
        out += "... further messages of the audio libraries dropped\n";
        return;
    }
    lines.told += text.size();
    out += text;
}

void tell_repeats(std::string& out) {
    if (lines.repeats == 1) {
        // A line said twice reads better twice than with a count.
        tell(out, lines.last);
    } else if (lines.repeats > 1) {
        tell(out, "... repeated " + std::to_string(lines.repeats) + " times\n");
    }
    lines.repeats = 0;
}

void take_line(std::string& out, std::string line) {
    ++lines.seen;
    if (line == lines.last) {
        ++lines.repeats;
        return;
    }
    tell_repeats(out);
    tell(out, line);
    lines.last = std::move(line);
}

#ifndef _WIN32
// Splits what was read into lines, each ending in "\n".
void take_text(std::string& out, const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        lines.pending += text[i];
        if (text[i] == '\n' || lines.pending.size() >= longest_line) {
            if (lines.pending.back() != '\n') {
                lines.pending += '\n';
            }
            take_line(out, std::move(lines.pending));
            lines.pending.clear();
        }
    }
}
#endif

void finish(std::string& out) {
    if (!lines.pending.empty()) {
        take_line(out, lines.pending + "\n");
        lines.pending.clear();
    }
    tell_repeats(out);
}

} // namespace

#ifdef _WIN32

#include <cstdio>

void hold_library_messages() {}

int error_descriptor() {
    return _fileno(stderr);
}

std::string take_library_messages(bool to_the_end) {
    std::string out;
    if (to_the_end) {
        finish(out);
    }
    return out;
}

#else

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

int real_standard_error = STDERR_FILENO;
int held_messages = -1;

// The pipe's own buffer takes a burst while the main thread sleeps between
// two reads; what does not fit is dropped by the writer, which never waits.
constexpr int pipe_bytes = 1024 * 1024;
// Each read takes at most this much, so a writer faster than the main
// thread cannot keep it reading.
constexpr int most_reads_per_take = 16;

void take_from_pipe(std::string& out) {
    static char chunk[64 * 1024];
    for (int read_count = 0; held_messages >= 0 && read_count < most_reads_per_take; ++read_count) {
        const ssize_t got = read(held_messages, chunk, sizeof chunk);
        if (got > 0) {
            take_text(out, chunk, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
}

} // namespace

void hold_library_messages() {
    if (held_messages >= 0) {
        return;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        return;
    }
    const int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (original < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        close(ends[0]);
        close(ends[1]);
        if (original >= 0) {
            close(original);
        }
        return;
    }
    close(ends[1]);
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK);
#ifdef F_SETPIPE_SZ
    fcntl(ends[0], F_SETPIPE_SZ, pipe_bytes);
#endif
    real_standard_error = original;
    held_messages = ends[0];
}

int error_descriptor() {
    return real_standard_error;
}

std::string take_library_messages(bool to_the_end) {
    std::string out;
    if (lines.probe_kept) {
        out = std::move(lines.probe);
        lines.probe.clear();
        lines.probe_kept = false;
    }
    take_from_pipe(out);
    if (to_the_end) {
        finish(out);
    }
    return out;
}

#endif

void set_probe_messages_aside() {
    lines.probe = take_library_messages();
    lines.probe_kept = true;
}

void forget_probe_messages() {
    lines.probe.clear();
    lines.probe_kept = false;
    // The budget is for what is told.
    lines.told = 0;
}

std::uint64_t library_lines_seen() {
    return lines.seen;
}
