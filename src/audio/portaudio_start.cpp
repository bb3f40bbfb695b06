#include "audio/portaudio_start.h"

#if ZEPHRA_PORTAUDIO_HAS_JACK
#include <pa_jack.h>
#endif

#if ZEPHRA_PORTAUDIO_HAS_JACK

namespace {

// The one knob PortAudio has for its JACK host API is the client name. JACK
// refuses a name of 64 characters or more before it registers a client (its
// jack_client_name_size() counts the final null as well, and is 65), while
// PortAudio lets a name through up to that size: the host API then has no
// client and is left out. JACK's complaint quotes the name, so the name says
// what it is for.
constexpr char name_jack_refuses[] =
    "this-name-is-too-long-for-JACK-so-PortAudio-opens-no-JACK-client";
static_assert(sizeof name_jack_refuses - 1 == 64);
constexpr char portaudio_client_name[] = "PortAudio";

bool jack_host_api_up() {
    return Pa_HostApiTypeIdToHostApiIndex(paJACK) >= 0;
}

} // namespace

PaError initialise_portaudio(void (*before_restart)()) {
    // JACK is kept out of the first start, so on a machine with a card
    // PortAudio starts once and never joins the server: every client a
    // process opens and closes again is one more exchange with a server
    // that may be slow to answer.
    if (PaJack_SetClientName(name_jack_refuses) == paNoError) {
        const PaError kept_out = Pa_Initialize();
        if (kept_out != paNoError || (Pa_GetDeviceCount() > 0 && !jack_host_api_up())) {
            return kept_out;
        }
        // No other host API has a device, so JACK's may be the defaults; or
        // this JACK took the name after all: PortAudio as it starts on its
        // own.
        Pa_Terminate();
        before_restart();
        PaJack_SetClientName(portaudio_client_name);
    }
    return Pa_Initialize();
}

#else

PaError initialise_portaudio(void (*)()) {
    return Pa_Initialize();
}

#endif
