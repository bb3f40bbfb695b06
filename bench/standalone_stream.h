// What the ceiling and the plugin floor share: ZEPHRA's stream, opened the
// way ZEPHRA opens it, with a callback of their own.
//
//   PROGRAM [FS [BUFFERSIZE [ILATENCY [OLATENCY]]]]   (44100 512 0.1 0.1)
#pragma once

#include <portaudio.h>

struct Stream_settings {
    unsigned long fs = 44100;
    unsigned long frames = 512;
    // Single precision, widened at the open, as ZEPHRA's settings are.
    float ilatency = 0.1f;
    float olatency = 0.1f;
};

Stream_settings stream_settings(int argc, char** argv);

// Opens and starts the stream, prints "Running" and runs until the process
// is stopped from outside, as ZEPHRA does. Returns 1 after printing
// PortAudio's code and text when the stream cannot run.
int run_stream(const char* program, const Stream_settings& settings, PaStreamCallback* callback);
