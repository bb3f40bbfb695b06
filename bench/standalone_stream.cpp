/*
 * Opens a mono float stream on the default devices and keeps it running with the caller's
 * callback. The caller gets its settings from stream_settings and passes them to run_stream, which
 * returns only on failure.
 */
#include "standalone_stream.h"

#include <cstdio>
#include <cstdlib>

namespace {

PaStreamParameters mono_float(PaDeviceIndex device, float latency) {
    // The braces also null the host-specific pointer, which PortAudio expects when it is unused.
    PaStreamParameters side{};
    side.device = device;
    side.channelCount = 1;
    side.sampleFormat = paFloat32;
    side.suggestedLatency = latency;
    return side;
}

int fail(const char* program, PaError error) {
    std::fprintf(stderr, "%s: %d %s\n", program, error, Pa_GetErrorText(error));
    return 1;
}

} // namespace

// Arguments count by position, and a missing one keeps its default. Text without digits reads as
// 0, which replaces the default.
Stream_settings stream_settings(int argc, char** argv) {
    Stream_settings settings;
    if (argc > 1) {
        settings.fs = std::strtoul(argv[1], nullptr, 10);
    }
    if (argc > 2) {
        settings.frames = std::strtoul(argv[2], nullptr, 10);
    }
    if (argc > 3) {
        settings.ilatency = std::strtof(argv[3], nullptr);
    }
    if (argc > 4) {
        settings.olatency = std::strtof(argv[4], nullptr);
    }
    return settings;
}

int run_stream(const char* program, const Stream_settings& settings, PaStreamCallback* callback) {
    PaError error = Pa_Initialize();
    if (error != paNoError) {
        return fail(program, error);
    }
    const PaStreamParameters output = mono_float(Pa_GetDefaultOutputDevice(), settings.olatency);
    const PaStreamParameters input = mono_float(Pa_GetDefaultInputDevice(), settings.ilatency);
    PaStream* stream = nullptr;
    error = Pa_OpenStream(&stream, &input, &output, static_cast<double>(settings.fs),
                          settings.frames, paClipOff, callback, nullptr);
    if (error == paNoError) {
        error = Pa_StartStream(stream);
    }
    // Covers a failed open and a failed start. Pa_Terminate also closes a stream left open, and is
    // not called when Pa_Initialize itself failed.
    if (error != paNoError) {
        Pa_Terminate();
        return fail(program, error);
    }
    std::printf("Running\n");
    // Into a pipe or file the line would otherwise stay buffered, as the loop below never ends.
    std::fflush(stdout);
    for (;;) {
        Pa_Sleep(1000);
    }
}
