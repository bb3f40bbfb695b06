// Main thread: how much processor time the audio thread has used. A thread
// that spins without delivering a block is a device that is gone, while one
// that sleeps without a block is a device that is only quiet and may come
// back (a paused server); the clock tells the two apart without asking the
// audio thread for anything. A thread that no longer exists has no clock.
#pragma once

#include "audio/realtime_priority.h"

#include <chrono>
#include <optional>

class Thread_cpu_clock {
  public:
    // Binds to the thread while it lives; a thread already gone is gone from
    // the start.
    explicit Thread_cpu_clock(Thread_id thread);
    ~Thread_cpu_clock();
    Thread_cpu_clock(const Thread_cpu_clock&) = delete;
    Thread_cpu_clock& operator=(const Thread_cpu_clock&) = delete;

    // Processor time the thread has used so far, or nothing once the thread
    // has ended.
    std::optional<std::chrono::nanoseconds> used() const;
    // The system's own number of the thread, which stays the thread's
    // alone after it has ended and its library's handle is gone (Linux;
    // nothing elsewhere).
    std::optional<long> kernel_thread() const;

  private:
#ifdef _WIN32
    HANDLE thread_ = nullptr;
#else
    bool bound_ = false;
    clockid_t clock_{};
#endif
};
