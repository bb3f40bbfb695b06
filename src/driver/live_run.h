// Main thread: the run from the moment the sound plays, to its end. The
// watch judges the stream at every wake (watch/stream_watch.h); each of its
// verdicts is acted on here, in one place: a stuck plugin ends the run, a
// device lost while the sound runs is waited for and opened again, and its
// return is told.
#pragma once

#include <portaudio.h>

#include <chrono>
#include <stdexcept>

// The end of a run whose plugin is stuck: its one line names the plugin, by
// its label and its file, and how long its block has lasted.
struct Plugin_stuck : std::runtime_error {
    explicit Plugin_stuck(std::chrono::steady_clock::duration stuck_for);
};

// Never returns normally. Throws Plugin_stuck, or Error::PortAudio_error
// with last_portaudio_error set where a lost device cannot be opened again
// within the process.
[[noreturn]] void keep_playing(PaStream* stream);
