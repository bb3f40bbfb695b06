/*
 * Spells out the fixture's report as fixed text and reads a call log back as separate lines.
 */
#include "program_output.h"

#include "text_lines.h"

#include <gtest/gtest.h>

std::string recorder_report() {
    // Each port is followed by a space, so port lines end in one, even the empty O-CTL list.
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

std::vector<std::string> Call_log::lines() const {
    // Nothing is cached: each call reads the file again, so later appends show.
    return lines_without_newlines(file_text(path_));
}
