#include "audio/stream_watch.h"

#include "audio/audio_stream.h"
#include "audio/callback_progress.h"
#include "audio/realtime_priority.h"
#include "audio/status_queue.h"
#include "audio/stream_watchdog.h"
#include "errors.h"

#include <iostream>

namespace {

// Each batch is flushed, so the lines reach a file or a pipe while the
// program runs, not in bursts when stdio's buffer happens to fill.
void write_status_lines() {
    if (write_queued_status_lines(std::cout) > 0) {
        std::cout.flush();
    }
}

// The audio thread is normally born with real-time priority (see
// start_audio_stream); this covers a driver that sets its thread's
// scheduling itself. Once, as soon as the first block has named the thread.
// Refused is fine and silent: nothing may be printed once the stream runs,
// and the sound goes on at normal priority.
void raise_audio_thread(bool& raised) {
    const Thread_id thread = audio_thread();
    if (!raised && thread != no_thread) {
        request_realtime_priority(thread);
        raised = true;
    }
}

[[noreturn]] void device_gone() {
    last_portaudio_error = paDeviceUnavailable;
    throw Error::PortAudio_error();
}

} // namespace

void watch_audio_stream(PaStream* stream, const Settings_record& settings) {
    Stream_watchdog watchdog(silence_limit_for(settings), Stream_watchdog::Clock::now());
    bool raised = false;
    for (;;) {
        Pa_Sleep(watch_interval.count());
        write_status_lines();
        raise_audio_thread(raised);
        if (Pa_IsStreamActive(stream) != 1 ||
            watchdog.device_silent(Stream_watchdog::Clock::now(), block_progress())) {
            device_gone();
        }
    }
}
