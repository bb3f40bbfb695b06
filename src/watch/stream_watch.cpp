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
#include "watch/stuck_plugin.h"
#include "watch/thread_cpu_clock.h"
#include "watch/watch_pace.h"

#include <optional>
#include <string>

namespace {

std::size_t hand_over_status_lines() {
    return for_each_queued_status_line([](std::string_view line) { write_output(line); });
}

bool hand_over_library_messages() {
    const std::string messages = take_library_messages();
    if (!messages.empty()) {
        write_error(messages);
    }
    return !messages.empty();
}

// A calm wait ends early for a library's message, which the short one,
// taken when much is said, does not: a dying device's flood would keep the
// watch from sleeping at all.
bool wait_for_next_wake(bool calm) {
    if (calm) {
        return wait_for_library_messages(calm_watch_interval);
    }
    Pa_Sleep(watch_interval.count());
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
    Stuck_plugin_detector stuck(stuck_plugin_limit_for(settings), Watch_clock::now());
    std::optional<Thread_cpu_clock> clock;
    Watch_pace pace(settings, Watch_clock::now(), block_progress());
    bool calm = false;
    for (;;) {
        const bool messages_may_wait = wait_for_next_wake(calm);
        const std::size_t lines = hand_over_status_lines();
        const bool told = messages_may_wait && hand_over_library_messages();
        const std::uint64_t progress = block_progress();
        const Watch_clock::time_point now = Watch_clock::now();
        calm = pace.calm_after_wake(now, progress, lines > 0 || told);
        if (stuck.plugin_stuck(now, progress)) {
            throw Plugin_stuck(stuck.stuck_for());
        }
        // Read only once blocks have stopped coming: while they come, a
        // wake is the sleep, the hand-over and a look at the counter.
        const auto sample = [&clock] {
            Audio_thread_sample thread = sample_audio_thread(clock);
            thread.machine_stalled = cpu_pressure_stalled().value_or(std::chrono::microseconds(0));
            return thread;
        };
        if (Pa_IsStreamActive(stream) != 1 ||
            detector.device_gone(now, progress, library_lines_seen(), sample)) {
            device_gone();
        }
    }
}
