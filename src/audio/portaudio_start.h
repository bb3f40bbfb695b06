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
// So where PortAudio has started with a JACK client but the default devices,
// the only ones opened, are another host API's, it is started again with
// its JACK host API kept out. Where JACK's devices are the default (at JACK
// periods where the jack PCM cannot be set up), the first start stands and
// ZEPHRA plays as the JACK client "PortAudio".
#pragma once

#include <portaudio.h>

// In place of Pa_Initialize, with its result.
PaError initialise_portaudio();
