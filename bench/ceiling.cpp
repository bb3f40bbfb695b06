// The least a PortAudio host can do: the same stream ZEPHRA opens (default
// devices, mono 32-bit float both ways, output clipping off, the same rate,
// block length and suggested latencies) with a callback that only doubles
// each sample. Whatever it costs is the cost of PortAudio and the device
// alone, so no host on the same stream can do better.
//
//   ceiling [FS [BUFFERSIZE [ILATENCY [OLATENCY]]]]   (44100 512 0.1 0.1)
//
// Runs until it is stopped from outside, as ZEPHRA does.
#include "doubling_callback.h"

#include <portaudio.h>

#include <cstdio>
#include <cstdlib>

namespace {

PaStreamParameters mono_float(PaDeviceIndex device, double latency) {
    PaStreamParameters side{};
    side.device = device;
    side.channelCount = 1;
    side.sampleFormat = paFloat32;
    side.suggestedLatency = latency;
    return side;
}

int fail(PaError error) {
    std::fprintf(stderr, "ceiling: %d %s\n", error, Pa_GetErrorText(error));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const double fs = argc > 1 ? std::strtod(argv[1], nullptr) : 44100.0;
    const unsigned long frames = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512;
    // Widened from single precision, as ZEPHRA's settings are.
    const float ilatency = argc > 3 ? std::strtof(argv[3], nullptr) : 0.1f;
    const float olatency = argc > 4 ? std::strtof(argv[4], nullptr) : 0.1f;

    PaError error = Pa_Initialize();
    if (error != paNoError) {
        return fail(error);
    }
    const PaStreamParameters output = mono_float(Pa_GetDefaultOutputDevice(), olatency);
    const PaStreamParameters input = mono_float(Pa_GetDefaultInputDevice(), ilatency);
    PaStream* stream = nullptr;
    error = Pa_OpenStream(&stream, &input, &output, fs, frames, paClipOff, double_block, nullptr);
    if (error == paNoError) {
        error = Pa_StartStream(stream);
    }
    if (error != paNoError) {
        Pa_Terminate();
        return fail(error);
    }
    std::printf("Running\n");
    std::fflush(stdout);
    for (;;) {
        Pa_Sleep(1000);
    }
}
