// Main thread: PortAudio's initialisation, without a JACK client that no
// sound goes through.
//
// PortAudio's JACK host API joins a running JACK server while it starts, as
// an active client that asks to hear of every xrun, whatever device is
// opened afterwards. The server writes each xrun to that client's socket and
// waits once the socket is full: with ZEPHRA stopped (Ctrl-Z, a debugger)
// the client reads nothing, the graph misses every cycle, and within
// seconds the server answers no one, a new client waiting for minutes. Another
// program on an ALSA device of JACK's (the jack PCM) never asks for xruns
// and leaves the server answering.
//
// So PortAudio is started first with its JACK host API kept out, which
// costs nothing where no JACK server runs. Only where no other host API then
// has a device is it started again as it starts on its own, and ZEPHRA plays
// as the JACK client "PortAudio": at JACK periods where the jack PCM cannot
// be set up, and at small ones where it may or may not be from one run to
// the next (doc/measurements.md has why).
#pragma once

#include <portaudio.h>

// In place of Pa_Initialize, with its result. `before_restart` is called
// before a second start.
PaError initialise_portaudio(void (*before_restart)());
