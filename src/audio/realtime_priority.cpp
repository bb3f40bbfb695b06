/*
 * Raises the calling thread's scheduling for a while and puts it back, through Win32 or POSIX
 * calls. The constructor saves the current scheduling before it asks for more, and the destructor
 * restores it only if that was granted. Both act on whichever thread runs them, so an object must
 * die on the thread that made it.
 */
#include "audio/realtime_priority.h"

#ifdef _WIN32

Thread_id current_thread() {
    return GetCurrentThreadId();
}

void drop_realtime_priority(Thread_id thread) {
    HANDLE handle = OpenThread(THREAD_SET_INFORMATION, FALSE, thread);
    if (handle != nullptr) {
        SetThreadPriority(handle, THREAD_PRIORITY_NORMAL);
        CloseHandle(handle);
    }
}

// Windows has nothing above time-critical short of the real-time class, and
// shares the processor among threads of one priority, so the watch takes
// the audio thread's.
Realtime_priority_held::Realtime_priority_held(Step)
    : priority_(GetThreadPriority(GetCurrentThread())) {
    granted_ = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
}

Realtime_priority_held::~Realtime_priority_held() {
    if (granted_) {
        SetThreadPriority(GetCurrentThread(), priority_);
    }
}

#else

#include <sched.h>

Thread_id current_thread() {
    return pthread_self();
}

namespace {

bool request_fifo(int above_middle) {
    const int lowest = sched_get_priority_min(SCHED_FIFO);
    const int highest = sched_get_priority_max(SCHED_FIFO);
    sched_param parameters{};
    // With a range of 1 to 99 this gives 1 + 98 / 2 = 50, or 51 when above_middle is 1.
    parameters.sched_priority = lowest + (highest - lowest) / 2 + above_middle;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
}

} // namespace

void drop_realtime_priority(Thread_id thread) {
    // SCHED_OTHER takes no priority but 0 on Linux, hence the empty braces.
    const sched_param normal{};
    pthread_setschedparam(thread, SCHED_OTHER, &normal);
}

Realtime_priority_held::Realtime_priority_held(Step step) {
    // Where the old scheduling cannot be read, nothing is raised: the destructor could not restore
    // it.
    if (pthread_getschedparam(pthread_self(), &policy_, &parameters_) == 0) {
        granted_ = request_fifo(step == Step::above_audio ? 1 : 0);
    }
}

Realtime_priority_held::~Realtime_priority_held() {
    if (granted_) {
        pthread_setschedparam(pthread_self(), policy_, &parameters_);
    }
}

#endif
