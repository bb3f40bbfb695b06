// Long runs of the whole program on the virtual sound card, for the faults
// that only time shows: a lost or repeated block, memory that creeps, a
// status line after minutes of clean running. Not part of CI; run through
// scripts/soak.sh.
//
// Free-running: an hour of sound (SOAK_SAMPLES) through amp.so at gain 2 on
// the card without a clock. The input is generated on the fly into a FIFO
// and the played samples are read from another, so nothing of that size is
// ever stored: after the device's leading zero samples, every played sample
// must be exactly twice its input sample, bit for bit, with none lost or
// repeated.
//
// Clocked: SOAK_CLOCKED_SECONDS on a private JACK dummy server at 44100 Hz.
// No status line may appear, the card must play at the clock's pace, and the
// resident memory sampled every SOAK_RSS_INTERVAL seconds must be as flat in
// the last minute as in the first.
//
// Exit status: 0 when both passed, 1 when a check failed, 2 when the soak
// could not start.
#include "soak.h"

#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace {

const std::string amp = ZEPHRA_LADSPA_DIR "/amp.so";
constexpr unsigned long long least_free_bytes = 64ull << 20;

template <typename Number> Number from_environment(const char* name, Number fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    std::istringstream in(text);
    Number value = fallback;
    in >> value;
    return value;
}

std::string text_from_environment(const char* name, const std::string& fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? text : fallback;
}

bool enough_room(const std::string& directory) {
    struct statvfs space = {};
    return statvfs(directory.c_str(), &space) == 0 &&
           static_cast<unsigned long long>(space.f_bavail) * space.f_frsize >= least_free_bytes;
}

} // namespace

Soak_settings settings_from_environment() {
    Soak_settings settings;
    settings.program = text_from_environment("ZEPHRA", ZEPHRA_BINARY);
    settings.tmpdir = text_from_environment("SOAK_TMPDIR", "/tmp");
    settings.samples = from_environment("SOAK_SAMPLES", settings.samples);
    settings.clocked_seconds = from_environment("SOAK_CLOCKED_SECONDS", settings.clocked_seconds);
    settings.rss_interval_seconds =
        std::max(1u, from_environment("SOAK_RSS_INTERVAL", settings.rss_interval_seconds));
    settings.rss_tolerance_kb =
        from_environment("SOAK_RSS_TOLERANCE_KB", settings.rss_tolerance_kb);
    return settings;
}

std::vector<std::string> amp_at_gain_2() {
    return {"--fs", std::to_string(soak_rate), "--module", amp, "2"};
}

void say(const std::string& text) {
    std::cout << "soak: " << text << std::endl;
}

void Verdict::fail(const std::string& why) {
    say("FAILED: " + why);
    passed_ = false;
}

int main() {
    // A reader of the input FIFO that goes away must end a write, not the
    // soak.
    signal(SIGPIPE, SIG_IGN);
    const Soak_settings settings = settings_from_environment();
    if (access(amp.c_str(), R_OK) != 0) {
        say("missing " + amp + " (package ladspa-sdk)");
        return 2;
    }
    if (access(settings.program.c_str(), X_OK) != 0) {
        say("cannot run " + settings.program);
        return 2;
    }
    if (!enough_room(settings.tmpdir)) {
        say("less than 64 MB free under " + settings.tmpdir);
        return 2;
    }
    const Scratch_dir scratch(settings.tmpdir, "zephra-soak");
    bool passed = free_running(settings, scratch);
    if (settings.clocked_seconds > 0) {
        passed = clocked(settings, scratch) && passed;
    }
    if (passed) {
        say("passed");
    }
    return passed ? 0 : 1;
}
