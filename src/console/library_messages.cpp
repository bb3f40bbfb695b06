#include "console/library_messages.h"

#include "console/line_collapser.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace {

// The main thread's; no other thread touches them.
Line_collapser lines;

class String_sink final : public Line_sink {
  public:
    void put(const char* piece, std::size_t size) override { text.append(piece, size); }
    std::string text;
};

// The messages set aside and the lines as they stood then, made once and
// then only read, so that a thread that ends the process can write them out
// and go on collapsing as the main thread would (see below). Taking or
// forgetting them unpublishes them; they stay until set aside anew, which a
// run does once.
struct Set_aside {
    std::string text;
    Line_collapser lines_after;
};
const Set_aside* aside_made = nullptr;
std::atomic<const Set_aside*> aside_published{nullptr};

// The pipe's own buffer takes a burst while the main thread sleeps between
// two reads; what does not fit is dropped by the writer, which never waits.
constexpr int pipe_bytes = 1024 * 1024;
// A take reads no more than the pipe holds, so a writer faster than the
// reader cannot keep it reading.
constexpr int most_reads = 16;
using Chunk = char[pipe_bytes / most_reads];

// What the pipe holds now, into `into`.
void read_pipe(Line_collapser& into, Chunk& chunk, Line_sink& out);

// What was set aside, then what the pipe holds, collapsed on from the lines
// as they stood when it was set aside (the main thread's are still those:
// taking or forgetting unpublishes it).
void tell_held(Line_collapser& into, Chunk& chunk, const Set_aside* aside, bool to_the_end,
               Line_sink& out) {
    if (aside != nullptr) {
        out.put(aside->text.data(), aside->text.size());
        into = aside->lines_after;
    }
    read_pipe(into, chunk, out);
    if (to_the_end) {
        into.finish(out);
    }
}

} // namespace

#ifdef _WIN32

#include <cstdio>

namespace {

void read_pipe(Line_collapser&, Chunk&, Line_sink&) {}

} // namespace

void hold_library_messages() {}

int error_descriptor() {
    return _fileno(stderr);
}

bool wait_for_library_messages(std::chrono::milliseconds patience) {
    std::this_thread::sleep_for(patience);
    return true;
}

Fault_net::Fault_net(std::string line) : line_(std::move(line)) {}

Fault_net::~Fault_net() = default;

void end_after_held_messages(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

#else

#include <cerrno>
#include <climits>
#include <csignal>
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

void read_pipe(Line_collapser& into, Chunk& chunk, Line_sink& out) {
    for (int read_count = 0; held_messages >= 0 && read_count < most_reads; ++read_count) {
        const ssize_t got = read(held_messages, chunk, sizeof chunk);
        if (got > 0) {
            into.take(chunk, static_cast<std::size_t>(got), out);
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

// Writes while the process dies (at a fatal signal, in the fault net, or as
// the set-up bound ends the run), with line state of its own. It waits for
// room before each piece, so a write never blocks for long on a pipe or a
// stopped terminal; past its patience, nothing more is written.
class Dying_writer final : public Line_sink {
  public:
    // Whether this thread is the one that writes; another that dies
    // meanwhile ends the process without writing.
    bool claim() { return !claimed_.test_and_set(); }

    void start_patience() {
        deadline_ = monotonic_nanoseconds() + patience_nanoseconds;
        stuck_ = false;
    }

    void put(const char* text, std::size_t size) override {
        while (size > 0 && !stuck_) {
            const long long left = deadline_ - monotonic_nanoseconds();
            pollfd target{real_standard_error, POLLOUT, 0};
            const int ready = left > 0 ? poll(&target, 1, static_cast<int>(left / 1000000 + 1)) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0 || (target.revents & POLLOUT) == 0) {
                stuck_ = true;
                return;
            }
            const ssize_t written = write(real_standard_error, text, std::min(size, piece_size));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                stuck_ = true;
                return;
            }
            text += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    // What was held, collapsed as the main thread would.
    void write_held_text() {
        start_patience();
        tell_held(lines_, chunk_, aside_published.load(), true, *this);
    }

  private:
    static constexpr std::size_t piece_size = PIPE_BUF;
    static constexpr long long patience_nanoseconds = 1000LL * 1000 * 1000;

    static long long monotonic_nanoseconds() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec * 1000000000LL + now.tv_nsec;
    }

    std::atomic_flag claimed_ = ATOMIC_FLAG_INIT;
    Line_collapser lines_;
    Chunk chunk_;
    long long deadline_ = 0;
    bool stuck_ = false;
};

Dying_writer dying;

// As the entry ends a run: what the libraries said, then the line, on a
// patience of its own so that a standard error too slow for the messages
// may still take it.
[[noreturn]] void die_with(const char* line, std::size_t size) {
    dying.write_held_text();
    dying.start_patience();
    dying.put(line, size);
    _exit(EXIT_FAILURE);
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
    if (dying.claim()) {
        dying.write_held_text();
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

template <std::size_t count>
void handle(const int (&signals)[count], void (*handler)(int, siginfo_t*, void*),
            struct sigaction (&before)[count]) {
    struct sigaction action = {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < count; ++i) {
        sigaction(signals[i], &action, &before[i]);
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

void on_fault_in_net(int signal, siginfo_t* info, void*) {
    const std::string* const line = net_line.load();
    if (line != nullptr && dying.claim()) {
        die_with(line->data(), line->size());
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
    handle(net_signals, on_fault_in_net, actions_before_net);
}

Fault_net::~Fault_net() {
    restore_actions_before_net();
    net_line.store(nullptr);
}

void end_after_held_messages(const std::string& line) {
    if (dying.claim()) {
        die_with(line.data(), line.size());
    }
    // Another thread is dying of a signal and telling it; it ends the
    // process.
    for (;;) {
        pause();
    }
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
    handle(fatal_signals, on_fatal_signal, actions_before);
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

std::string take_library_messages(bool to_the_end) {
    static Chunk chunk;
    String_sink out;
    tell_held(lines, chunk, aside_published.exchange(nullptr), to_the_end, out);
    return std::move(out.text);
}

void set_probe_messages_aside() {
    std::string text = take_library_messages();
    const Set_aside* const kept = new const Set_aside{std::move(text), lines};
    delete aside_made;
    aside_made = kept;
    aside_published.store(kept);
}

void forget_probe_messages() {
    aside_published.store(nullptr);
    // The budget is for what is told.
    lines.renew_budget();
}

std::uint64_t library_lines_seen() {
    return lines.lines_seen();
}
