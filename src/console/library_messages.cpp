#include "console/library_messages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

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
    std::uint64_t seen = 0;
};

Collapsed_lines lines;

// The messages set aside, made once and then only read, so that a fatal
// signal's handler on any thread can write them out (see below). Taking or
// forgetting them unpublishes them; the text itself stays until it is set
// aside anew, which a run does once.
const std::string* aside_text = nullptr;
std::atomic<const std::string*> aside_published{nullptr};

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
    if (const std::string* aside = aside_published.exchange(nullptr)) {
        out = *aside;
    }
    if (to_the_end) {
        finish(out);
    }
    return out;
}

bool wait_for_library_messages(std::chrono::milliseconds patience) {
    std::this_thread::sleep_for(patience);
    return true;
}

Fault_net::Fault_net(std::string line) : line_(std::move(line)) {}

Fault_net::~Fault_net() = default;

#else

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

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

// A library that gives up on the process (an assertion in ALSA or
// PortAudio, abort() in JACK, a fault) ends it by a signal, and what it
// wrote just before, which tells why, would die with the pipe. So the
// fatal signals raised inside the process get a handler that writes the
// held text to the real standard error and then lets the signal end the
// process as it would have: the exit status stays the signal's. Ctrl-C
// (SIGINT) and the signals sent to stop the program keep their default.
//
// The handler may run on any thread, at any point of the main thread's
// work, after the heap itself is broken: it allocates nothing and takes no
// lock. It reads what is still in the pipe itself, and the messages set
// aside, which are published through an atomic pointer and never change.
// Lines are collapsed and bounded as the main thread does it, in storage of
// its own. It waits for a slow reader for a second at most, so a standard
// error that takes nothing turns no crash into a hang.
constexpr int fatal_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction actions_before[std::size(fatal_signals)];
constexpr time_t dying_patience_seconds = 1;
// Taken by the one thread that writes while the process dies; another that
// dies meanwhile ends the process without writing.
std::atomic_flag dying_writer = ATOMIC_FLAG_INIT;

struct Dying_lines {
    timespec deadline{};
    char line[longest_line + 1];
    std::size_t line_size = 0;
    char last[longest_line + 1];
    std::size_t last_size = 0;
    std::size_t repeats = 0;
    std::size_t told = 0;
    bool over_budget = false;
    bool stuck = false;
    char chunk[PIPE_BUF];
};

Dying_lines dying;

long nanoseconds_left() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (dying.deadline.tv_sec - now.tv_sec) * 1000L * 1000 * 1000 +
           (dying.deadline.tv_nsec - now.tv_nsec);
}

// Waits for room before each piece, so a write never blocks for long on a
// pipe or a stopped terminal; after the deadline, nothing more is written.
void put_dying(const char* text, std::size_t size) {
    while (size > 0 && !dying.stuck) {
        const long left = nanoseconds_left();
        pollfd target{real_standard_error, POLLOUT, 0};
        const int ready = left > 0 ? poll(&target, 1, static_cast<int>(left / 1000000 + 1)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (target.revents & POLLOUT) == 0) {
            dying.stuck = true;
            return;
        }
        const ssize_t written = write(real_standard_error, text, size < PIPE_BUF ? size : PIPE_BUF);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            dying.stuck = true;
            return;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

void tell_dying(const char* text, std::size_t size) {
    if (dying.over_budget) {
        return;
    }
    if (dying.told + size > budget_bytes) {
        dying.over_budget = true;
        static const char dropped[] = "... further messages of the audio libraries dropped\n";
        put_dying(dropped, sizeof dropped - 1);
        return;
    }
    dying.told += size;
    put_dying(text, size);
}

void tell_dying_repeats() {
    if (dying.repeats == 1) {
        tell_dying(dying.last, dying.last_size);
    } else if (dying.repeats > 1) {
        char digits[24];
        std::size_t first = sizeof digits;
        for (std::size_t count = dying.repeats; count > 0; count /= 10) {
            digits[--first] = static_cast<char>('0' + count % 10);
        }
        char text[64] = "... repeated ";
        std::size_t size = std::strlen(text);
        std::memcpy(text + size, digits + first, sizeof digits - first);
        size += sizeof digits - first;
        std::memcpy(text + size, " times\n", 7);
        tell_dying(text, size + 7);
    }
    dying.repeats = 0;
}

void take_dying_line() {
    if (dying.line[dying.line_size - 1] != '\n') {
        dying.line[dying.line_size++] = '\n';
    }
    if (dying.line_size == dying.last_size &&
        std::memcmp(dying.line, dying.last, dying.line_size) == 0) {
        ++dying.repeats;
    } else {
        tell_dying_repeats();
        tell_dying(dying.line, dying.line_size);
        std::memcpy(dying.last, dying.line, dying.line_size);
        dying.last_size = dying.line_size;
    }
    dying.line_size = 0;
}

void start_dying_patience() {
    clock_gettime(CLOCK_MONOTONIC, &dying.deadline);
    dying.deadline.tv_sec += dying_patience_seconds;
    dying.stuck = false;
}

void write_held_text_while_dying() {
    start_dying_patience();
    if (const std::string* aside = aside_published.load()) {
        tell_dying(aside->data(), aside->size());
    }
    // Whatever is in the pipe now, and no more than it holds: a thread that
    // keeps writing must not keep the handler reading.
    std::size_t read_total = 0;
    while (held_messages >= 0 && read_total < static_cast<std::size_t>(pipe_bytes) &&
           !dying.stuck) {
        const ssize_t got = read(held_messages, dying.chunk, sizeof dying.chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        read_total += static_cast<std::size_t>(got);
        for (ssize_t i = 0; i < got; ++i) {
            dying.line[dying.line_size++] = dying.chunk[i];
            if (dying.chunk[i] == '\n' || dying.line_size >= longest_line) {
                take_dying_line();
            }
        }
    }
    if (dying.line_size > 0) {
        take_dying_line();
    }
    tell_dying_repeats();
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    const int saved_errno = errno;
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
        if (fatal_signals[i] == signal) {
            sigaction(signal, &actions_before[i], nullptr);
        }
    }
    // One thread writes; another that dies meanwhile ends the process at
    // once, by the action just restored.
    if (!dying_writer.test_and_set()) {
        write_held_text_while_dying();
        // Whatever is written from here on (a sanitizer's report, the C
        // library's last words) goes straight out.
        dup2(real_standard_error, STDERR_FILENO);
    }
    errno = saved_errno;
    // A signal that was sent (abort() raises SIGABRT) is raised again, and
    // ends the process as the handler returns. A fault comes from the
    // instruction itself, which faults again once the handler returns, so
    // whatever handled it before (a sanitizer) sees the fault as it was.
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
}

void handle_fatal_signals() {
    struct sigaction action = {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
        sigaction(fatal_signals[i], &action, &actions_before[i]);
    }
}

// The net's signals, what handled them before it, and its line, published
// before its handler is in place and never changed while it is.
constexpr int net_signals[] = {SIGSEGV, SIGBUS};
struct sigaction actions_before_net[std::size(net_signals)];
std::atomic<const std::string*> net_line{nullptr};

void restore_actions_before_net() {
    for (std::size_t i = 0; i < std::size(net_signals); ++i) {
        sigaction(net_signals[i], &actions_before_net[i], nullptr);
    }
}

// As the entry ends a run: what the libraries said, then the line, on a
// patience of its own so that a standard error too slow for the messages
// may still take it.
void on_fault_in_net(int signal, siginfo_t* info, void*) {
    const std::string* const line = net_line.load();
    if (line != nullptr && !dying_writer.test_and_set()) {
        write_held_text_while_dying();
        start_dying_patience();
        put_dying(line->data(), line->size());
        _exit(EXIT_FAILURE);
    }
    // Another thread is already dying and telling it: the net steps aside,
    // and the signal is met by what met it before, as at any fatal signal.
    restore_actions_before_net();
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
}

} // namespace

Fault_net::Fault_net(std::string line) : line_(std::move(line)) {
    net_line.store(&line_);
    struct sigaction action = {};
    action.sa_sigaction = on_fault_in_net;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(net_signals); ++i) {
        sigaction(net_signals[i], &action, &actions_before_net[i]);
    }
}

Fault_net::~Fault_net() {
    restore_actions_before_net();
    net_line.store(nullptr);
}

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
    handle_fatal_signals();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's report ends the process by _exit, no signal: held, it
    // would die with the pipe, and the run would look like one that failed
    // with status 1.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::uintptr_t>(original)));
#endif
}

int error_descriptor() {
    return real_standard_error;
}

std::string take_library_messages(bool to_the_end) {
    std::string out;
    if (const std::string* aside = aside_published.exchange(nullptr)) {
        out = *aside;
    }
    take_from_pipe(out);
    if (to_the_end) {
        finish(out);
    }
    return out;
}

bool wait_for_library_messages(std::chrono::milliseconds patience) {
    if (held_messages < 0) {
        std::this_thread::sleep_for(patience);
        return true;
    }
    pollfd pipe{held_messages, POLLIN, 0};
    const int ready = poll(&pipe, 1, static_cast<int>(patience.count()));
    if (ready > 0 && (pipe.revents & POLLIN) == 0) {
        // Nothing left to read and no writer (a plugin closed descriptor 2):
        // the pipe reads as ready for ever, and the wait would spin.
        std::this_thread::sleep_for(patience);
        return false;
    }
    return ready != 0;
}

#endif

void set_probe_messages_aside() {
    const std::string* const kept = new const std::string(take_library_messages());
    delete aside_text;
    aside_text = kept;
    aside_published.store(kept);
}

void forget_probe_messages() {
    aside_published.store(nullptr);
    // The budget is for what is told.
    lines.told = 0;
}

std::uint64_t library_lines_seen() {
    return lines.seen;
}
