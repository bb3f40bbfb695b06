// What the end-to-end tests need to run the built program on a virtual sound
// card: a scratch directory per test, sample files, child processes that are
// watched with deadlines and always end, and a private JACK server for the
// runs that need a real-time clock.
//
// The virtual card is tests/e2e/asound.conf. Without a clock it plays
// hundreds of MB a second, so every run writes its played samples through a
// `head -c` pipe and under a file size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "program_texts.h"

#include <gtest/gtest.h>

namespace e2e {

using Environment = std::map<std::string, std::string>;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class Scratch_dir {
  public:
    Scratch_dir();
    // Under `base` instead, such as /dev/shm for files that must never wait
    // on a disk.
    explicit Scratch_dir(const std::string& base);
    ~Scratch_dir();
    Scratch_dir(const Scratch_dir&) = delete;
    Scratch_dir& operator=(const Scratch_dir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A name that no other process on the machine uses while this one lives.
std::string unique_name(const std::string& stem);

// Raw little-endian float32 mono, the format of the virtual card.
void write_samples(const std::string& path, const std::vector<float>& samples);
// Whole samples only: a file that is still growing may end in a partial one.
std::vector<float> read_samples(const std::string& path);

// Pseudo-random samples with no zero among them, so the device's leading
// silence can be told from the signal, and no repeating pattern, so a
// shifted stream cannot match by accident. Each is a multiple of 2^-20 below
// 1 in magnitude: doubling it is exact in float.
std::vector<float> test_signal(std::size_t count);

std::size_t leading_zeros(const std::vector<float>& samples);
// The samples with every zero left out: what was played, joined across the
// gaps that under- and overflows leave.
std::vector<float> without_zeros(const std::vector<float>& samples);
// The runs of zeros that interrupt the first `signal_length` non-zero
// samples: the gaps that under- and overflows left in the played signal.
std::size_t inner_gaps(const std::vector<float>& samples, std::size_t signal_length);

// `played` from `offset` on starts with exactly `expected`, bit for bit; the
// first difference is named.
testing::AssertionResult starts_with(const std::vector<float>& played, std::size_t offset,
                                     const std::vector<float>& expected);

// The program's standard error holds no report of a sanitizer it may be
// built with. A program stopped by SIGINT never reaches the exit status by
// which a sanitizer would otherwise tell.
testing::AssertionResult no_sanitizer_report(const std::string& err);

enum class Console {
    pipe,    // standard output is a pipe, as for a script
    terminal // standard output is a terminal, line-buffered as on a console
};

struct Spawn_options {
    // Added to, or replacing in, the test's own environment.
    Environment environment;
    Console console = Console::pipe;
    // When set, standard output and error both go to this file instead.
    std::string log_file;
    // Bounds every file the child and its own children write (the played
    // samples above all); off for a JACK server, whose shared memory is
    // larger.
    bool limit_file_size = true;
    // When set, the child's standard output is this descriptor (a file, or a
    // pipe that the test holds and may leave unread); only standard error
    // is collected.
    int stdout_fd = -1;
    // When set, the child and its threads run on this CPU alone.
    int cpu = -1;
};

// A child process that cannot outlive the test: it is killed when the test
// process dies, and its destructor kills it by PID if it is still running.
// Its SIGINT is at the default action even when the test runs in the
// background of a non-interactive shell, which would ignore it.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const Spawn_options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running();
    pid_t pid() const { return pid_; }
    // Collects what the child printed, waiting at most `wait` for more.
    void pump(std::chrono::milliseconds wait);
    // Pumps until `condition` holds or the deadline passes; returns whether
    // it held. Stops early when the child has exited.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience);
    // Sends `signal`, then SIGKILL if the child has not ended after `grace`;
    // then reads its output to the end (every holder of the pipes gone).
    void stop(int signal, std::chrono::milliseconds grace);

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    // Valid once the child has ended: the signal that ended it (0 if it
    // exited) and its exit status (-1 if it did not exit).
    int signal() const { return signal_; }
    int exit_status() const { return exit_status_; }
    bool killed_by_test() const { return killed_; }

  private:
    void reap(bool block);
    void drain(std::chrono::milliseconds patience);

    pid_t pid_ = -1;
    bool ended_ = false;
    bool killed_ = false;
    int signal_ = 0;
    int exit_status_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// A JACK server of its own for one test: the dummy backend gives the
// virtual card a real-time clock of 44100 Hz in periods of 512 frames, with
// one capture and one playback port.
//
// JACK keeps one table of at most eight servers for the whole machine, and
// reclaims the entry of a server that died without stopping only when a
// server of the same name starts. So the tests take their server names from
// a small fixed pool, each held by a lock that ends with the process holding
// it, and a crashed test costs no entry for good.
struct Jack_settings {
    unsigned period = 512;
    // 0 runs the server without real-time scheduling; otherwise the
    // priority of its real-time threads.
    int realtime_priority = 0;
    // When set, the server runs on this CPU alone.
    int cpu = -1;
};

class Jack_server {
  public:
    static constexpr unsigned rate = 44100;

    explicit Jack_server(const std::string& log_file, const Jack_settings& settings = {});
    // Waits until only the server's own ports remain, so that no client is
    // still leaving, then ends the server by its PID.
    ~Jack_server();
    Jack_server(const Jack_server&) = delete;
    Jack_server& operator=(const Jack_server&) = delete;

    const std::string& name() const { return name_; }
    // Whether the server answered with its ports; the reason if not.
    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }

  private:
    bool start(const std::string& jackd, const std::string& name,
               std::chrono::steady_clock::time_point deadline);

    std::string name_;
    int name_lock_ = -1;
    std::string log_file_;
    Jack_settings settings_;
    std::unique_ptr<Child> server_;
    bool ready_ = false;
    std::string problem_;
};

// The virtual card for one run.
struct Virtual_device {
    std::string input_file;
    std::string played_file;
    // The pipe keeps this many samples and throws the rest away.
    std::size_t played_limit = 0;
    // "free" (no clock) or "jack" (the clock of the server named below).
    std::string clock = "free";
    std::string jack_server;
    // More variables for the program, such as a fixture plugin's settings.
    Environment extra;

    Environment environment() const;
};

// What one run of the program on the virtual card left behind.
struct Session {
    std::string out;
    std::string err;
    int signal = 0;
    int exit_status = -1;
    bool killed_by_test = false;
    // Whether everything waited for was there before the deadline (or the
    // pipe was full, which the comparison of the samples then shows), and
    // how long it took from the running notice on.
    bool reached = false;
    double seconds_after_notice = 0;
    std::vector<float> played;
};

// Starts zephra on `device`, waits until it has printed the running notice
// (which must reach a pipe while it runs), has played `wanted` non-zero
// samples or filled the pipe, and, if given, `printed` holds for its
// standard output; then stops it the way a user does, with SIGINT.
Session play(const Virtual_device& device, const std::vector<std::string>& arguments,
             std::size_t wanted, Console console = Console::pipe,
             const std::function<bool(const std::string&)>& printed = nullptr,
             std::chrono::milliseconds patience = std::chrono::seconds(20));

} // namespace e2e
