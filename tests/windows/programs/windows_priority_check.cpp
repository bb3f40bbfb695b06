// The host's real-time request on Windows, made as the host makes it: from
// one thread for another, whose identity that thread took itself. Prints
//
//   granted G before B after A held H restored R
//
// G: what request_realtime_priority returned; B and A: the other thread's
// priority before and after; H and R: this thread's priority while a
// Realtime_priority_held lives and after it.
#include "audio/realtime_priority.h"

#include <atomic>
#include <cstdio>
#include <thread>

int main() {
    std::atomic<Thread_id> id{no_thread};
    std::atomic<bool> done{false};
    std::atomic<int> seen{-100};
    std::thread other([&] {
        id = current_thread();
        while (!done) {
            seen = GetThreadPriority(GetCurrentThread());
            Sleep(1);
        }
    });
    while (id.load() == no_thread) {
        Sleep(1);
    }
    Sleep(20);
    const int before = seen;
    const bool granted = request_realtime_priority(id);
    Sleep(20);
    const int after = seen;
    done = true;
    other.join();
    int held = 0;
    {
        const Realtime_priority_held raised;
        held = GetThreadPriority(GetCurrentThread());
    }
    const int restored = GetThreadPriority(GetCurrentThread());
    std::printf("granted %d before %d after %d held %d restored %d\n", granted ? 1 : 0, before,
                after, held, restored);
    return 0;
}
