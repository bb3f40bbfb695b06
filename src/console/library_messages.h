// Main thread (and a dying process's last writer, whichever thread ends
// it): what PortAudio and the libraries under it (ALSA, JACK, the sound
// servers' plugins) write to standard error. They write from any thread, at
// any rate: a hundred lines while PortAudio probes every host API, a flood
// of identical lines when a device dies under a spinning thread. So from
// before PortAudio starts, their standard error is a pipe that the main
// thread reads: repeated lines are told once with their count, the whole is
// bounded, and the program's own lines go straight to the real standard
// error, where they stay last.
//
// Where the platform has no such pipe (Windows), the messages go straight
// out as they come.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// From here on, whatever is written to standard error is held. Once only;
// later calls do nothing. Standard error itself is never made non-blocking:
// only the pipe is, which belongs to this process alone. A process that
// then dies of SIGABRT, SIGSEGV, SIGBUS, SIGFPE or SIGILL still writes what
// was held to the real standard error first, and dies of that signal.
void hold_library_messages();

// The real standard error, for the program's own lines.
int error_descriptor();

// While one lives, a fault (SIGSEGV, SIGBUS) ends the process with status 1
// and `line` as its last words, after what was held, both written as at a
// fatal signal (without allocating or locking, waiting a second at most for
// each). For a call that can fault on bad input rather than for a fault of
// the program: the loader's, on a library file that is cut short or
// changed under it. What handled those signals before is restored as it
// ends. One at a time, made and ended on one thread. On Windows, where the
// loader refuses a bad file itself, it does nothing.
class Fault_net {
  public:
    explicit Fault_net(std::string line);
    ~Fault_net();
    Fault_net(const Fault_net&) = delete;
    Fault_net& operator=(const Fault_net&) = delete;

  private:
    const std::string line_;
};

// Ends the process with status 1: what was held, then `line`, written as
// the fault net writes them, from storage of the dying writer's own. For a
// thread other than the main one that must end the run (the set-up bound's)
// while the main thread may be taking the messages itself. Should another
// thread be dying of a signal already, that one ends the process.
[[noreturn]] void end_after_held_messages(const std::string& line);

// What the libraries wrote while PortAudio started up (it probes every host
// API) is kept aside: it matters only if the audio set-up then fails.
void set_probe_messages_aside();
void forget_probe_messages();

// Whatever arrived since the last call, as lines with repeats collapsed,
// within the run's budget; never waits. With `to_the_end`, also a last
// unfinished line and the count of a repeated line still running, as at the
// end of the run. Messages set aside and not forgotten come first.
std::string take_library_messages(bool to_the_end = false);

// Waits up to `patience` and tells whether anything may have arrived to
// take: the pipe has something, or could not be watched. A thread that must
// sleep anyway learns of a library's message at once, for the price of the
// sleep. Where the messages are not held, only sleeps.
bool wait_for_library_messages(std::chrono::milliseconds patience);

// How many lines the libraries have written so far, told or not (0 where
// their messages are not held).
std::uint64_t library_lines_seen();
