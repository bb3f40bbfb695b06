#include "audio/audio_stream.h"

#include "audio/audio_callback.h"
#include "audio/library_messages.h"
#include "audio/realtime_priority.h"
#include "errors.h"

PaError last_portaudio_error = paNoError;
bool audio_stream_started = false;

namespace {

constexpr int mono = 1;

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

PaStream* open_audio_stream(const Settings_record& settings) {
    // What PortAudio and the libraries under it print from here on is the
    // main thread's to pass on (see library_messages.h).
    hold_library_messages();
    check(Pa_Initialize());
    set_probe_messages_aside();
    const PaStreamParameters output =
        mono_float_side(Pa_GetDefaultOutputDevice(), settings.olatency);
    const PaStreamParameters input = mono_float_side(Pa_GetDefaultInputDevice(), settings.ilatency);
    // Through the unsigned type, so rates from 2^31 up stay positive.
    const double sample_rate = static_cast<double>(settings.fs);
    PaStream* stream = nullptr;
    // No user data: the callback takes what it needs from the process-wide
    // plugin and buffers. Output clipping is off so the plugin's samples
    // reach the device unchanged.
    check(Pa_OpenStream(&stream, &input, &output, sample_rate, settings.buffersize, paClipOff,
                        audio_callback, nullptr));
    return stream;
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
    // The stream works, so the host APIs that were probed and not chosen
    // have nothing to say to the user.
    forget_probe_messages();
}
