/*
 * Builds the command line of each program under comparison, all set to a gain of 2 so that one
 * check of the played stream fits them all. Two lists draw on the same builders, and the order
 * within a list is the order of the turns in each round.
 */
#include "host_contenders.h"

namespace {

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";

Contender zephra(const std::string& binary) {
    return {"zephra", {binary, "--module", amp, "2"}, Domain::float32, {}};
}

// Both ways through ALSA's "default" device, in the samples of `domain`.
Contender sox(Domain domain) {
    // Must agree with the domain returned below; the width is 32 bits either way.
    const char* encoding = domain == Domain::float32 ? "floating-point" : "signed-integer";
    const std::vector<std::string> device = {"-t", "alsa", "-e", encoding, "-b",     "32",
                                             "-c", "1",    "-r", "44100",  "default"};
    std::vector<std::string> command = {find_program("sox"), "-q", "--buffer", "512"};
    // sox applies format options to the file that follows, so the device goes in twice: first as
    // input, then as output.
    command.insert(command.end(), device.begin(), device.end());
    command.insert(command.end(), device.begin(), device.end());
    command.insert(command.end(), {"ladspa", amp, "amp_mono", "2"});
    return {"sox", command, domain, {}};
}

// By unique ID: cmt has another amp_mono.
Contender ecasound() {
    return {"ecasound",
            {find_program("ecasound"), "-q", "-f:s32_le,1,44100", "-b:512", "-i:alsa,default",
             "-o:alsa,default", "-eli:1048,2"},
            Domain::int32,
            {{"LADSPA_PATH", ZEPHRA_LADSPA_DIR}}};
}

} // namespace

std::vector<Contender> contenders(const std::string& zephra_binary) {
    return {
        zephra(zephra_binary),
        {"ceiling", {CEILING_BINARY}, Domain::float32, {}},
        {"amp-floor", {PLUGIN_FLOOR_BINARY}, Domain::float32, {}},
        sox(Domain::int32),
        ecasound(),
    };
}

// Here sox runs in floats, while ecasound keeps its 32-bit integers.
std::vector<Contender> server_contenders(const std::string& zephra_binary) {
    return {zephra(zephra_binary), sox(Domain::float32), ecasound()};
}
