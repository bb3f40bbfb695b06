#include "driver/live_run.h"

#include "audio/audio_stream.h"
#include "audio/callback_progress.h"
#include "audio/realtime_priority.h"
#include "audio/stream_closing.h"
#include "console/console_output.h"
#include "driver/device_question.h"
#include "errors.h"
#include "options/settings.h"
#include "plugin/ladspa_plugin.h"
#include "watch/setup_bound.h"
#include "watch/stream_watch.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace {

using Seconds = std::chrono::duration<double>;

// Between two tries to open the devices again: often while a restarted
// server is most likely to come back (the restarts measured here answered
// within half a second), then half as often, so that a long wait costs
// half the processor (a failed try on PipeWire's device loads its client
// library's plugins anew, up to 4 ms of processor each) and a server that
// is back is still heard within about half a second.
constexpr std::chrono::milliseconds first_retry_interval{250};
constexpr std::chrono::milliseconds retry_interval{500};
constexpr std::chrono::seconds first_retries_for{2};
// A paused server that answers a new stream goes on with the old one too;
// a moment for its blocks to show. A server that answers at once was not
// paused, and the old stream's silence is no pause: the new stream waits
// only for its session manager to link both its sides (within tens of
// milliseconds of the open with WirePlumber 0.5), since a stream started
// between the two links loses input as the second comes.
constexpr std::chrono::milliseconds resume_patience{300};
constexpr std::chrono::milliseconds answer_at_once{100};
constexpr std::chrono::milliseconds link_patience{100};
// A dead server's socket refuses a client at once; a server that takes
// longer than this to say no is there.
constexpr std::chrono::milliseconds prompt_refusal{500};
// Between questions to a device whose new streams stay silent: a desktop's
// session manager that comes back after its server links only streams that
// appear after it, so while a restart may still be under way every second,
// then less and less often.
constexpr Watch_clock::duration first_question_pause = std::chrono::seconds(1);
constexpr Watch_clock::duration longest_question_pause = std::chrono::seconds(8);
constexpr Watch_clock::duration questions_at_first_for = std::chrono::seconds(10);
// A log of a night's wait holds one reminder a minute.
constexpr std::chrono::seconds reminder_interval{60};

std::string lost_line(std::optional<PaError> reason) {
    std::string line = "The audio device is gone";
    if (reason) {
        line += " (PortAudio: " + std::to_string(*reason) + " " + Pa_GetErrorText(*reason) + ")";
    }
    return line + ". Waiting for it to come back; Ctrl-C ends the run\n";
}

std::string still_waiting_line(Watch_clock::duration waited) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    return "Still waiting for the audio device after " + std::to_string(seconds) +
           " s; Ctrl-C ends the run\n";
}

std::string back_line(Watch_clock::duration silent) {
    const double tenths = std::round(Seconds(silent).count() * 10);
    const auto whole = static_cast<long long>(tenths / 10);
    const auto tenth = static_cast<long long>(tenths) % 10;
    return "The audio device is back after " + std::to_string(whole) + "." + std::to_string(tenth) +
           " s; the sound runs again\n";
}

std::string stuck_text(Watch_clock::duration stuck_for) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stuck_for).count();
    return "the plugin " + current_plugin->get_label() + " (" + current_plugin->get_file_name() +
           ") has been stuck in one block for " + std::to_string(seconds) + " s; the sound stopped";
}

// Before another stream may run, the lost one's thread must be out of the
// plugin and never get in again. A thread that has ended is in nothing.
void shut_out_lost_stream(Stream_watch& watch, Stream_generation& generation) {
    const Watch_clock::time_point since = Watch_clock::now();
    while (!admit_next_stream(generation, watch.audio_thread_gone(generation))) {
        const Watch_clock::duration waited = Watch_clock::now() - since;
        if (waited >= watch.limits().stuck) {
            throw Plugin_stuck(waited);
        }
        Pa_Sleep(1);
    }
}

// A stream of the default devices with the run's settings, opened but not
// started, or null. Each call has the set-up's bound.
PaStream* try_to_open(Setup_bound& bound, Stream_generation generation) {
    PaStream* stream = nullptr;
    try {
        bound.arm("Pa_OpenStream");
        stream = open_audio_stream(Settings, generation);
    } catch (const Error::PortAudio_error&) {
    }
    bound.disarm();
    return stream;
}

void close_unstarted(Setup_bound& bound, PaStream* stream) {
    bound.arm("Pa_CloseStream");
    Pa_CloseStream(stream);
    bound.disarm();
}

// Starts `stream`, or closes it and returns null.
PaStream* try_to_start(Setup_bound& bound, PaStream* stream) {
    try {
        bound.arm("Pa_StartStream");
        start_audio_stream(stream);
        bound.disarm();
        return stream;
    } catch (const Error::PortAudio_error&) {
        bound.disarm();
    }
    close_unstarted(bound, stream);
    return nullptr;
}

// The time between tries while the device is waited for. What the
// libraries say meanwhile is told once, and again only when it changes, and
// the wait is recalled once a minute.
class Waiting_time {
  public:
    Waiting_time(Stream_watch& watch, Watch_clock::time_point lost_at)
        : watch_(watch), lost_at_(lost_at), next_reminder_(lost_at + reminder_interval) {}

    void pass() {
        std::string said = watch_.pass_time(Watch_clock::now() - lost_at_ < first_retries_for
                                                ? first_retry_interval
                                                : retry_interval);
        if (!said.empty() && said != said_before_) {
            write_error(said);
            said_before_ = std::move(said);
        }
        const Watch_clock::time_point now = Watch_clock::now();
        if (now >= next_reminder_) {
            write_error(still_waiting_line(now - lost_at_));
            next_reminder_ += reminder_interval;
        }
    }

  private:
    Stream_watch& watch_;
    Watch_clock::time_point lost_at_;
    Watch_clock::time_point next_reminder_;
    std::string said_before_;
};

// Until the devices open and start again.
PaStream* reopen_when_back(Setup_bound& bound, Waiting_time& waiting,
                           Stream_generation generation) {
    for (;;) {
        if (PaStream* opened = try_to_open(bound, generation)) {
            if (PaStream* started = try_to_start(bound, opened)) {
                return started;
            }
        }
        waiting.pass();
    }
}

// Whether blocks of the running stream come again within `patience`.
bool blocks_resume(std::uint64_t progress, std::chrono::milliseconds patience) {
    const Watch_clock::time_point until = Watch_clock::now() + patience;
    while (block_progress() == progress) {
        if (Watch_clock::now() >= until) {
            return false;
        }
        Pa_Sleep(watch_interval.count());
    }
    return true;
}

[[noreturn]] void end_with_device_gone() {
    last_portaudio_error = paDeviceUnavailable;
    throw Error::PortAudio_error();
}

} // namespace

Plugin_stuck::Plugin_stuck(std::chrono::steady_clock::duration stuck_for)
    : std::runtime_error(stuck_text(stuck_for)) {}

namespace {

// The run's one stream, and what is done to it when its device goes.
class Live_stream {
  public:
    explicit Live_stream(PaStream* stream) : stream_(stream) {}

    [[noreturn]] void play() {
        for (;;) {
            const Verdict verdict = watch_.next(stream_, generation_);
            // An answer that came late is taken at the first wake after it.
            if (question_.out() && question_.wait(Watch_clock::duration::zero()) &&
                settle_question()) {
                continue;
            }
            switch (verdict) {
            case Verdict::keep_going:
                break;
            case Verdict::plugin_stuck:
                throw Plugin_stuck(watch_.judge().stuck_for());
            case Verdict::device_back:
                write_error(back_line(Watch_clock::now() - silent_since_));
                waiting_ = false;
                question_pause_ = first_question_pause;
                break;
            case Verdict::device_silent:
                ask_the_device();
                break;
            case Verdict::device_lost:
                replace(nullptr, false);
                break;
            }
        }
    }

  private:
    // A silent stream whose thread sleeps may sit on a server that died, or
    // on one that is only paused. A new stream of the same devices tells: a
    // dead server refuses it at once, and a paused one answers it only once
    // it goes on, when the running stream goes on too. A refusal that took
    // long came from a server that is there but slow to answer: no proof of
    // anything, and the silence goes on being timed.
    //
    // A stream opened while the device was waited for, and silent since,
    // needs no such question: the device answered it. It is replaced, less
    // and less often.
    void ask_the_device() {
        if (default_output_is_a_jack_client()) {
            return;
        }
        if (waiting_) {
            if (Watch_clock::now() >= next_question_) {
                replace(nullptr, false);
            }
            return;
        }
        if (question_.out()) {
            return;
        }
        progress_at_question_ = block_progress();
        question_.ask(Settings, generation_ + 1);
        // A server that is there but does not answer (paused, or PipeWire
        // 1.4 without its session manager) holds the question until it
        // does, as it holds the old stream; meanwhile the run waits as for
        // a paused server, and the answer is taken when it comes.
        if (question_.wait(prompt_refusal)) {
            settle_question();
        }
    }

    // Acts on the question's answer; whether the stream was replaced. Only
    // a prompt refusal proves a loss: a late one came from a server that is
    // there but slow to answer, and the silence goes on being timed.
    bool settle_question() {
        const bool prompt = question_.took() <= prompt_refusal;
        const std::chrono::milliseconds patience =
            question_.took() <= answer_at_once ? link_patience : resume_patience;
        PaStream* answer = question_.take();
        if (answer == nullptr && !prompt) {
            return false;
        }
        if (answer != nullptr && blocks_resume(progress_at_question_, patience)) {
            Setup_bound bound(audio_library_patience);
            close_unstarted(bound, answer);
            return false;
        }
        replace(answer, true);
        return true;
    }

    // The device is lost: the stream is taken down and a new one started,
    // `opened` if the device already answered one. `asked_anew`: the devices
    // were asked for a new stream while this one was open, which it then
    // must not be closed after (stream_closing.h).
    void replace(PaStream* opened, bool asked_anew) {
        if (default_output_is_a_jack_client()) {
            drop_priority_of_lost_thread();
            end_with_device_gone();
        }
        if (!waiting_) {
            waiting_ = true;
            silent_since_ = watch_.judge().last_block();
            write_error(lost_line(watch_.loss_reason()));
        }
        Waiting_time waiting(watch_, silent_since_);
        // No stream is closed or opened while a question may still open one.
        if (question_.out()) {
            if (!stays_silent_until_answered(waiting)) {
                return;
            }
            PaStream* answer = question_.take();
            if (opened == nullptr) {
                opened = answer;
            }
            asked_anew = true;
        }
        drop_priority_of_lost_thread();
        const std::optional<long> lost_thread = watch_.audio_kernel_thread(generation_);
        shut_out_lost_stream(watch_, generation_);
        close_lost_stream(stream_, lost_thread, asked_anew);
        Setup_bound bound(audio_library_patience);
        PaStream* started = opened != nullptr ? try_to_start(bound, opened) : nullptr;
        stream_ = started != nullptr ? started : reopen_when_back(bound, waiting, generation_);
        watch_.stream_restarted();
        // A stream that opens and starts and still delivers nothing (a
        // server whose graph nobody links) is asked after again, less and
        // less often.
        next_question_ = Watch_clock::now() + question_pause_;
        if (Watch_clock::now() - silent_since_ >= questions_at_first_for) {
            question_pause_ = std::min(2 * question_pause_, longest_question_pause);
        }
    }

    // A server that held the question may let the old stream sound again
    // before it answers (a session manager back, or somebody at a patchbay,
    // links the old stream as well as the new one): then the old stream is
    // kept, and the answer closed when it comes.
    bool stays_silent_until_answered(Waiting_time& waiting) {
        const std::uint64_t progress = block_progress();
        while (!question_.wait(Watch_clock::duration::zero())) {
            if (block_progress() != progress) {
                write_error(back_line(Watch_clock::now() - silent_since_));
                waiting_ = false;
                return false;
            }
            waiting.pass();
        }
        return true;
    }

    // A thread spinning on a dead device at real-time priority has no claim
    // to the processor any more.
    void drop_priority_of_lost_thread() const {
        const Thread_id thread = audio_thread(generation_);
        if (thread != no_thread) {
            drop_realtime_priority(thread);
        }
    }

    PaStream* stream_;
    Stream_watch watch_{Settings};
    Stream_generation generation_ = 0;
    // While the device is waited for, and since when the sound is gone.
    bool waiting_ = false;
    Watch_clock::time_point silent_since_{};
    Watch_clock::time_point next_question_{};
    Watch_clock::duration question_pause_ = first_question_pause;
    Device_question question_;
    std::uint64_t progress_at_question_ = 0;
};

} // namespace

void keep_playing(PaStream* stream) {
    // Started first: the writers take the scheduling of the thread that
    // starts them, and theirs is the normal one.
    start_console_writers();
    const Realtime_priority_held watch_priority(Realtime_priority_held::Step::above_audio);
    Live_stream(stream).play();
}
