// The texts the program writes, as the driver tests compare them, and a
// call log file for the scripted PortAudio and the recording fixture.
#pragma once

#include "process.h"

#include <string>
#include <vector>

std::string fixture_path(const std::string& fixture);

// Checks the three banner lines at the head of `out` (the first with the
// given version text, then the maker's line, then an empty line) and returns
// what follows them.
std::string after_banner(const std::string& out, const std::string& version_text);

// The description report of the audio_recorder fixture and of ladspa-sdk's
// amp.so, each followed by the empty line the host writes after it.
std::string recorder_report();
std::string amp_report();

std::string settings_echo(const std::string& fs, const std::string& buffersize,
                          const std::string& ilatency, const std::string& olatency);

extern const std::string running_notice;

// A fresh file that ZEPHRA_CALL_LOG names; removed again at the end.
class Call_log {
  public:
    Call_log();
    ~Call_log();
    Call_log(const Call_log&) = delete;
    Call_log& operator=(const Call_log&) = delete;
    const std::string& path() const { return path_; }
    std::vector<std::string> lines() const;

  private:
    std::string path_;
};

std::string describe(const std::vector<std::string>& arguments);
