// From parsed Settings to live sound. Never returns: it throws one of the
// error kinds before the stream runs, or runs until the process is stopped
// from outside or the device is gone (Error::PortAudio_error, with
// last_portaudio_error paDeviceUnavailable).
#pragma once

#include <string>

[[noreturn]] void run_host();

// The entry's line for Error::Load_plugin, which the run also writes itself
// when the loader faults inside its call.
std::string load_error_line();
