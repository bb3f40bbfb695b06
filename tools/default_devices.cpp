// Tells the run command whether PortAudio sees a default input and a
// default output device, asked as the program asks when it opens its
// stream: status 0 with both; 1 without one of them, naming on standard
// output what is missing ("input", "output" or "input and output"); 2 when
// PortAudio does not start. What the audio libraries say while PortAudio
// looks for devices goes to standard error, for the caller to keep or drop.
#include <portaudio.h>

#include <cstdio>

namespace {
constexpr int both_found = 0;
constexpr int one_missing = 1;
constexpr int no_portaudio = 2;

const char* missing_devices(bool input, bool output) {
    if (!input && !output) {
        return "input and output";
    }
    return input ? "output" : "input";
}
} // namespace

int main() {
    if (Pa_Initialize() != paNoError) {
        return no_portaudio;
    }
    const bool input = Pa_GetDefaultInputDevice() != paNoDevice;
    const bool output = Pa_GetDefaultOutputDevice() != paNoDevice;
    Pa_Terminate();
    if (input && output) {
        return both_found;
    }
    std::printf("%s\n", missing_devices(input, output));
    return one_missing;
}
