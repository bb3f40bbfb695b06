#include "console/console_output.h"

#include "console/library_messages.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

// Far more than the status lines of a second of flagged blocks, or the
// messages a dying device is allowed.
constexpr std::size_t writer_capacity = 256 * 1024;

// Writes all of it, or gives up on an error: a reader that has gone away
// takes nothing more, and the run goes on.
void write_fully(int descriptor, const char* text, std::size_t size) {
    while (size > 0) {
#ifdef _WIN32
        const int chunk = size > 1u << 30 ? 1 << 30 : static_cast<int>(size);
        const int written = _write(descriptor, text, static_cast<unsigned>(chunk));
        if (written <= 0) {
            return;
        }
#else
        const ssize_t written = write(descriptor, text, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
#endif
        text += written;
        size -= static_cast<std::size_t>(written);
    }
}

class Background_writer {
  public:
    explicit Background_writer(int descriptor) : descriptor_(descriptor) {
        waiting_.reserve(writer_capacity);
        writing_.reserve(writer_capacity);
        // Never joined: the run ends with the process, and a writer stuck
        // on a reader that takes nothing must not hold that up.
        std::thread([this] { run(); }).detach();
    }

    bool post(std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (waiting_.size() + text.size() > writer_capacity) {
            return false;
        }
        waiting_.append(text.data(), text.size());
        wake_.notify_one();
        return true;
    }

    void finish(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, patience, [this] { return waiting_.empty() && !busy_; });
    }

  private:
    void run() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                busy_ = false;
                done_.notify_all();
                wake_.wait(lock, [this] { return !waiting_.empty(); });
                writing_.swap(waiting_);
                busy_ = true;
            }
            write_fully(descriptor_, writing_.data(), writing_.size());
            writing_.clear();
        }
    }

    const int descriptor_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::string waiting_;
    std::string writing_;
    bool busy_ = false;
};

// A process at its limit of threads or of address space (`ulimit -v`)
// cannot start another thread. The text then goes out without one, from the
// main thread: all of it and in order, though a reader that takes nothing
// then holds up the main thread too.
Background_writer* writer_if_possible(int descriptor) {
    try {
        return new Background_writer(descriptor);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool writers_started = false;
// Made once and never destroyed: a normal exit must not wait for a thread
// that may be stuck in a write. Either may be missing, see above.
Background_writer* output_writer = nullptr;
Background_writer* error_writer = nullptr;

} // namespace

void start_console_writers() {
    if (writers_started) {
        return;
    }
    writers_started = true;
    std::cout.flush();
    output_writer = writer_if_possible(fileno(stdout));
    error_writer = writer_if_possible(error_descriptor());
}

bool write_output(std::string_view text) {
    if (output_writer != nullptr) {
        return output_writer->post(text);
    }
    if (writers_started) {
        // Straight to the descriptor, as the writer would: standard output's
        // stream buffer would hold the line back from a pipe or a file.
        write_fully(fileno(stdout), text.data(), text.size());
        return true;
    }
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    return true;
}

bool write_error(std::string_view text) {
    if (error_writer != nullptr) {
        return error_writer->post(text);
    }
    // Standard error is tied to standard output, as std::cerr is: on a
    // terminal the error comes after what was printed before it.
    std::cout.flush();
    write_fully(error_descriptor(), text.data(), text.size());
    return true;
}

void write_last_error(std::string_view line) {
    const std::string messages = take_library_messages(true);
    if (!messages.empty()) {
        write_error(messages);
    }
    write_error(line);
}

void finish_console_output(std::chrono::milliseconds patience) {
    std::cout.flush();
    // Standard error first: it carries the run's last word.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    if (error_writer != nullptr) {
        error_writer->finish(patience);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (output_writer != nullptr) {
        output_writer->finish(std::max(left, std::chrono::milliseconds(0)));
    }
}
