// The texts ZEPHRA writes, as the tests that run it compare them, and where
// the plugins they run it on are.
#pragma once

#include <string>
#include <vector>

std::string fixture_path(const std::string& fixture);

// One line naming a command line's words, for a failing case's trace.
std::string describe(const std::vector<std::string>& arguments);

extern const std::string help_text;
extern const std::string syntax_error;
extern const std::string running_notice;

// Checks the three banner lines at the head of `out` (the first naming
// `version_text`, then the maker's line, then an empty line) and returns what
// follows them. Without a version text, the real PortAudio's.
std::string after_banner(const std::string& out, const std::string& version_text);
std::string after_banner(const std::string& out);

// The description report of ladspa-sdk's amp.so, with the empty line the
// host writes after it.
std::string amp_report();

std::string settings_echo(const std::string& fs, const std::string& buffersize,
                          const std::string& ilatency, const std::string& olatency);

std::string wrong_count(const std::string& module, int needed);
