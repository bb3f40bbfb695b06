/*
 * Opens an audio stream on a detached thread and hands the result back through a shared State that
 * the caller polls. Once wait has seen the answer of a question that is out, took and take may
 * read it; take also clears the way for the next ask.
 */
#include "driver/device_question.h"

#include "audio/audio_stream.h"

#include <atomic>
#include <system_error>
#include <thread>

using Clock = std::chrono::steady_clock;

// Shared with the asking thread, which may outlive the question's owner.
struct Device_question::State {
    Clock::time_point asked;
    Clock::time_point answered;
    PaStream* stream = nullptr;
    std::atomic<bool> done{false};
};

void Device_question::ask(const Settings_record& settings, Stream_generation generation) {
    if (state_ != nullptr) {
        return;
    }
    auto state = std::make_shared<State>();
    state->asked = Clock::now();
    // Captured by value, so State and the settings outlast the caller's if the open takes longer.
    const auto answer = [state, settings, generation] {
        PaStream* stream = nullptr;
        if (open_audio_stream_or_say_why(settings, generation, &stream) == paNoError) {
            state->stream = stream;
        }
        state->answered = Clock::now();
        // Stored last, with release: a wait that sees true also sees the stream and the time.
        state->done.store(true, std::memory_order_release);
    };
    try {
        std::thread(answer).detach();
    } catch (const std::system_error&) {
        // Without a thread to spare, the question is asked here.
        answer();
    }
    state_ = std::move(state);
}

bool Device_question::wait(Clock::duration patience) const {
    const Clock::time_point until = Clock::now() + patience;
    for (;;) {
        // Looked at before the clock, so zero patience is one check without a sleep.
        if (state_ == nullptr || state_->done.load(std::memory_order_acquire)) {
            return true;
        }
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Clock::duration Device_question::took() const {
    return state_->answered - state_->asked;
}

PaStream* Device_question::take() {
    PaStream* stream = state_->stream;
    state_.reset();
    return stream;
}
