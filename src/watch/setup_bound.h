// Main thread: a bound on each call into PortAudio while the stream is set
// up or opened again, and a word on each long call of the plugin's.
//
// The device watch begins once the stream runs; before that, a call that
// never returns (a device that never answers its open, a sound server or a
// client library that waits on itself) would hold the run for ever, with
// the settings echoed and nothing after them. Each call PortAudio makes in
// the set-up is therefore given a bound, far above what starting up takes
// on any machine; past it, the run ends with status 1, after what the
// libraries said and one line naming the call that never returned.
//
// The plugin's own calls (instantiate, activate) are the plugin's time: one
// that loads a large table may take half a minute and then play. They are
// never ended; past a notice time, one line on standard error says what
// the run waits on and that Ctrl-C ends it, and the run waits on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Far beyond what probing every host API takes, on any machine and in any
// build.
constexpr std::chrono::seconds audio_library_patience{20};

// Long enough that a plugin which loads for a while says nothing, short
// enough that a user who sees the run stand still is told why.
constexpr std::chrono::seconds plugin_call_notice_after{10};

class Setup_bound {
  public:
    // Where its thread cannot be started the set-up goes on without a bound:
    // a run that would play is not ended for want of a watcher.
    explicit Setup_bound(std::chrono::seconds patience);
    ~Setup_bound();
    Setup_bound(const Setup_bound&) = delete;
    Setup_bound& operator=(const Setup_bound&) = delete;

    // `call` (a literal, kept) is about to be made.
    void arm(const char* call);
    // The plugin's `call` (a literal, "instantiate" or "activate") is about
    // to be made; the plugin is named by its descriptor's name and its file
    // as given. Past `notice_after` it is told once.
    void arm_plugin_call(const char* call, const std::string& name, const std::string& file,
                         std::chrono::seconds notice_after);
    // It returned. Should the bound have run out at that very moment, this
    // never returns: the run is already ending.
    void disarm();

  private:
    void watch();

    const std::chrono::seconds patience_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* call_ = nullptr;
    // The plugin's call's notice while it is armed and not yet told, else
    // empty.
    std::string notice_;
    std::chrono::steady_clock::time_point deadline_;
    bool ending_ = false;
    std::thread thread_;
};
