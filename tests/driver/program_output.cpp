#include "program_output.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

const std::string running_notice = "Running... Press <CTL-C> to stop\n";

std::string fixture_path(const std::string& fixture) {
    return std::string(ZEPHRA_FIXTURE_DIR) + "/" + fixture + ".so";
}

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
    return out.substr(std::min(out.size(), maker_end + 2));
}

std::string recorder_report() {
    return "Module      : " + fixture_path("audio_recorder") +
           "\n"
           "UniqueID    : 7700\n"
           "Name        : Audio path fixture\n"
           "Description : audio_recorder\n"
           "Maker       : ZEPHRA tests\n"
           "Copyright   : None\n"
           "I-SND ports : 0-Input \n"
           "O-SND ports : 1-Output \n"
           "I-CTL ports : 2-Gain 3-Pan \n"
           "O-CTL ports : \n"
           "\n";
}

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

std::string settings_echo(const std::string& fs, const std::string& buffersize,
                          const std::string& ilatency, const std::string& olatency) {
    return "Sampling frecuency is " + fs + " Hz\n" + "Using i/o buffer of " + buffersize +
           " samples\n" + "Suggested hw/driver i-latency is " + ilatency + "s (best effort)\n" +
           "Suggested hw/driver o-latency is " + olatency + "s (best effort)\n\n";
}

Call_log::Call_log() {
    char name[] = "/tmp/zephra-calls-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
        close(fd);
    }
    path_ = name;
}

Call_log::~Call_log() {
    unlink(path_.c_str());
}

std::vector<std::string> Call_log::lines() const {
    std::ifstream file(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "] ";
    }
    return text;
}
