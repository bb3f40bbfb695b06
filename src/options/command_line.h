// Turns the command line into Settings. The parsing core is kept apart from
// the process-level behaviour (printing help and ending the process) so that
// tests and fuzzers can drive it without the process going away under them.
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

// Fills the process-wide Settings; prints help and exits with status 0 when
// help is asked for on a command line that parses.
void parse_command_line(int argc, const char* const argv[]);
