// The count by which the sound-server cases tell a machine that starved live
// sound from a fault of the program's: a case that took one for the other
// would either fail on a busy machine or stop judging on an idle one.
#include "cpu_wait.h"

#include "child_process.h"
#include "core_lock.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The first CPU this process may run on: busy children pinned there
// compete with each other, whatever the rest of the machine does.
int one_cpu() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 0;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            return cpu;
        }
    }
    return 0;
}

// What the watch saw while `count` children ran `script`, all on one CPU,
// from a moment after they started: a start on a busy CPU waits for it too.
// The first `left_out` of them are left out of the watch.
double share_while(int count, const std::string& script, int left_out = 0) {
    const Core_lock core(one_cpu());
    Spawn_options options;
    options.cpu = core.cpu();
    std::vector<std::unique_ptr<Child>> children;
    for (int started = 0; started < count; ++started) {
        children.push_back(
            std::make_unique<Child>("/bin/sh", std::vector<std::string>{"-c", script}, options));
    }
    children.front()->wait_until([] { return false; }, std::chrono::milliseconds(300));
    Cpu_wait_watch watch;
    for (int at = 0; at < left_out; ++at) {
        watch.leave_out(children[static_cast<std::size_t>(at)]->pid());
    }
    children.front()->wait_until(
        [&] {
            watch.sample();
            return false;
        },
        std::chrono::milliseconds(800));
    watch.sample_now();
    for (const auto& child : children) {
        child->stop(SIGKILL, std::chrono::seconds(5));
    }
    return watch.share();
}

TEST(CpuWait, TellsThreadsThatCompeteForOneCpuFromOnesThatSleep) {
    // Three loops on one CPU: each stands waiting about two thirds of the
    // time, so together two threads' worth, and more if anything else runs
    // there; their time on the CPU together can never pass one.
    const double competing = share_while(3, "while :; do :; done");
    // A sleeping process never stands ready to run.
    const double sleeping = share_while(2, "exec sleep 5");
    std::cout << "[ waited   ] three loops on one CPU: " << competing
              << " s a second; a sleeping process: " << sleeping << " s a second\n";
    EXPECT_GT(competing, 1.5);
    EXPECT_LT(sleeping, 0.05);
}

// A case leaves out the loop it starts beside the program: the loop waits
// by the case's design, and a watch that counted it would call every such
// run starved.
TEST(CpuWait, LeavesOutTheProcessesItIsTold) {
    // Of three loops on one CPU, the one still counted waits two thirds of
    // the time, and one thread can wait at most a second a second.
    const double one_counted = share_while(3, "while :; do :; done", 2);
    std::cout << "[ waited   ] three loops on one CPU, two left out: " << one_counted
              << " s a second\n";
    EXPECT_GT(one_counted, 0.3);
    EXPECT_LT(one_counted, 1.05);
}

// The bench reads a child's main thread this way: a count that took the
// wait for the run, or the process for the thread, would blame the watch for
// what the machine or the audio thread did.
TEST(CpuWait, CountsTheTimeOneThreadRanApartFromTheTimeItWaited) {
    Child busy("/bin/sh", {"-c", "while :; do :; done"});
    Child sleeping("/bin/sh", {"-c", "exec sleep 5"});
    busy.wait_until([] { return false; }, std::chrono::milliseconds(500));
    const auto ran = [](const Child& child) {
        return std::chrono::duration<double>(cpu_run_of(child.pid(), child.pid())).count();
    };
    const double busy_ran = ran(busy);
    const double sleeping_ran = ran(sleeping);
    std::cout << "[ ran      ] a loop: " << busy_ran << " s in half a second; a sleeping "
              << "process: " << sleeping_ran << " s\n";
    EXPECT_GT(busy_ran, 0.05);
    EXPECT_LT(busy_ran, 0.6);
    EXPECT_LT(sleeping_ran, 0.05);
    const pid_t ended = busy.pid();
    busy.stop(SIGKILL, std::chrono::seconds(5));
    EXPECT_EQ(std::chrono::nanoseconds(0), cpu_run_of(ended, ended));
}

} // namespace
