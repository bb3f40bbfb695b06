#include "audio/portaudio_start.h"

#if ZEPHRA_PORTAUDIO_HAS_JACK
#include <pa_jack.h>
#endif

#if ZEPHRA_PORTAUDIO_HAS_JACK

namespace {

// The one knob PortAudio has for its JACK host API is the client name. JACK
// refuses a name of 64 characters or more before it asks any server (its
// jack_client_name_size() counts the final null as well, and is 65), while
// PortAudio lets a name through up to that size: the host API then finds no
// server and is left out. JACK's complaint quotes the name, so the name says
// what it is for.
constexpr char name_jack_refuses[] =
    "this-name-is-too-long-for-JACK-so-PortAudio-opens-no-JACK-client";
static_assert(sizeof name_jack_refuses - 1 == 64);
constexpr char portaudio_client_name[] = "PortAudio";

} // namespace

PaError initialise_portaudio() {
    // A JACK library that takes no name of that length: PortAudio as it is.
    if (PaJack_SetClientName(name_jack_refuses) != paNoError) {
        return Pa_Initialize();
    }
    const PaError kept_out = Pa_Initialize();
    if (kept_out != paNoError) {
        return kept_out;
    }
    // A JACK that took the name after all has a client up under it, and a
    // name of its own is the least that client deserves.
    const bool jack_came_up = Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
    if (Pa_GetDeviceCount() > 0 && !jack_came_up) {
        return paNoError;
    }
    Pa_Terminate();
    PaJack_SetClientName(portaudio_client_name);
    return Pa_Initialize();
}

#else

PaError initialise_portaudio() {
    return Pa_Initialize();
}

#endif
