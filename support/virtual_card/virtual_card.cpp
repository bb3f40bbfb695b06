#include "virtual_card/virtual_card.h"

#include "scratch_dir.h"
#include "sound_servers/jack_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int pipe_bytes = 1 << 20;

std::string quoted_for_shell(const std::string& text) {
    std::string result = "'";
    for (const char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

} // namespace

Environment Virtual_card::environment() const {
    std::string configuration = ZEPHRA_CARD_DIR "/asound.conf";
    if (integer_samples) {
        configuration += ":" ZEPHRA_CARD_DIR "/integers.conf";
    }
    Environment result = {
        {"ALSA_CONFIG_PATH", configuration},
        {"ZEPHRA_CARD_INPUT", input},
        {"ZEPHRA_CARD_OUTPUT", output},
        {"ZEPHRA_CARD_CLOCK", clock},
    };
    result.merge(jack_client_environment(jack_server));
    return result;
}

std::string bounded_output(const std::string& file, std::size_t bytes) {
    return "|trap '' INT TERM; head -c " + std::to_string(bytes) + " > " + quoted_for_shell(file) +
           "; exec cat > /dev/null";
}

std::string appended_output(const std::string& file, std::size_t bytes) {
    return "|trap '' INT TERM; head -c " + std::to_string(bytes) + " >> " + quoted_for_shell(file) +
           "; exec cat > /dev/null";
}

Played_fifo::Played_fifo(const std::string& path, std::size_t keep_bytes, int fifo_bytes)
    : path_(path), keep_(keep_bytes), buffer_(pipe_bytes) {
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo " + path_ + ": " + std::strerror(errno));
    }
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    sink_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd_ < 0 || sink_ < 0) {
        throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
    }
    fcntl(fd_, F_SETPIPE_SZ, fifo_bytes);
}

Played_fifo::~Played_fifo() {
    close(fd_);
    close(sink_);
    unlink(path_.c_str());
}

std::size_t Played_fifo::capacity_samples() const {
    const int bytes = fcntl(fd_, F_GETPIPE_SZ);
    return bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(float) : 0;
}

bool Played_fifo::wait_readable(std::chrono::milliseconds wait) const {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, static_cast<int>(wait.count())) > 0;
}

void Played_fifo::pump(std::chrono::milliseconds wait) {
    if (!wait_readable(wait)) {
        return;
    }
    const std::size_t room = keep_ - std::min(keep_, kept_.size());
    // Once the kept bytes are there, the rest goes to /dev/null inside the
    // kernel: a copy out to this process would make the reader, not the
    // program, the limit of a free-running stream.
    const ssize_t got = room > 0 ? read(fd_, buffer_.data(), std::min(room, buffer_.size()))
                                 : splice(fd_, nullptr, sink_, nullptr, pipe_bytes,
                                          SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (got <= 0) {
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(got);
    if (room > 0) {
        kept_.insert(kept_.end(), buffer_.begin(),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
    }
    total_ += bytes;
}

std::size_t Played_fifo::read_into(void* buffer, std::size_t room, std::chrono::milliseconds wait) {
    if (!wait_readable(wait)) {
        return 0;
    }
    const ssize_t got = read(fd_, buffer, room);
    if (got <= 0) {
        return 0;
    }
    total_ += static_cast<std::size_t>(got);
    return static_cast<std::size_t>(got);
}
