// The command-line parser run on a line of words the way the entry runs it,
// with what it printed and stored kept apart for a comparison.
#pragma once

#include "options/command_line.h"
#include "options/settings.h"

#include <string>
#include <vector>

struct Parsed_line {
    Parse_outcome outcome = Parse_outcome::run;
    // Whether the parser refused the line with Error::Parse_param; any other
    // exception goes on to the caller.
    bool refused = false;
    std::string out;
    std::string err;
    Settings_record settings;
};

// `arguments` after the program's name.
Parsed_line parse_line(const std::vector<std::string>& arguments);
