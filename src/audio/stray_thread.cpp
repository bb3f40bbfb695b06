#include "audio/stray_thread.h"

#ifdef _WIN32

bool park_stray_thread(long) {
    // Windows' host APIs end their threads when a device goes.
    return false;
}

#else

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<int> parked{0};

extern "C" void park_here(int) {
    parked.fetch_add(1);
    sigset_t every_signal;
    sigfillset(&every_signal);
    for (;;) {
        sigsuspend(&every_signal);
    }
}

// Far more than a thread that has the processor needs to take a signal.
constexpr std::chrono::milliseconds parking_patience{500};

} // namespace

bool park_stray_thread(long kernel_thread) {
    const int park_signal = SIGRTMIN + 2;
    struct sigaction action = {};
    action.sa_handler = park_here;
    sigfillset(&action.sa_mask);
    if (sigaction(park_signal, &action, nullptr) != 0) {
        return false;
    }
    // Such a thread spends its turns printing to standard error, each print
    // under the stdio lock of standard error. Held here, that lock is not
    // the stray thread's when it is parked, so every later print of the
    // process still gets it.
    const int before = parked.load();
    flockfile(stderr);
    bool waits = syscall(SYS_tgkill, getpid(), kernel_thread, park_signal) == 0;
    const auto until = std::chrono::steady_clock::now() + parking_patience;
    while (waits && parked.load() == before) {
        if (std::chrono::steady_clock::now() >= until) {
            waits = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    funlockfile(stderr);
    return waits;
}

#endif
