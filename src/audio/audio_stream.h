// The host's only link to PortAudio: one full-duplex mono float stream on the
// default devices, with audio_callback as its callback.
#pragma once

#include "options/settings.h"

#include <portaudio.h>

// The code of the PortAudio call that failed, for the entry's message.
extern PaError last_portaudio_error;

// Initialises PortAudio and opens the stream without starting it. Throws
// Error::PortAudio_error with last_portaudio_error set.
PaStream* open_audio_stream(const Settings_record& settings);

// From here on PortAudio calls audio_callback on its own thread. Throws
// Error::PortAudio_error with last_portaudio_error set.
void start_audio_stream(PaStream* stream);

// Whether a stream was started. From then on PortAudio's thread may outlive
// anything the main thread does, also when the device is gone and the thread
// is stuck on it: terminating PortAudio would wait for that thread.
extern bool audio_stream_started;
