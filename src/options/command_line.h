// Turns the command line into Settings. Neither ends the process: help is an
// outcome, and the entry ends the run, so that tests and fuzzers can drive
// the parser without the process going away under them.
#pragma once

#include "options/settings.h"

#include <iosfwd>

enum class Parse_outcome { run, help };

// Parses argv[1..argc-1] into `settings`. On help, writes the help text and
// the empty line after it to `out` and returns Parse_outcome::help. Every
// parser failure names its kind by one line on `err` and throws
// Error::Parse_param; a missing module throws it with no line of its own.
Parse_outcome parse_options(int argc, const char* const argv[], Settings_record& settings,
                            std::ostream& out, std::ostream& err);

// Fills the process-wide Settings, writing help to standard output and
// parser errors to standard error; the entry ends the run after help.
Parse_outcome parse_command_line(int argc, const char* const argv[]);
