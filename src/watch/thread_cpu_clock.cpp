#include "watch/thread_cpu_clock.h"

#ifdef _WIN32

Thread_cpu_clock::Thread_cpu_clock(Thread_id thread)
    : thread_(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread)) {}

Thread_cpu_clock::~Thread_cpu_clock() {
    if (thread_ != nullptr) {
        CloseHandle(thread_);
    }
}

std::optional<std::chrono::nanoseconds> Thread_cpu_clock::used() const {
    DWORD exit_code = 0;
    if (thread_ == nullptr || GetExitCodeThread(thread_, &exit_code) == 0 ||
        exit_code != STILL_ACTIVE) {
        return std::nullopt;
    }
    FILETIME created{}, ended{}, kernel{}, user{};
    if (GetThreadTimes(thread_, &created, &ended, &kernel, &user) == 0) {
        return std::nullopt;
    }
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    // FILETIME counts in units of 100 ns.
    return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

std::optional<long> Thread_cpu_clock::kernel_thread() const {
    return std::nullopt;
}

#else

#include <ctime>

// The clock's identity is taken while the thread is known to be joinable;
// the kernel refuses to read it once the thread has ended.
Thread_cpu_clock::Thread_cpu_clock(Thread_id thread) {
    bound_ = pthread_getcpuclockid(thread, &clock_) == 0;
}

Thread_cpu_clock::~Thread_cpu_clock() = default;

std::optional<std::chrono::nanoseconds> Thread_cpu_clock::used() const {
    timespec time{};
    if (!bound_ || clock_gettime(clock_, &time) != 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// A thread's clock is its kernel thread id, complemented and shifted past
// the clock's kind (the kernel's MAKE_THREAD_CPUCLOCK).
std::optional<long> Thread_cpu_clock::kernel_thread() const {
    if (!bound_) {
        return std::nullopt;
    }
    return static_cast<long>(~(clock_ >> 3));
}

#endif
