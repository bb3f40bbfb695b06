// Main thread: a bound on each call into PortAudio while the stream is set
// up.
//
// The device watch begins once the stream runs; before that, a call that
// never returns (a device that never answers its open, a sound server or a
// client library that waits on itself) would hold the run for ever, with
// the settings echoed and nothing after them. Each call PortAudio makes in
// the set-up is therefore given a bound, far above what starting up takes
// on any machine; past it, the run ends with status 1, after what the
// libraries said and one line naming the call that never returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Probing every host API takes well under a second on a desktop, and a few
// seconds for a program built with ThreadSanitizer on a loaded machine.
constexpr std::chrono::seconds audio_library_patience{20};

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
    // It returned. Should the bound have run out at that very moment, this
    // never returns: the run is already ending.
    void disarm();

  private:
    void watch();

    const std::chrono::seconds patience_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const char* call_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool ending_ = false;
    std::thread thread_;
};
