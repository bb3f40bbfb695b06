#include "audio/audio_stream.h"

#include "audio/audio_callback.h"
#include "audio/portaudio_start.h"
#include "audio/realtime_priority.h"
#include "errors.h"

#include <algorithm>
#include <cmath>

PaError last_portaudio_error = paNoError;
bool audio_stream_started = false;

namespace {

bool initialisation_asked = false;

constexpr int mono = 1;

// PortAudio's ALSA host splits the device buffer into this many periods.
constexpr double alsa_periods = 4;
// It takes a rate up to 1% off the one asked for, and counts the latency's
// frames at the rate it got.
constexpr double lowest_rate_taken = 0.99;
// Beyond any device buffer, and at any rate far below where the sum of
// frames wraps. PortAudio takes more, but a device that takes whatever it
// is asked (ALSA's null device does) would then make a buffer of
// gigabytes, which PortAudio's thread takes seconds to prime without a
// block.
constexpr float most_latency_seconds = 60.0f;

// Over a minute of sound at the usual rates, and at most some 4 million
// divisions in the open, whatever the device buffer: a fraction of a second
// on a slow machine.
constexpr std::uint32_t largest_buffersize = 1u << 22;

// The least latency whose frames, counted at `rate`, are at least `frames`.
float least_latency_for(double frames, double rate) {
    float latency = static_cast<float>(frames / rate);
    while (static_cast<double>(latency) * rate < frames) {
        latency = std::nextafter(latency, INFINITY);
    }
    return latency;
}

void check(PaError result) {
    if (result != paNoError) {
        last_portaudio_error = result;
        throw Error::PortAudio_error();
    }
}

// The device index is used as it comes: if there is no default device, the
// open call says so with its own code.
PaStreamParameters mono_float_side(PaDeviceIndex device, float latency) {
    PaStreamParameters side{};
    side.device = device;
    side.channelCount = mono;
    side.sampleFormat = paFloat32;
    side.suggestedLatency = static_cast<PaTime>(latency);
    side.hostApiSpecificStreamInfo = nullptr;
    return side;
}

} // namespace

float suggested_latency(float requested, std::uint32_t buffersize, std::uint32_t fs) {
    if (fs == 0) {
        // No device runs at 0 Hz; PortAudio refuses the rate before the
        // latency is looked at.
        return requested;
    }
    const double rate = static_cast<double>(fs);
    float latency = std::max(requested, 0.0f);
    const double block = static_cast<double>(buffersize);
    // The buffer is the block plus the larger of the block and the latency;
    // each of its periods needs a frame at least.
    if (buffersize != paFramesPerBufferUnspecified && 2 * block < alsa_periods) {
        const double frames = alsa_periods - block;
        const double lowest_rate = rate * lowest_rate_taken;
        if (static_cast<double>(latency) * lowest_rate < frames) {
            latency = least_latency_for(frames, lowest_rate);
        }
    }
    return std::min(latency, most_latency_seconds);
}

std::uint32_t supported_buffersize(std::uint32_t buffersize) {
    return std::min(buffersize, largest_buffersize);
}

void initialise_audio_library(void (*before_restart)()) {
    initialisation_asked = true;
    check(initialise_portaudio(before_restart));
}

PaError open_audio_stream_or_say_why(const Settings_record& settings, Stream_generation generation,
                                     PaStream** stream) {
    *stream = nullptr;
    const PaStreamParameters output =
        mono_float_side(Pa_GetDefaultOutputDevice(),
                        suggested_latency(settings.olatency, settings.buffersize, settings.fs));
    const PaStreamParameters input =
        mono_float_side(Pa_GetDefaultInputDevice(),
                        suggested_latency(settings.ilatency, settings.buffersize, settings.fs));
    // Through the unsigned type, so rates from 2^31 up stay positive.
    const double sample_rate = static_cast<double>(settings.fs);
    // The user data is only the stream's generation, null for the first:
    // the callback takes what it needs from the process-wide plugin and
    // buffers. Output clipping is off so the plugin's samples reach the
    // device unchanged.
    return Pa_OpenStream(stream, &input, &output, sample_rate, settings.buffersize, paClipOff,
                         audio_callback, user_data_of(generation));
}

PaStream* open_audio_stream(const Settings_record& settings, Stream_generation generation) {
    PaStream* stream = nullptr;
    check(open_audio_stream_or_say_why(settings, generation, &stream));
    return stream;
}

bool default_output_is_a_jack_client() {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(Pa_GetDefaultOutputDevice());
    const PaHostApiInfo* host_api =
        device != nullptr ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
    return host_api != nullptr && host_api->type == paJACK;
}

void start_audio_stream(PaStream* stream) {
    // PortAudio creates its audio thread here, and the thread inherits the
    // scheduling of this one: so it meets its first deadline with real-time
    // priority already. Asked for later, from here, the first blocks would
    // run unprotected, and with a real-time load on the same core this
    // thread might not get to ask for a long time.
    const Realtime_priority_held priority;
    check(Pa_StartStream(stream));
    audio_stream_started = true;
}

void release_audio_library() {
    if (initialisation_asked && !audio_stream_started) {
        Pa_Terminate();
    }
}

void reset_audio_stream_state() {
    last_portaudio_error = paNoError;
    audio_stream_started = false;
    initialisation_asked = false;
}
