// What the soak's phases share: its settings, read from the environment, and
// how it tells what it found.
#pragma once

#include "scratch_dir.h"

#include <cstdint>
#include <string>
#include <vector>

struct Soak_settings {
    // The program to run.
    std::string program;
    // Where the small temporaries go.
    std::string tmpdir;
    // Samples compared in the free-running phase: an hour at 44100 Hz.
    std::uint64_t samples = 158760000;
    // Length of the clocked phase; 0 skips it.
    unsigned clocked_seconds = 600;
    unsigned rss_interval_seconds = 5;
    // Growth from the first to the last minute that still counts as flat.
    long rss_tolerance_kb = 512;
};

// SOAK_SAMPLES, SOAK_CLOCKED_SECONDS, SOAK_RSS_INTERVAL,
// SOAK_RSS_TOLERANCE_KB, SOAK_TMPDIR and ZEPHRA, each with its default.
Soak_settings settings_from_environment();

constexpr unsigned soak_rate = 44100;

// The program's command line in both phases: the SDK's amplifier at gain 2.
std::vector<std::string> amp_at_gain_2();

// "soak: <text>" on standard output, at once.
void say(const std::string& text);

// A phase's checks: each failing one says why.
class Verdict {
  public:
    void fail(const std::string& why);
    bool passed() const { return passed_; }

  private:
    bool passed_ = true;
};

bool free_running(const Soak_settings& settings, const Scratch_dir& scratch);
bool clocked(const Soak_settings& settings, const Scratch_dir& scratch);
