// From parsed Settings to live sound. Never returns: it throws one of the
// error kinds before the stream runs, or idles until the process is stopped
// from outside.
#pragma once

[[noreturn]] void run_host();
