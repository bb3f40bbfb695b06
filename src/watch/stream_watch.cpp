#include "watch/stream_watch.h"

#include "audio/status_queue.h"
#include "console/console_output.h"
#include "console/library_messages.h"
#include "watch/cpu_pressure.h"

#include <string>

// Even with every block flagged at 64 frames and 44100 Hz (about 35 blocks
// a wake) the queue holds the lines of more than a second: twenty wakes and
// more that the main thread may miss.
static_assert(std::chrono::milliseconds(status_queue_capacity * 64 * 1000 / 44100) >=
                  20 * watch_interval,
              "the queue holds fewer than twenty wakes' lines at the busiest");
static_assert(std::chrono::milliseconds(status_queue_capacity * 64 * 1000 / 44100) >=
                  2 * calm_watch_interval,
              "the queue holds fewer than two calm wakes' lines at the busiest");

Stream_watch::Stream_watch(const Settings_record& settings)
    : limits_(watch_limits_for(settings)), judge_(limits_, Watch_clock::now(), block_progress()) {}

Verdict Stream_watch::next(PaStream* stream, Stream_generation generation) {
    // A calm wait ends early for a library's message, which the short one,
    // taken when much is said, does not: a dying device's flood would keep
    // the watch from sleeping at all.
    bool messages_may_wait = true;
    if (judge_.calm()) {
        messages_may_wait = wait_for_library_messages(judge_.next_wait());
    } else {
        Pa_Sleep(judge_.next_wait().count());
    }
    const std::size_t lines =
        for_each_queued_status_line([](std::string_view line) { write_output(line); });
    const bool told = (messages_may_wait && hand_over()) || lines > 0;
    Wake wake;
    wake.progress = block_progress();
    wake.now = Watch_clock::now();
    wake.library_lines = library_lines_seen();
    wake.told = told;
    const PaError active = Pa_IsStreamActive(stream);
    wake.stream_active = active == 1;
    loss_reason_ = active < 0 ? std::optional<PaError>(active) : std::nullopt;
    return judge_.judge(wake, [&] {
        Audio_thread_sample thread = sample_audio_thread(generation);
        thread.machine_stalled = cpu_pressure_stalled().value_or(std::chrono::microseconds(0));
        return thread;
    });
}

std::string Stream_watch::pass_time(std::chrono::milliseconds patience) {
    // A plain sleep: the thread of a lost stream may still flood the pipe.
    Pa_Sleep(patience.count());
    return take_library_messages();
}

void Stream_watch::stream_restarted() {
    Wake wake;
    wake.now = Watch_clock::now();
    wake.progress = block_progress();
    wake.library_lines = library_lines_seen();
    judge_.stream_restarted(wake);
}

bool Stream_watch::audio_thread_gone(Stream_generation generation) {
    return sample_audio_thread(generation).state == Audio_thread_sample::State::gone;
}

std::optional<long> Stream_watch::audio_kernel_thread(Stream_generation generation) {
    if (sample_audio_thread(generation).state != Audio_thread_sample::State::running) {
        return std::nullopt;
    }
    return clock_->kernel_thread();
}

bool Stream_watch::hand_over() {
    const std::string messages = take_library_messages();
    if (!messages.empty()) {
        write_error(messages);
    }
    return !messages.empty();
}

// The clock is bound once the stream's first block has named the thread.
Audio_thread_sample Stream_watch::sample_audio_thread(Stream_generation generation) {
    const Thread_id thread = audio_thread(generation);
    if (thread == no_thread) {
        return {};
    }
    if (!clock_ || clock_thread_ != thread) {
        clock_.emplace(thread);
        clock_thread_ = thread;
    }
    const std::optional<std::chrono::nanoseconds> used = clock_->used();
    if (!used) {
        return {Audio_thread_sample::State::gone, {}};
    }
    return {Audio_thread_sample::State::running, *used};
}
