// Main thread: asking the default devices for a new stream while the
// running one is silent, without waiting on the answer for longer than the
// caller chooses.
//
// A dead server refuses a new stream at once. One that is there but does
// not answer holds the open for as long as it likes: a paused server until
// it goes on, PipeWire 1.4 without its session manager until somebody links
// the new stream. The main thread cannot wait that long, as it watches the
// old stream meanwhile, so the open runs on a thread of its own and its
// answer is taken whenever it comes. While it is out, nothing else may open
// or close a stream (PortAudio keeps one list of them, unguarded).
#pragma once

#include "audio/callback_progress.h"
#include "options/settings.h"

#include <portaudio.h>

#include <chrono>
#include <memory>

class Device_question {
  public:
    struct State;

    // Asks for a stream of the default devices with `settings`, as stream
    // `generation`. Nothing is asked while an earlier question is out.
    void ask(const Settings_record& settings, Stream_generation generation);
    // Whether a question was asked whose answer has not been taken.
    bool out() const { return state_ != nullptr; }
    // Waits up to `patience` for the answer; whether it has come.
    bool wait(std::chrono::steady_clock::duration patience) const;
    // How long the answer took (once it has come).
    std::chrono::steady_clock::duration took() const;
    // The stream the devices answered with, opened and not started, or null
    // for a refusal; the question is then no longer out.
    PaStream* take();

  private:
    std::shared_ptr<State> state_;
};
