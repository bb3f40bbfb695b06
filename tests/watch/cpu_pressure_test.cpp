// The device watch reads how long the machine has had work waiting for a
// processor; here with two threads of this process that share one.
#include "watch/cpu_pressure.h"

#include "core_lock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(CpuPressure, GrowsWhileTwoThreadsShareOneProcessor) {
    if (!cpu_pressure_stalled()) {
        GTEST_SKIP() << "this system keeps no count of processor pressure (/proc/pressure/cpu)";
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    const Core_lock core(first);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core.cpu(), &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    std::atomic<bool> stop{false};
    // Started after the pinning, it inherits it.
    std::thread rival([&] {
        while (!stop.load()) {
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const auto before = cpu_pressure_stalled();
    while (std::chrono::steady_clock::now() - start < 500ms) {
    }
    const auto after = cpu_pressure_stalled();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    stop = true;
    rival.join();
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
    ASSERT_TRUE(before && after);
    // One of the two waits all the time, but the count is weighed over the
    // machine's busy processors: on an idle machine it grew by 493 of
    // 500 ms, in the whole suite at 15 jobs on 15 processors by 64 ms. It can never
    // grow faster than time passes.
    EXPECT_GT(*after - *before, 1ms);
    EXPECT_LE(*after - *before, elapsed + 10ms);
}

} // namespace
