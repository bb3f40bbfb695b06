// Main thread: real-time scheduling for the audio thread, which inherits it.
// The audio thread only names itself here.
//
// At normal priority any other real-time program on the same core (a JACK
// server, another audio host) preempts the audio thread for as long as it
// likes and the device runs dry; at a real-time priority it waits only for
// work of higher priority.
//
// Both branches of the platform live here. On Linux the audio thread's
// priority is the main thread's, held across the start of the stream, so
// that the audio thread inherits it; Windows threads inherit nothing, and
// PortAudio's MME host raises its own thread to time-critical. Afterwards
// the main thread, which watches the device, holds a priority one step
// above it, as JACK's watchdog runs above its clients: an audio thread
// spinning on a dead device at real-time priority keeps the processor it
// runs on, and on a machine with a core or two the scheduler may leave the
// watch waiting behind it for as long as it spins.
// Naming the current thread makes no system call on either; the callback
// names its thread at the first block, because the device watch reads that
// thread's processor clock.
#pragma once

#ifdef _WIN32
#include <windows.h>
using Thread_id = DWORD;
#else
#include <pthread.h>
using Thread_id = pthread_t;
#endif

// No thread has that identity.
constexpr Thread_id no_thread = Thread_id();

Thread_id current_thread();

// Puts `thread` back to normal scheduling. A thread spinning on a dead
// device at real-time priority has no claim to the processor any more, and
// the end of the run, in threads of normal priority, waits on it.
void drop_realtime_priority(Thread_id thread);

// Holds real-time priority for the calling thread while it lives, where the
// system grants it, and puts the thread's own scheduling back afterwards: on
// Linux first-in-first-out scheduling at the middle of its priority range
// (50 of 1 to 99, where ecasound's engine and JACK clients also run), or one
// above it; on Windows time-critical. Where the system refuses (no rtprio
// limit, not in the audio group) the thread keeps normal scheduling. On
// Linux a thread inherits the scheduling of the thread that creates it, so a
// thread created meanwhile starts with real-time priority from its first
// instruction.
class Realtime_priority_held {
  public:
    enum class Step { audio, above_audio };
    explicit Realtime_priority_held(Step step = Step::audio);
    ~Realtime_priority_held();
    Realtime_priority_held(const Realtime_priority_held&) = delete;
    Realtime_priority_held& operator=(const Realtime_priority_held&) = delete;

  private:
    bool granted_ = false;
#ifdef _WIN32
    int priority_ = 0;
#else
    int policy_ = 0;
    sched_param parameters_{};
#endif
};
