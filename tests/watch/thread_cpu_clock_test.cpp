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

std::chrono::nanoseconds used_over(const Thread_cpu_clock& clock, std::chrono::milliseconds span) {
    const auto before = clock.used();
    std::this_thread::sleep_for(span);
    const auto after = clock.used();
    EXPECT_TRUE(before && after);
    return before && after ? *after - *before : std::chrono::nanoseconds(0);
}

TEST(ThreadCpuClock, TellsASpinningThreadFromASleepingOne) {
    Started_thread spinning(true);
    Started_thread sleeping(false);
    const Thread_cpu_clock spinning_clock(spinning.thread);
    const Thread_cpu_clock sleeping_clock(sleeping.thread);
    // Not the wall clock, and not this thread's: the spinning thread takes
    // most of 200 ms even on a loaded machine, the sleeping one little.
    const auto spun = used_over(spinning_clock, 200ms);
    const auto slept = used_over(sleeping_clock, 200ms);
    EXPECT_GT(spun, 50ms);
    EXPECT_LT(spun, 250ms);
    EXPECT_LT(slept, 40ms);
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
