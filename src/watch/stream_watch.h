// Main thread: its work while the stream runs. The audio thread may not
// write, wait or call the system, so whatever has to happen outside the
// signal path happens here: the status lines it queued and the audio
// libraries' messages are handed to the writers, and a device that is gone,
// or a plugin stuck in a block, ends the run.
#pragma once

#include "options/settings.h"

#include <portaudio.h>

// Never returns normally. When the device is gone, throws
// Error::PortAudio_error with last_portaudio_error set to
// paDeviceUnavailable; when the plugin is stuck in a block, Plugin_stuck
// (stuck_plugin.h).
[[noreturn]] void watch_audio_stream(PaStream* stream, const Settings_record& settings);
