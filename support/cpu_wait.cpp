/*
 * Finds the processes below this one through /proc and adds up how long the scheduler kept their
 * threads waiting for a CPU. Each sample walks the process tree afresh, updates a first and last
 * count per thread, and appends the running total to a time series. The average share comes from
 * the totals, the worst second from the series, and the verdict on starvation from the worst
 * second. Processes and threads may vanish during a walk, so whatever cannot be read counts as
 * empty or zero.
 */
#include "cpu_wait.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<pid_t> numbers_in(const std::string& dir) {
    std::vector<pid_t> found;
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return found;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        // Leaves out "." and ".." and keeps std::stol from throwing on a name that is no number.
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    closedir(listing);
    return found;
}

// The processes below `pid`, children first found through each thread's
// list of the children it started.
void add_descendants(pid_t pid, std::vector<pid_t>& found) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const pid_t tid : numbers_in(tasks)) {
        std::ifstream children(tasks + "/" + std::to_string(tid) + "/children");
        for (pid_t child; children >> child;) {
            found.push_back(child);
            add_descendants(child, found);
        }
    }
}

// Half a thread's worth of waiting, on average, at every moment of the run.
// Under ThreadSanitizer on two otherwise idle cores the processes of a
// sound-server case waited 0.04 to 0.29 s a second (the desktop stack the
// most, with the most processes); with two busy loops on the same two cores
// 0.15 to 2.6, and runs that lost sound from 1.0 on.
constexpr double starved_share = 0.5;

} // namespace

std::string cpu_wait_text(double share, double worst_share) {
    std::ostringstream text;
    text.precision(2);
    // Two significant digits, not two decimals: 0.294 prints as 0.29, 12.3 as 12.
    text << "its processes waited for a CPU " << share << " s a second, " << worst_share
         << " in the worst second";
    return text.str();
}

namespace {

struct Schedstat {
    long long on_cpu = 0;
    long long waiting = 0;
};

Schedstat schedstat_of(pid_t pid, pid_t tid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                       "/schedstat");
    Schedstat counts;
    // A read that fails halfway may have filled on_cpu already, so fresh zeros are returned
    // instead.
    if (!(stat >> counts.on_cpu >> counts.waiting)) {
        return {};
    }
    return counts;
}

} // namespace

std::chrono::nanoseconds cpu_wait_of(pid_t pid, pid_t tid) {
    return std::chrono::nanoseconds(schedstat_of(pid, tid).waiting);
}

std::chrono::nanoseconds cpu_run_of(pid_t pid, pid_t tid) {
    return std::chrono::nanoseconds(schedstat_of(pid, tid).on_cpu);
}

// Threads already there get their present count as baseline: one that had waited 500 ms adds 0
// from here on. The series is then reset, because the sample just taken still included those 500
// ms.
Cpu_wait_watch::Cpu_wait_watch() : start_(std::chrono::steady_clock::now()), last_(start_) {
    sample_now();
    for (auto& [thread, counts] : threads_) {
        counts.first = counts.second;
    }
    samples_ = {{last_, std::chrono::nanoseconds(0)}};
}

void Cpu_wait_watch::leave_out(pid_t pid) {
    left_out_.insert(pid);
}

void Cpu_wait_watch::sample() {
    if (std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(100)) {
        sample_now();
    }
}

void Cpu_wait_watch::sample_now() {
    std::vector<pid_t> processes;
    add_descendants(getpid(), processes);
    for (const pid_t pid : processes) {
        // Only this process's own threads are skipped; its children are in the list already.
        if (left_out_.count(pid) > 0) {
            continue;
        }
        for (const pid_t tid : numbers_in("/proc/" + std::to_string(pid) + "/task")) {
            const long long now = cpu_wait_of(pid, tid).count();
            // A thread first seen now starts from 0, so all its waiting counts. A known one that
            // has ended reads 0, and the comparison keeps its last count: 300 stays 300.
            const auto [at, added] = threads_.try_emplace({pid, tid}, 0, now);
            if (!added && now >= at->second.second) {
                at->second.second = now;
            }
        }
    }
    last_ = std::chrono::steady_clock::now();
    samples_.emplace_back(last_, waited());
}

std::chrono::nanoseconds Cpu_wait_watch::waited() const {
    long long sum = 0;
    for (const auto& [thread, counts] : threads_) {
        sum += counts.second - counts.first;
    }
    return std::chrono::nanoseconds(sum);
}

double Cpu_wait_watch::share() const {
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    return seconds > 0 ? std::chrono::duration<double>(waited()).count() / seconds : 0;
}

double Cpu_wait_watch::worst_share() const {
    const auto window = std::chrono::seconds(1);
    // Less than a second of samples holds no full window, so the average stands in.
    if (samples_.empty() || samples_.back().first - samples_.front().first < window) {
        return share();
    }
    // Both indices only move forward. With samples at 0, 0.4, 0.9 and 1.5 s, the last one is
    // measured from 0.4, and 0.66 s waited over those 1.1 s gives 0.6.
    double worst = 0;
    std::size_t from = 0;
    for (std::size_t to = 1; to < samples_.size(); ++to) {
        // The latest sample still a second or more before this one.
        while (from + 1 < to && samples_[to].first - samples_[from + 1].first >= window) {
            ++from;
        }
        const auto length = samples_[to].first - samples_[from].first;
        if (length >= window) {
            worst = std::max(
                worst,
                std::chrono::duration<double>(samples_[to].second - samples_[from].second).count() /
                    std::chrono::duration<double>(length).count());
        }
    }
    return worst;
}

bool Cpu_wait_watch::starved() const {
    return worst_share() >= starved_share;
}
