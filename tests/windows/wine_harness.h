// zephra.exe as a Windows user runs it, under the private Wine prefix of
// this build tree: with the arguments as a program would pass them, or as a
// line typed at cmd.exe's prompt, which reaches the program as Windows
// passes it (one command line, split by the C runtime).
#pragma once

#include "child_process.h"

#include <string>
#include <vector>

// Wine's drive Z: is the Linux root.
std::string windows_path(const std::string& unix_path);

// The Linux path of a fixture plugin built as a DLL.
std::string windows_fixture(const std::string& fixture);
std::string windows_program(const std::string& name);

Environment wine_environment(const Environment& extra = {});

Process_result run_windows(const std::vector<std::string>& arguments,
                           const Environment& extra = {});

// Runs `line` from a batch file in `folder` (a Linux path), the working
// directory of the command.
Process_result run_at_prompt(const std::string& folder, const std::string& line);

// What the program of this build tree prints for the same arguments.
Process_result run_linux(const std::vector<std::string>& arguments);

// The output after the three banner lines, whose first names the Windows
// build's own PortAudio; a banner that is not ZEPHRA's fails the test.
std::string after_windows_banner(const std::string& out);

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);
