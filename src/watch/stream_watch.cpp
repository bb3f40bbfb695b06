#include "watch/stream_watch.h"

#include "audio/audio_stream.h"
#include "audio/callback_progress.h"
#include "audio/realtime_priority.h"
#include "audio/status_queue.h"
#include "console/console_output.h"
#include "console/library_messages.h"
#include "errors.h"
#include "watch/cpu_pressure.h"
#include "watch/device_loss.h"
#include "watch/thread_cpu_clock.h"

#include <optional>
#include <string>

namespace {

// A sleep through which the queue may fill at the busiest, and the main
// thread may be held up a second more (on a small machine, behind the audio
// thread itself), still costs no line.
static_assert(status_queue_holds >= longest_calm_sleep + std::chrono::seconds(1),
              "the status queue does not hold the lines of the watch's longest sleep");

// Whether there were any.
bool hand_over_status_lines() {
    return for_each_queued_status_line([](std::string_view line) { write_output(line); }) != 0;
}

void hand_over_library_messages() {
    const std::string messages = take_library_messages();
    if (!messages.empty()) {
        write_error(messages);
    }
}

// While the stream is calm, a word of the libraries ends the sleep at once:
// a thread spinning on a dead device reports failure after failure, and
// that silence is to be seen as it begins. Returns whether they may have
// said something since the last wake; where they surely did not, their
// pipe is not read either, since a system call is a good part of a wake.
bool sleep_until_next_wake(bool calm) {
    if (!calm) {
        Pa_Sleep(watch_interval.count());
        return true;
    }
    if (const std::optional<bool> spoke = wait_for_library_messages(longest_calm_sleep)) {
        return *spoke;
    }
    Pa_Sleep(longest_calm_sleep.count());
    return true;
}

// The clock is bound once the first block has named the thread.
Audio_thread_sample sample_audio_thread(std::optional<Thread_cpu_clock>& clock) {
    if (!clock) {
        const Thread_id thread = audio_thread();
        if (thread == no_thread) {
            return {};
        }
        clock.emplace(thread);
    }
    const std::optional<std::chrono::nanoseconds> used = clock->used();
    if (!used) {
        return {Audio_thread_sample::State::gone, {}};
    }
    return {Audio_thread_sample::State::running, *used};
}

[[noreturn]] void device_gone() {
    const Thread_id thread = audio_thread();
    if (thread != no_thread) {
        drop_realtime_priority(thread);
    }
    last_portaudio_error = paDeviceUnavailable;
    throw Error::PortAudio_error();
}

} // namespace

void watch_audio_stream(PaStream* stream, const Settings_record& settings) {
    // Started first: the writers take the scheduling of the thread that
    // starts them, and theirs is the normal one.
    start_console_writers();
    const Realtime_priority_held watch_priority(Realtime_priority_held::Step::above_audio);
    Device_loss_detector detector(device_loss_limits_for(settings), Watch_clock::now());
    std::optional<Thread_cpu_clock> clock;
    std::uint64_t last_progress = block_progress();
    std::uint64_t last_library_lines = library_lines_seen();
    bool calm = false;
    for (;;) {
        if (sleep_until_next_wake(calm)) {
            hand_over_library_messages();
        }
        const bool lines = hand_over_status_lines();
        const std::uint64_t progress = block_progress();
        // Blocks came and nothing was said: the next sleep may be long. A
        // line repeated, and so not told, is a word all the same: while one
        // comes after another the pipe never waits.
        calm = progress != last_progress && !lines && library_lines_seen() == last_library_lines;
        last_progress = progress;
        last_library_lines = library_lines_seen();
        // Read only once blocks have stopped coming: while they come, the
        // wake costs no more than the sleep and the look at the counter.
        const auto sample = [&clock] {
            Audio_thread_sample thread = sample_audio_thread(clock);
            thread.library_lines = library_lines_seen();
            thread.machine_stalled = cpu_pressure_stalled().value_or(std::chrono::microseconds(0));
            return thread;
        };
        if (Pa_IsStreamActive(stream) != 1 ||
            detector.device_gone(Watch_clock::now(), progress, sample)) {
            device_gone();
        }
    }
}
