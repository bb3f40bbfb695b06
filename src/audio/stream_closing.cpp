#include "audio/stream_closing.h"

#include "audio/stray_thread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

long this_kernel_thread() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentThreadId());
#else
    return static_cast<long>(syscall(SYS_gettid));
#endif
}

enum class Stage { stopping, closing, done };

struct Closing {
    std::atomic<Stage> stage{Stage::stopping};
    // The closing thread's number, 0 until it has run.
    std::atomic<long> thread{0};
};

// A stop that can end the thread does so at once; one that has not in this
// time never will.
constexpr std::chrono::milliseconds stop_patience{250};
// A close talks to the sound server's client library, which may wait on a
// timeout of its own.
constexpr std::chrono::seconds close_patience{5};

bool wait_while(const Closing& closing, Stage stage, std::chrono::steady_clock::duration patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (closing.stage.load() == stage) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

void close_lost_stream(PaStream* stream, std::optional<long> audio_thread, bool asked_anew) {
    // Shared with the closing thread, which may outlive this call.
    const auto closing = std::make_shared<Closing>();
    try {
        std::thread([stream, closing, asked_anew] {
            closing->thread.store(this_kernel_thread());
            Pa_AbortStream(stream);
            closing->stage.store(Stage::closing);
            if (!asked_anew) {
                Pa_CloseStream(stream);
            }
            closing->stage.store(Stage::done);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the stream is left as it is: nothing touches it.
        return;
    }
    if (!wait_while(*closing, Stage::stopping, stop_patience)) {
        if (audio_thread && park_stray_thread(*audio_thread)) {
            return;
        }
        wait_while(*closing, Stage::stopping, close_patience);
    }
    if (closing->stage.load() == Stage::stopping ||
        !wait_while(*closing, Stage::closing, close_patience)) {
        long closer = 0;
        while ((closer = closing->thread.load()) == 0) {
            std::this_thread::yield();
        }
        park_stray_thread(closer);
    }
}
