#include "host_contenders.h"

std::vector<Contender> contenders() {
    const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
    const std::vector<std::string> alsa_s32 = {"-t", "alsa", "-e", "signed-integer", "-b",     "32",
                                               "-c", "1",    "-r", "44100",          "default"};
    std::vector<std::string> sox = {find_program("sox"), "-q", "--buffer", "512"};
    sox.insert(sox.end(), alsa_s32.begin(), alsa_s32.end());
    sox.insert(sox.end(), alsa_s32.begin(), alsa_s32.end());
    sox.insert(sox.end(), {"ladspa", amp, "amp_mono", "2"});
    return {
        {"zephra", {ZEPHRA_BINARY, "--module", amp, "2"}, Domain::float32, {}},
        {"ceiling", {CEILING_BINARY}, Domain::float32, {}},
        {"amp-floor", {PLUGIN_FLOOR_BINARY}, Domain::float32, {}},
        {"sox", sox, Domain::int32, {}},
        // By unique ID: cmt has another amp_mono.
        {"ecasound",
         {find_program("ecasound"), "-q", "-f:s32_le,1,44100", "-b:512", "-i:alsa,default",
          "-o:alsa,default", "-eli:1048,2"},
         Domain::int32,
         {{"LADSPA_PATH", ZEPHRA_LADSPA_DIR}}},
    };
}
