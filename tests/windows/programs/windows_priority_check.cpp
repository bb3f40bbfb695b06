// The host's priorities on Windows, taken as the host takes them: an audio
// thread at time-critical, which the watching thread, holding time-critical
// too, puts back to normal from outside once that thread spins on a dead
// device. Prints
//
//   audio A dropped D held H restored R
//
// A and D: the other thread's priority while it holds its own and after the
// drop; H and R: this thread's priority while it holds the watch's and
// after.
#include "audio/realtime_priority.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// What the other thread reports once it has changed, or after a second.
int settled(const std::atomic<int>& seen, int from) {
    for (int waited = 0; seen == from && waited < 1000; ++waited) {
        Sleep(1);
    }
    return seen;
}

} // namespace

int main() {
    constexpr int unseen = -100;
    std::atomic<Thread_id> id{no_thread};
    std::atomic<bool> done{false};
    std::atomic<int> seen{unseen};
    std::thread audio([&] {
        const Realtime_priority_held priority;
        id = current_thread();
        while (!done) {
            seen = GetThreadPriority(GetCurrentThread());
            Sleep(1);
        }
    });
    int held = 0;
    int audio_priority = 0;
    int dropped = 0;
    {
        const Realtime_priority_held watch(Realtime_priority_held::Step::above_audio);
        held = GetThreadPriority(GetCurrentThread());
        audio_priority = settled(seen, unseen);
        while (id.load() == no_thread) {
            Sleep(1);
        }
        drop_realtime_priority(id);
        dropped = settled(seen, audio_priority);
    }
    const int restored = GetThreadPriority(GetCurrentThread());
    done = true;
    audio.join();
    std::printf("audio %d dropped %d held %d restored %d\n", audio_priority, dropped, held,
                restored);
    return 0;
}
