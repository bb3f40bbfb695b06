/*
 * Builds the texts that ZEPHRA's output is compared with, character by character, so spaces and
 * empty lines count. Fixed texts are constants, and those that depend on settings or a module are
 * put together by functions. The banner is checked and stripped by after_banner, which leaves the
 * rest for a caller to compare.
 */
#include "program_texts.h"

#include <gtest/gtest.h>
#include <portaudio.h>

#include <algorithm>

const std::string help_text = "Allowed options:\n"
                              "  --help                  produce this help message\n"
                              "  --fs arg (=44100)       Sampling frecuency\n"
                              "  --buffersize arg (=512) Buffer size in samples\n"
                              "  --ilatency arg (=0.1)   Suggested input latency\n"
                              "  --olatency arg (=0.1)   Suggested output latency\n"
                              "  --module arg            Module filename, this option is "
                              "mandatory\n"
                              "  --parameters arg        Module parameters\n"
                              "\n";

const std::string syntax_error = "Sytax error. Type --help for help\n";

const std::string running_notice = "Running... Press <CTL-C> to stop\n";

std::string fixture_path(const std::string& fixture) {
    return std::string(ZEPHRA_FIXTURE_DIR) + "/" + fixture + ".so";
}

// The brackets keep empty words and inner spaces visible: --fs followed by an empty word gives
// "[--fs] [] ".
std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "] ";
    }
    return text;
}

// Mismatches are recorded as non-fatal failures, so the caller carries on with whatever is
// returned, an empty string if the maker's line has no end.
std::string after_banner(const std::string& out, const std::string& version_text) {
    const std::string first = "This is ZEPHRA 0.1 using " + version_text + "\n";
    EXPECT_EQ(first, out.substr(0, first.size()));
    const std::size_t maker_end = out.find('\n', first.size());
    if (maker_end == std::string::npos) {
        ADD_FAILURE() << "no maker's line in: " << out;
        return "";
    }
    EXPECT_LT(first.size(), maker_end) << "the maker's line is empty";
    EXPECT_EQ("\n", out.substr(maker_end + 1, 1)) << "no empty line after the banner";
    // Skips the newline of the maker's line and that of the empty line. If the output stops right
    // after the maker's line, maker_end + 2 is past its size and substr would throw without the
    // min.
    return out.substr(std::min(out.size(), maker_end + 2));
}

std::string after_banner(const std::string& out) {
    return after_banner(out, Pa_GetVersionText());
}

// Each port is followed by a space, so the port lines end in one, even the last with no ports.
std::string amp_report() {
    return "Module      : " ZEPHRA_LADSPA_DIR "/amp.so\n"
           "UniqueID    : 1048\n"
           "Name        : Mono Amplifier\n"
           "Description : amp_mono\n"
           "Maker       : Richard Furse (LADSPA example plugins)\n"
           "Copyright   : None\n"
           "I-SND ports : 1-Input \n"
           "O-SND ports : 2-Output \n"
           "I-CTL ports : 0-Gain \n"
           "O-CTL ports : \n"
           "\n";
}

// The numbers come as text because they must appear just as printed: "0.1" gives "0.1s".
std::string settings_echo(const std::string& fs, const std::string& buffersize,
                          const std::string& ilatency, const std::string& olatency) {
    return "Sampling frecuency is " + fs + " Hz\n" + "Using i/o buffer of " + buffersize +
           " samples\n" + "Suggested hw/driver i-latency is " + ilatency + "s (best effort)\n" +
           "Suggested hw/driver o-latency is " + olatency + "s (best effort)\n\n";
}

std::string wrong_count(const std::string& module, int needed) {
    return "Error: Wrong number of input control parameters. The module " + module +
           " needs exactly " + std::to_string(needed) +
           " parameter/s to run. See the I-CTL ports\n";
}
