// zephra.exe as a Windows user runs it, under the private Wine prefix of
// this build tree: with the arguments as a program would pass them, or as a
// line typed at cmd.exe's prompt, which reaches the program as Windows
// passes it (one command line, split by the C runtime).
#pragma once

#include "child_process.h"

#include <cstdint>
#include <string>
#include <vector>

// Wine's drive Z: is the Linux root.
std::string windows_path(const std::string& unix_path);

// The Linux path of a fixture plugin built as a DLL.
std::string windows_fixture(const std::string& fixture);
// The names of every fixture built as a DLL, sorted.
std::vector<std::string> windows_fixtures();
std::string windows_program(const std::string& name);
// The Linux path of the LADSPA SDK's listplugins.exe or analyseplugin.exe,
// as scripts/build-windows.sh built them for the zip.
std::string ladspa_sdk_tool(const std::string& name);

Environment wine_environment(const Environment& extra = {});

Process_result run_windows(const std::vector<std::string>& arguments,
                           const Environment& extra = {});

// Runs `line` from a batch file in `folder` (a Linux path), the working
// directory of the command.
Process_result run_at_prompt(const std::string& folder, const std::string& line);

// A command line in a console window of its own (console_window.exe, see
// there), pressing Ctrl-C once the window shows `ctrl_c_after` and, when
// given, once the Linux file `go_file` exists.
std::vector<std::string> console_window_command(const std::string& command_line,
                                                const std::string& ctrl_c_after = "",
                                                const std::string& go_file = "");

// What the window showed and how its program ended, from console_window's
// report; `reported` is false for anything else.
struct Console_window {
    bool reported = false;
    std::vector<std::string> lines;
    std::uint32_t exit_code = 0;
    unsigned code_page_before = 0;
    unsigned code_page_after = 0;
};
Console_window console_window(const std::string& report);

// The command line in a window, run to its end.
Console_window run_in_console_window(const std::string& command_line);

// What the program of this build tree prints for the same arguments.
Process_result run_linux(const std::vector<std::string>& arguments);

// The output after the three banner lines, whose first names the Windows
// build's own PortAudio; a banner that is not ZEPHRA's fails the test.
std::string after_windows_banner(const std::string& out);

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to);
