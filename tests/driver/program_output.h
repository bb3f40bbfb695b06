// The report of the driver tests' recording fixture, and a call log file for
// the scripted PortAudio and that fixture.
#pragma once

#include "child_process.h"
#include "program_texts.h"
#include "testing/expectations.h"

#include <string>
#include <vector>

// The description report of the audio_recorder fixture, followed by the
// empty line the host writes after it.
std::string recorder_report();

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
