/* A bare PortAudio program: the default input times a gain, to the default
 * output, mono float32 as ZEPHRA opens them. Under Wine it shows what the
 * audio path does to sound with no plugin host in it, so ZEPHRA's output is
 * measured against this program's on the same path.
 *
 *   portaudio_gain GAIN FS FRAMES [HOST_API]   runs until it is ended
 *   portaudio_gain --describe                  the host APIs and their devices
 *
 * HOST_API is the name PortAudio gives it ("MME", "Windows DirectSound",
 * "Windows WASAPI"); without it, PortAudio's default devices. */
#include <portaudio.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static float gain;

static int callback(const void* input, void* output, unsigned long frames,
                    const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags, void* data) {
    (void)time;
    (void)flags;
    (void)data;
    const float* in = input;
    float* out = output;
    for (unsigned long i = 0; i < frames; ++i) {
        out[i] = gain * in[i];
    }
    return paContinue;
}

static int fail(const char* call, PaError error) {
    printf("%s: %s\n", call, Pa_GetErrorText(error));
    return 1;
}

static void describe_device(const char* side, PaDeviceIndex index) {
    const PaDeviceInfo* device = index == paNoDevice ? NULL : Pa_GetDeviceInfo(index);
    if (device == NULL) {
        printf("  %s: none\n", side);
        return;
    }
    printf("  %s: %s, %d channels, %g Hz, latency %g s\n", side, device->name,
           strcmp(side, "input") == 0 ? device->maxInputChannels : device->maxOutputChannels,
           device->defaultSampleRate,
           strcmp(side, "input") == 0 ? device->defaultLowInputLatency
                                      : device->defaultLowOutputLatency);
}

static int describe(void) {
    printf("default host API: %s\n", Pa_GetHostApiInfo(Pa_GetDefaultHostApi())->name);
    for (PaHostApiIndex api = 0; api < Pa_GetHostApiCount(); ++api) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
        printf("%s: %d devices\n", info->name, info->deviceCount);
        describe_device("input", info->defaultInputDevice);
        describe_device("output", info->defaultOutputDevice);
    }
    return 0;
}

static PaStreamParameters side(PaDeviceIndex device) {
    PaStreamParameters parameters;
    memset(&parameters, 0, sizeof parameters);
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = 0.1;
    return parameters;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IONBF, 0);
    PaError error = Pa_Initialize();
    if (error != paNoError) {
        return fail("Pa_Initialize", error);
    }
    if (argc == 2 && strcmp(argv[1], "--describe") == 0) {
        return describe();
    }
    if (argc != 4 && argc != 5) {
        printf("usage: portaudio_gain GAIN FS FRAMES [HOST_API] | --describe\n");
        return 2;
    }
    gain = (float)atof(argv[1]);
    PaDeviceIndex input = Pa_GetDefaultInputDevice();
    PaDeviceIndex output = Pa_GetDefaultOutputDevice();
    for (PaHostApiIndex api = 0; argc == 5 && api < Pa_GetHostApiCount(); ++api) {
        const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
        if (strcmp(info->name, argv[4]) == 0) {
            input = info->defaultInputDevice;
            output = info->defaultOutputDevice;
        }
    }
    const PaStreamParameters in = side(input);
    const PaStreamParameters out = side(output);
    PaStream* stream = NULL;
    error = Pa_OpenStream(&stream, &in, &out, atof(argv[2]), (unsigned long)atol(argv[3]),
                          paClipOff, callback, NULL);
    if (error != paNoError) {
        return fail("Pa_OpenStream", error);
    }
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        return fail("Pa_StartStream", error);
    }
    printf("running\n");
    for (;;) {
        Pa_Sleep(1000);
    }
}
