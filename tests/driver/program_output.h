// The report of the driver tests' recording fixture, and a call log file for
// the scripted PortAudio and that fixture.
#pragma once

#include "child_process.h"
#include "program_texts.h"
#include "scratch_dir.h"
#include "testing/expectations.h"

#include <string>
#include <vector>

// The description report of the audio_recorder fixture, followed by the
// empty line the host writes after it.
std::string recorder_report();

// A file for ZEPHRA_CALL_LOG to name, in a scratch directory of its own that
// goes at the end; the scripted PortAudio and the fixtures append to it.
class Call_log {
  public:
    const std::string& path() const { return path_; }
    std::vector<std::string> lines() const;

  private:
    Scratch_dir dir_;
    std::string path_ = dir_.file("calls.log");
};
