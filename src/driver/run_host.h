// From parsed Settings to live sound. Never returns: it throws one of the
// error kinds before the stream runs, or runs until the process is stopped
// from outside, its plugin is stuck (Plugin_stuck, driver/live_run.h), or a
// lost device cannot be opened again (Error::PortAudio_error).
#pragma once

[[noreturn]] void run_host();
