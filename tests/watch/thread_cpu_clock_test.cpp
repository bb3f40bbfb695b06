// The main thread reads the audio thread's processor time to tell a thread
// that spins from one that sleeps, and one that has ended; here on real
// threads of this process.
#include "watch/thread_cpu_clock.h"

#include "polling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Started_thread {
    pthread_t thread{};
    std::atomic<bool> stop{false};
    bool spin = false;

    static void* body(void* self_pointer) {
        auto* self = static_cast<Started_thread*>(self_pointer);
        while (!self->stop.load()) {
            if (!self->spin) {
                std::this_thread::sleep_for(1ms);
            }
        }
        return nullptr;
    }
    explicit Started_thread(bool spinning) : spin(spinning) {
        pthread_create(&thread, nullptr, &body, this);
    }
    ~Started_thread() {
        stop = true;
        pthread_join(thread, nullptr);
    }
};

struct Use {
    std::chrono::nanoseconds cpu{0};
    std::chrono::nanoseconds wall{0};
};

// The thread's processor time over about `span`, and the wall time between
// the two reads, which bounds it: on a loaded machine the sleep overruns.
Use used_over(const Thread_cpu_clock& clock, std::chrono::milliseconds span) {
    const auto start = std::chrono::steady_clock::now();
    const auto before = clock.used();
    std::this_thread::sleep_for(span);
    const auto after = clock.used();
    const auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(before && after);
    return {before && after ? *after - *before : std::chrono::nanoseconds(0), wall};
}

TEST(ThreadCpuClock, TellsASpinningThreadFromASleepingOne) {
    Started_thread spinning(true);
    Started_thread sleeping(false);
    const Thread_cpu_clock spinning_clock(spinning.thread);
    const Thread_cpu_clock sleeping_clock(sleeping.thread);
    // Neither this thread's time nor the wall clock: the spinning thread
    // takes most of 200 ms even on a loaded machine, the sleeping one little,
    // and neither can pass the wall time between the reads, however long the
    // sleep overran.
    const Use spun = used_over(spinning_clock, 200ms);
    const Use slept = used_over(sleeping_clock, 200ms);
    EXPECT_GT(spun.cpu, 50ms);
    EXPECT_LE(spun.cpu, spun.wall + 1ms);
    EXPECT_LT(slept.cpu, 40ms);
}

// Ended but not yet joined, as PortAudio's thread is when it gives up on a
// device.
TEST(ThreadCpuClock, HasNoTimeForAThreadThatHasEnded) {
    Started_thread thread(false);
    const Thread_cpu_clock clock(thread.thread);
    ASSERT_TRUE(clock.used());
    thread.stop = true;
    poll_until([&] { return !clock.used(); }, std::chrono::steady_clock::now() + 5s, 1ms);
    EXPECT_FALSE(clock.used());
}

} // namespace
