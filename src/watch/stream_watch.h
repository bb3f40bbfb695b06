// Main thread: its work while the stream runs. The audio thread may not
// write, wait or call the system, so whatever has to happen outside the
// signal path happens here: at each wake the status lines it queued and the
// audio libraries' messages are handed to the writers, and what the wake saw
// of the stream is judged (stream_judge.h). What a verdict leads to is the
// driver's.
#pragma once

#include "audio/callback_progress.h"
#include "options/settings.h"
#include "watch/stream_judge.h"
#include "watch/thread_cpu_clock.h"

#include <portaudio.h>

#include <chrono>
#include <optional>
#include <string>

class Stream_watch {
  public:
    explicit Stream_watch(const Settings_record& settings);

    // Waits for the next wake, hands over what there is to tell, and judges
    // `stream`, the one of `generation`.
    Verdict next(PaStream* stream, Stream_generation generation);
    // While no stream runs: waits `patience` and returns what the libraries
    // said meanwhile, for the caller to tell or not.
    std::string pass_time(std::chrono::milliseconds patience);
    // A new stream has started: its first block is the device back.
    void stream_restarted();

    // What PortAudio last said of the stream, where it gave an error.
    std::optional<PaError> loss_reason() const { return loss_reason_; }
    // Whether the audio thread of `generation` has ended.
    bool audio_thread_gone(Stream_generation generation);
    // The system's number of that thread, while it runs.
    std::optional<long> audio_kernel_thread(Stream_generation generation);
    const Stream_judge& judge() const { return judge_; }
    const Watch_limits& limits() const { return limits_; }

  private:
    Audio_thread_sample sample_audio_thread(Stream_generation generation);
    bool hand_over();

    const Watch_limits limits_;
    Stream_judge judge_;
    // Bound to the thread that the newest stream's first block named.
    std::optional<Thread_cpu_clock> clock_;
    Thread_id clock_thread_ = no_thread;
    std::optional<PaError> loss_reason_;
};
