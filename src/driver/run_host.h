// From parsed Settings to live sound. Never returns: it throws one of the
// error kinds before the stream runs, or runs until the process is stopped
// from outside, its plugin is stuck (Plugin_stuck, driver/live_run.h), or a
// lost device cannot be opened again (Error::PortAudio_error).
#pragma once

#include <string>

[[noreturn]] void run_host();

// The entry's line for Error::Load_plugin, which the run also writes itself
// when the loader faults inside its call.
std::string load_error_line();
