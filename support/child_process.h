// Programs that a test, a benchmark or the soak starts: ZEPHRA itself, the
// hosts it is compared with, a sound server, a helper like jack_lsp. Each
// child is bounded (what it prints is kept up to a limit, every file it
// writes is under a size limit), cannot outlive the process that started it,
// and always ends: a runaway child must not fill the machine, nor a crashed
// test leave one behind.
#pragma once

#include "kept_output.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

using Environment = std::map<std::string, std::string>;

// The full path of `name` on $PATH, or "" when it is not there; a name with a
// slash in it is a path, and itself if it can be run.
std::string find_program(const std::string& name);

enum class Console {
    pipe,    // standard output is a pipe, as for a script
    terminal // standard output is a terminal, line-buffered as on a console
};

struct Spawn_options {
    // Added to, or replacing in, the starting process's own environment.
    Environment environment;
    Console console = Console::pipe;
    // When set, standard output and error both go to this file instead.
    std::string log_file;
    // When set, the child's standard output is this descriptor (a file, or a
    // pipe that the caller holds and may leave unread); only standard error
    // is collected.
    int stdout_fd = -1;
    // Bounds every file the child and its own children write (played
    // samples above all); off for a sound server, whose shared memory counts
    // as a file.
    bool limit_file_size = true;
    // What is kept of standard output and of standard error: the first
    // `output_limit` bytes and, of a child that writes more, about the last
    // `output_limit / 8` of what differs from line to line, where its final
    // words are (see Kept_output). The rest is read and dropped, so the
    // child never blocks on a full pipe.
    std::size_t output_limit = 1 << 20;
    // When set, the child and its threads run on this CPU alone.
    int cpu = -1;
    // False: the child may not use real-time scheduling, as an ordinary user
    // without an rtprio limit, even when the starting process is root. On a
    // device without a clock the program runs flat out, and at real-time
    // priority it would starve everything else on its core.
    bool realtime_allowed = true;
    // Standard streams the child starts without, as after a shell's `>&-`
    // or `2>&-`: the descriptor is closed when the program begins.
    std::vector<int> closed_streams;
    // The child leads a process group of its own, as a shell starts a job.
    // A child that is stopped needs it: stopped in a group that no process
    // outside it holds to its session (the group of a test that ctest
    // started and left), it gets SIGHUP as soon as another process leaves.
    bool own_process_group = false;
};

// The last processor this process may run on: the one a test pins a child
// to, away from the first, where most of the machine's other work lands.
int last_allowed_cpu();

// A running child. It is killed when the process that started it dies, and
// its destructor kills it by PID if it is still running. Its SIGINT is at
// the default action even when the starting process runs in the background
// of a non-interactive shell, which would ignore it.
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& arguments,
          const Spawn_options& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The CPU time of the child's whole process, all its threads, read from
    // outside; NaN once it has been reaped.
    double cpu_seconds() const;
    // Collects what the child printed, waiting at most `wait` for more.
    void pump(std::chrono::milliseconds wait);
    // Pumps until `condition` holds or the deadline passes; returns whether
    // it held. Stops early when the child has exited.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds patience);
    // Waits until the child has exited and its output has ended; false when
    // `patience` ran out first.
    bool finish(std::chrono::milliseconds patience);
    // Sends `signal`, then SIGKILL if the child has not ended after `grace`;
    // then reads its output to the end (every holder of the pipes gone).
    void stop(int signal, std::chrono::milliseconds grace);

    const std::string& out() const { return out_.text(); }
    const std::string& err() const { return err_.text(); }
    // What the child wrote to standard error, counted in full.
    std::size_t err_bytes() const { return err_.bytes(); }
    // Valid once the child has ended: the signal that ended it (0 if it
    // exited) and its exit status (-1 if it did not exit).
    int signal() const { return signal_; }
    int exit_status() const { return exit_status_; }
    bool killed_by_us() const { return killed_; }

  private:
    void reap(bool block);
    void drain(std::chrono::milliseconds patience);
    // Pumping is how a child passes the time while it is waited for: its
    // pipes never fill, whatever the wait.
    std::function<void(std::chrono::milliseconds)> pumping();

    pid_t pid_ = -1;
    bool ended_ = false;
    bool killed_ = false;
    int signal_ = 0;
    int exit_status_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::size_t output_limit_ = 0;
    Kept_output out_;
    Kept_output err_;
};

// "ended (exit status N, signal M)": how a child that ended did, for the
// problem texts of the tests and the servers.
std::string ended_text(const Child& child);

// What a program that ran to its end left behind.
struct Process_result {
    std::string out;
    std::string err;
    // Exit status when the process exited, -1 otherwise.
    int exit_status = -1;
    // The signal that ended it, 0 if it exited.
    int signal = 0;
    bool timed_out = false;
};

struct Process_options {
    // Added to, or replacing in, the starting process's own environment.
    Environment environment;
    std::chrono::milliseconds timeout{20000};
    std::size_t output_limit = 1 << 20;
};

// Runs a program the way a user or a script would, to its end or until the
// timeout, after which it is killed.
Process_result run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const Process_options& options = {});
