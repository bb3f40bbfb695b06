#include "input_feed.h"

#include "samples.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t chunk = 16384;
// A deep pipe rides out the moments when this thread does not get a core;
// as root it may go past the system's usual maximum of 1 MiB.
constexpr int deep_pipe_bytes = 32 << 20;
constexpr int pipe_bytes = 1 << 20;
constexpr int low_water = 64 * 1024;
constexpr int feed_priority = 10;

bool write_all(int fd, const char* bytes, std::size_t left) {
    while (left > 0) {
        const ssize_t written = write(fd, bytes, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

Input_feed::Input_feed(std::string path, std::uint64_t total)
    : path_(std::move(path)), total_(total) {
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo " + path_ + ": " + std::strerror(errno));
    }
    thread_ = std::thread([this] { run(); });
}

Input_feed::~Input_feed() {
    finish();
    unlink(path_.c_str());
}

void Input_feed::finish() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string Input_feed::report() {
    finish();
    return "reader_sessions " + std::to_string(sessions_) + " low_water_events " +
           std::to_string(low_water_events_) + " pipe_bytes " + std::to_string(pipe_bytes_.load());
}

bool Input_feed::fell_behind() {
    finish();
    return low_water_events_ > 0;
}

void Input_feed::run() {
    // Real-time priority keeps the source ahead of the program; it sleeps
    // whenever the pipe is full. Where it is refused, the deep pipe has to do.
    const sched_param priority{feed_priority};
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
    for (;;) {
        const int fd = open_for_writing();
        if (fd < 0) {
            return;
        }
        if (fcntl(fd, F_SETPIPE_SZ, deep_pipe_bytes) < 0) {
            fcntl(fd, F_SETPIPE_SZ, pipe_bytes);
        }
        written_ = 0;
        pipe_bytes_ = fcntl(fd, F_GETPIPE_SZ);
        ++sessions_;
        low_water_events_ = 0;
        const bool complete = feed(fd);
        close(fd);
        if (complete) {
            return;
        }
    }
}

// Waits for a reader without blocking, so that the soak can end the feed
// while nobody reads; the descriptor blocks again for the writes.
int Input_feed::open_for_writing() {
    while (!stopping_) {
        const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// Writes until the reader goes away; returns true when everything went out.
bool Input_feed::feed(int fd) {
    const std::uint64_t depth = static_cast<std::uint64_t>(pipe_bytes_);
    std::vector<float> block(chunk);
    Test_signal signal;
    bool filled = false;
    for (std::uint64_t done = 0; done < total_;) {
        const std::size_t count = total_ - done < chunk ? total_ - done : chunk;
        for (std::size_t k = 0; k < count; ++k) {
            block[k] = signal.next();
        }
        // A reader that finds the pipe short gets stale samples for the
        // rest of its period, which the comparison would blame on the host.
        int queued = 0;
        if (filled && ioctl(fd, FIONREAD, &queued) == 0 && queued < low_water) {
            ++low_water_events_;
        }
        if (!write_all(fd, reinterpret_cast<const char*>(block.data()), count * sizeof(float))) {
            return false;
        }
        done += count;
        written_ = done;
        filled = filled || done * sizeof(float) >= depth;
    }
    return true;
}
