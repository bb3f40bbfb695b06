/*
 * Describes the virtual card to a child process through environment variables, and gives its
 * playback side somewhere bounded to write. That is either a shell command that stores the first
 * bytes and drains the rest, or a FIFO that this process must keep reading. Files written per open
 * are found again by the number in their names.
 */
#include "virtual_card/virtual_card.h"

#include "samples.h"
#include "scratch_dir.h"
#include "sound_servers/jack_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

constexpr int pipe_bytes = 1 << 20;

// Closes the quotes around each single quote and escapes it outside them: it's becomes 'it'\''s'.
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

// Signals ignored by the shell stay ignored in the commands it starts, so the trap covers head and
// cat too. When head has its bytes and exits, cat takes over the same pipe.
std::string bounded_output(const std::string& file, std::size_t bytes) {
    return "|trap '' INT TERM; head -c " + std::to_string(bytes) + " > " + quoted_for_shell(file) +
           "; exec cat > /dev/null";
}

// Octal 045 is the percent sign, so date gets its seconds and nanoseconds formats back to back,
// which read_outputs_per_open reads as one integer.
std::string output_per_open(const std::string& stem, std::size_t bytes) {
    // ALSA's file plugin gives the percent sign in a file name its own
    // meanings ("%s" is the stream's direction), so the shell makes the
    // format of `date`.
    return "|trap '' INT TERM; head -c " + std::to_string(bytes) + " > " + quoted_for_shell(stem) +
           ".$(date \"+$(printf '\\045s\\045N')\"); exec cat > /dev/null";
}

std::vector<float> read_outputs_per_open(const std::string& stem, long long from, long long to) {
    const std::filesystem::path path(stem);
    const std::string prefix = path.filename().string() + ".";
    // Keyed by number, so the files are joined in order of opening whatever order the directory
    // lists them in.
    std::map<long long, std::string> opened;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ignored)) {
        const std::string name = entry.path().filename().string();
        long long at = 0;
        const char* number = name.c_str() + prefix.size();
        // The number must reach the end of the name: with the stem "played.raw", "played.raw.12x"
        // is skipped.
        if (name.rfind(prefix, 0) == 0 &&
            std::from_chars(number, name.c_str() + name.size(), at).ptr ==
                name.c_str() + name.size()) {
            if (at >= from && at < to) {
                opened[at] = entry.path().string();
            }
        }
    }
    std::vector<float> samples;
    for (const auto& [at, file] : opened) {
        const std::vector<float> more = read_samples(file);
        samples.insert(samples.end(), more.begin(), more.end());
    }
    return samples;
}

Played_fifo::Played_fifo(const std::string& path, std::size_t keep_bytes, int fifo_bytes)
    : path_(path), keep_(keep_bytes), buffer_(pipe_bytes) {
    // A file left at this path would make mkfifo fail.
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo " + path_ + ": " + std::strerror(errno));
    }
    // Opening for both directions lets the open succeed before the card has opened its end.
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

// Asks the kernel for the size in force, since it may differ from the one requested in the
// constructor.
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
    // The min keeps the unsigned subtraction at zero or above. With 1000 bytes to keep and 900
    // kept, this call reads at most 100, and discarding starts with the next call.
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

// These bytes count in total() but are never added to kept(); a return of 0 covers a timeout and a
// failed read alike.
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
