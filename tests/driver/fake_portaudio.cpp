// A stand-in for the PortAudio functions the host calls, linked into the
// whole program in place of the real library, so that a test can drive it
// into audio failures that no real device produces on demand. It is
// scripted per run through the environment:
//
//   ZEPHRA_CALL_LOG  every call is appended to this file, one line each,
//                    with its arguments (the fixture plugins append to the
//                    same file, so the order of the two shows)
//   FAKEPA_FAIL      "<function> <code>": that function returns the code
//   FAKEPA_SLEEPS    how many calls of Pa_Sleep return (default 0)
//   FAKEPA_BLOCKS    when set, Pa_StartStream starts an audio thread that
//                    calls the callback this many times, a block every 10
//                    ms, and then ends, as a host API thread that died; 0
//                    starts none, as a stream that never delivers a block.
//                    Pa_Sleep then really sleeps, and logs nothing, so the
//                    device watch runs in real time. Each stream started
//                    gets such a thread.
//   FAKEPA_PAUSE     "<blocks> <ms>": after that many blocks the audio
//                    thread sleeps that long, as on a server that holds its
//                    clients for a while, and goes on
//   FAKEPA_XRUN_AT   the block of that number (from 1) is told an input
//                    overflow
//   FAKEPA_OPENS     when set, only this many calls of Pa_OpenStream
//                    succeed; the later ones fail with paDeviceUnavailable,
//                    as on a device that never comes back
//   FAKEPA_HOLD_OPEN each call of Pa_OpenStream but the first answers only
//                    after this many milliseconds, as a server that holds a
//                    new stream
//   FAKEPA_JACK      when set, the default devices are PortAudio's JACK
//                    client.
//
// How PortAudio is started (whether its JACK host API is kept out, and so
// the name, the device count and the host APIs it is asked for) is the real
// library's business and is not logged: the fake has devices and no JACK, so
// it is started once.
//
// Pa_Sleep is where a successful run waits while the stream runs; the first
// call that does not return is the end of the run, marked by the exit status
// 99 so a test can tell it was reached, a moment after, so that the writer
// threads have put out what they were handed. The stream reads as active
// unless scripted otherwise.
#include "audio/audio_callback.h"

#include <portaudio.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr int idle_loop_reached = 99;
constexpr PaDeviceIndex default_input_device = 7;
constexpr PaDeviceIndex default_output_device = 3;

// The handle the fake hands out, so that the start can tell it got it back.
int opened_stream;
unsigned long opened_frames = 0;
void* opened_user_data = nullptr;

const char* scripted_blocks() {
    return std::getenv("FAKEPA_BLOCKS");
}

long number_from(const char* variable, long unset) {
    const char* text = std::getenv(variable);
    return text != nullptr ? std::strtol(text, nullptr, 10) : unset;
}

void* run_audio_thread(void* blocks) {
    void* const user_data = opened_user_data;
    static float input[8192];
    static float output[8192];
    const unsigned long frames = opened_frames > 0 && opened_frames <= 8192 ? opened_frames : 512;
    long pause_after = -1;
    long pause_ms = 0;
    if (const char* pause = std::getenv("FAKEPA_PAUSE")) {
        std::sscanf(pause, "%ld %ld", &pause_after, &pause_ms);
    }
    const long xrun_at = number_from("FAKEPA_XRUN_AT", -1);
    const long count = reinterpret_cast<long>(blocks);
    for (long block = 1; block <= count; ++block) {
        const PaStreamCallbackTimeInfo time{};
        const PaStreamCallbackFlags flags = block == xrun_at ? paInputOverflow : 0;
        if (audio_callback(input, output, frames, &time, flags, user_data) != paContinue) {
            break;
        }
        usleep(block == pause_after ? static_cast<useconds_t>(pause_ms) * 1000 : 10000);
    }
    return nullptr;
}

void log_call(const std::string& line) {
    const char* path = std::getenv("ZEPHRA_CALL_LOG");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        // A short log makes the test that reads it fail.
    }
    close(fd);
}

PaError scripted_result(const char* function, PaError unscripted = paNoError) {
    const char* script = std::getenv("FAKEPA_FAIL");
    if (script == nullptr) {
        return unscripted;
    }
    char failing[64] = "";
    int code = 0;
    if (std::sscanf(script, "%63s %d", failing, &code) != 2 ||
        std::strcmp(failing, function) != 0) {
        return unscripted;
    }
    return code;
}

long sleeps_left() {
    const char* sleeps = std::getenv("FAKEPA_SLEEPS");
    static long left = sleeps != nullptr ? std::strtol(sleeps, nullptr, 10) : 0;
    return left--;
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

// Latencies with every digit a double has, so that a float widened on the
// way shows as such.
std::string describe(const PaStreamParameters* side) {
    if (side == nullptr) {
        return "null";
    }
    return format("(device %d, channels %d, format %#lx, latency %.17g, host info %s)",
                  side->device, side->channelCount, static_cast<unsigned long>(side->sampleFormat),
                  side->suggestedLatency,
                  side->hostApiSpecificStreamInfo == nullptr ? "null" : "set");
}

} // namespace

PaError Pa_Initialize(void) {
    log_call("Pa_Initialize");
    return scripted_result("Pa_Initialize");
}

PaError Pa_Terminate(void) {
    log_call("Pa_Terminate");
    return scripted_result("Pa_Terminate");
}

extern "C" PaError PaJack_SetClientName(const char*) {
    return paNoError;
}

PaDeviceIndex Pa_GetDeviceCount(void) {
    return std::max(default_input_device, default_output_device) + 1;
}

PaHostApiIndex Pa_HostApiTypeIdToHostApiIndex(PaHostApiTypeId) {
    return paHostApiNotFound;
}

PaHostApiIndex Pa_GetDefaultHostApi(void) {
    return 0;
}

const char* Pa_GetVersionText(void) {
    log_call("Pa_GetVersionText");
    return "FakePA V19 (scripted)";
}

const char* Pa_GetErrorText(PaError errorCode) {
    static char text[64];
    log_call(format("Pa_GetErrorText %d", errorCode));
    std::snprintf(text, sizeof text, "Fake error text for %d", errorCode);
    return text;
}

PaDeviceIndex Pa_GetDefaultInputDevice(void) {
    log_call("Pa_GetDefaultInputDevice");
    return default_input_device;
}

PaDeviceIndex Pa_GetDefaultOutputDevice(void) {
    log_call("Pa_GetDefaultOutputDevice");
    return default_output_device;
}

PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* inputParameters,
                      const PaStreamParameters* outputParameters, double sampleRate,
                      unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                      PaStreamCallback* streamCallback, void* userData) {
    log_call("Pa_OpenStream input " + describe(inputParameters) + " output " +
             describe(outputParameters) +
             format(" rate %.17g frames %lu flags %#lx callback %s user %s", sampleRate,
                    framesPerBuffer, static_cast<unsigned long>(streamFlags),
                    streamCallback == &audio_callback ? "audio_callback" : "other",
                    userData == nullptr ? "null" : "set"));
    static long opens_left = number_from("FAKEPA_OPENS", -1);
    static bool first_open = true;
    if (!std::exchange(first_open, false)) {
        usleep(static_cast<useconds_t>(number_from("FAKEPA_HOLD_OPEN", 0)) * 1000);
    }
    PaError result = scripted_result("Pa_OpenStream");
    if (result == paNoError && opens_left == 0) {
        result = paDeviceUnavailable;
    } else if (result == paNoError && opens_left > 0) {
        --opens_left;
    }
    if (result == paNoError) {
        *stream = &opened_stream;
        opened_frames = framesPerBuffer;
        opened_user_data = userData;
    }
    return result;
}

PaError Pa_AbortStream(PaStream* stream) {
    log_call(std::string("Pa_AbortStream ") + (stream == &opened_stream ? "opened" : "other"));
    return scripted_result("Pa_AbortStream");
}

PaError Pa_CloseStream(PaStream* stream) {
    log_call(std::string("Pa_CloseStream ") + (stream == &opened_stream ? "opened" : "other"));
    return scripted_result("Pa_CloseStream");
}

const PaDeviceInfo* Pa_GetDeviceInfo(PaDeviceIndex) {
    static PaDeviceInfo device{};
    return &device;
}

const PaHostApiInfo* Pa_GetHostApiInfo(PaHostApiIndex) {
    static PaHostApiInfo host_api{};
    host_api.type = std::getenv("FAKEPA_JACK") != nullptr ? paJACK : paALSA;
    return &host_api;
}

PaError Pa_StartStream(PaStream* stream) {
    log_call(std::string("Pa_StartStream ") + (stream == &opened_stream ? "opened" : "other"));
    const PaError result = scripted_result("Pa_StartStream");
    const long blocks =
        scripted_blocks() != nullptr ? std::strtol(scripted_blocks(), nullptr, 10) : 0;
    if (result == paNoError && blocks > 0) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, run_audio_thread, reinterpret_cast<void*>(blocks)) ==
            0) {
            pthread_detach(thread);
        }
    }
    return result;
}

void Pa_Sleep(long msec) {
    if (scripted_blocks() != nullptr) {
        usleep(static_cast<useconds_t>(msec) * 1000);
        return;
    }
    log_call(format("Pa_Sleep %ld", msec));
    if (sleeps_left() <= 0) {
        usleep(200000);
        _exit(idle_loop_reached);
    }
}

PaError Pa_IsStreamActive(PaStream* stream) {
    log_call(std::string("Pa_IsStreamActive ") + (stream == &opened_stream ? "opened" : "other"));
    return scripted_result("Pa_IsStreamActive", 1);
}
