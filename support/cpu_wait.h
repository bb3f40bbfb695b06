// How long threads stood ready to run and waited for a CPU: the scheduler's
// own count, the second field of /proc/PID/task/TID/schedstat. Live sound on
// a machine too busy to give the program and the servers their turn drops
// out, and no host can help it; a case tells that apart from a fault of the
// program's by how long the processes it started were kept waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What one thread has waited since it began; zero once it is gone, or where
// the kernel keeps no such count.
std::chrono::nanoseconds cpu_wait_of(pid_t pid, pid_t tid);
// How long it has run on a CPU (the first field of the same file), for a
// thread of another process, whose CPU clock this one cannot read; the same
// zero.
std::chrono::nanoseconds cpu_run_of(pid_t pid, pid_t tid);

// "its processes waited for a CPU 0.3 s a second, 1.2 in the worst second".
std::string cpu_wait_text(double share, double worst_share);

// The waits of every thread of every process this one started, and of their
// children, from the watch's start on. A thread that ends takes its count
// with it, so the watch is sampled while the processes run.
class Cpu_wait_watch {
  public:
    Cpu_wait_watch();

    // Counts nothing of process `pid` (its children still count) from now
    // on: one that a case starts to
    // compete with the program on purpose, whose waits are the case's doing
    // and not the machine's. Its waits before are kept; called before the
    // watch's first sample after the process started, it is never counted.
    void leave_out(pid_t pid);

    // At most every 100 ms, so that a watch polled often adds no load of
    // its own to a machine that is busy already.
    void sample();
    void sample_now();
    // Summed over the threads, as of the last sample.
    std::chrono::nanoseconds waited() const;
    // Waited per second of the watch's time so far: the average count of
    // threads that stood waiting for a CPU.
    double share() const;
    // The same over the worst second between two samples: a machine busy
    // for a second in a run of ten starves sound as surely, and the
    // average hides it.
    double worst_share() const;
    // Whether the processes waited so long that live sound ran dry for want
    // of a CPU, not for anything the program did.
    bool starved() const;
    std::string text() const { return cpu_wait_text(share(), worst_share()); }

  private:
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    // Per thread (pid, tid): its count at the start (zero for one started
    // later) and at the last sample.
    std::map<std::pair<pid_t, pid_t>, std::pair<long long, long long>> threads_;
    std::set<pid_t> left_out_;
    // When each sample was taken, and what had been waited by then.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::nanoseconds>>
        samples_;
};
