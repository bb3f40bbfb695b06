/*
 * Runs Windows programs under Wine and gives their output in a form the tests can set beside the
 * Linux program's. Each runner builds a command from the path helpers, adds wine_environment() and
 * a time limit, and hands it to run_process. Output then goes through a parser:
 * after_windows_banner() for plain text, console_window() for the report of a run in a console
 * window. Some failures are recorded here as test expectations, so these functions are to be
 * called from within a running test.
 */
#include "wine_harness.h"

#include "scratch_dir.h"
#include "testing/expectations.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// A Windows program is slower to start under Wine than a Linux one, the
// first after the server starts most of all.
constexpr std::chrono::milliseconds wine_timeout{60000};

} // namespace

// Wine maps drive Z: to the Unix root, so "/tmp/a.dll" becomes "Z:\tmp\a.dll". The path has to be
// absolute: without a leading slash, Windows would resolve it against the current folder of Z:.
std::string windows_path(const std::string& unix_path) {
    return "Z:" + replaced(unix_path, "/", "\\");
}

std::string windows_fixture(const std::string& fixture) {
    return std::string(ZEPHRA_WINDOWS_DIR) + "/fixtures/" + fixture + ".dll";
}

std::vector<std::string> windows_fixtures() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ZEPHRA_WINDOWS_DIR) + "/fixtures")) {
        if (entry.path().extension() == ".dll") {
            names.push_back(entry.path().stem().string());
        }
    }
    // A directory iterator gives no fixed order; sorting keeps runs and their failure output
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string windows_program(const std::string& name) {
    return std::string(ZEPHRA_WINDOWS_DIR) + "/" + name;
}

std::string ladspa_sdk_tool(const std::string& name) {
    return std::string(ZEPHRA_WINDOWS_OUT) + "/ladspa-sdk/bin/" + name;
}

// Wine turns the command line and file names from the Unix side into
// Windows' in the locale's character set; the cases hand it UTF-8, as a
// desktop's terminal does, whatever the locale of the shell that runs them
// (a fresh system's root has none, and there Wine took 日本語 for bytes of
// another set).
Environment wine_environment(const Environment& extra) {
    // The tests compare standard error exactly, so WINEDEBUG silences Wine's own messages there.
    // The override disables mscoree and mshtml, which keeps a new prefix from asking to install
    // Mono and Gecko.
    Environment environment{{"WINEPREFIX", ZEPHRA_WINEPREFIX},
                            {"LC_ALL", "C.UTF-8"},
                            {"WINEDEBUG", "-all"},
                            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                            {"DISPLAY", ""}};
    // Applied last, so an entry in extra replaces a default of the same name.
    for (const auto& [name, value] : extra) {
        environment[name] = value;
    }
    return environment;
}

Process_result run_windows(const std::vector<std::string>& arguments, const Environment& extra) {
    std::vector<std::string> command{windows_program("src/zephra.exe")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Process_options options;
    options.environment = wine_environment(extra);
    options.timeout = wine_timeout;
    return run_process(ZEPHRA_WINE, command, options);
}

// The line goes through a batch file, so cmd.exe reads its quotes and backslashes itself, and the
// usual batch rules hold, such as for percent signs. The scratch folder has to outlive
// run_process, which reads the file from it.
Process_result run_at_prompt(const std::string& folder, const std::string& line) {
    Scratch_dir scratch("", "zephra-windows-prompt");
    const std::string batch = scratch.file("run.bat");
    {
        // The inner scope closes the stream, and so flushes it, before cmd.exe opens the file.
        std::ofstream file(batch, std::ios::binary);
        // "/d" lets cd change the drive too, and "@" keeps cmd.exe from echoing the commands into
        // the output under test.
        file << "@cd /d " << windows_path(folder) << "\r\n@" << line << "\r\n";
    }
    Process_options options;
    options.environment = wine_environment();
    options.timeout = wine_timeout;
    return run_process(ZEPHRA_WINE, {"cmd", "/c", windows_path(batch)}, options);
}

std::vector<std::string> console_window_command(const std::string& command_line,
                                                const std::string& ctrl_c_after,
                                                const std::string& go_file) {
    std::vector<std::string> command{windows_program("windows-programs/console_window.exe"),
                                     command_line};
    // The arguments are positional, so go_file is passed only when ctrl_c_after is there before
    // it.
    if (!ctrl_c_after.empty()) {
        command.push_back(ctrl_c_after);
        if (!go_file.empty()) {
            command.push_back(windows_path(go_file));
        }
    }
    return command;
}

Console_window console_window(const std::string& report) {
    Console_window window;
    window.lines = lines_without_newlines(report);
    if (window.lines.empty()) {
        return window;
    }
    unsigned long code = 0;
    char end = 0;
    // The last line must hold exactly three values: "exit 0x1 code page 437 437" gives 3, while
    // any character after them fills end, gives 4 and leaves reported false.
    window.reported =
        std::sscanf(window.lines.back().c_str(), "exit 0x%lx code page %u %u%c", &code,
                    &window.code_page_before, &window.code_page_after, &end) == 3;
    window.exit_code = static_cast<std::uint32_t>(code);
    // The status line is not part of what the window showed.
    window.lines.pop_back();
    return window;
}

Console_window run_in_console_window(const std::string& command_line) {
    Process_options options;
    options.environment = wine_environment();
    options.timeout = wine_timeout;
    const Process_result run =
        run_process(ZEPHRA_WINE, console_window_command(command_line), options);
    // This is the status of console_window.exe itself; the status of the program it ran is in the
    // report, as exit_code.
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const Console_window window = console_window(run.out);
    EXPECT_TRUE(window.reported) << run.out << run.err;
    return window;
}

Process_result run_linux(const std::vector<std::string>& arguments) {
    return run_process(ZEPHRA_BINARY, arguments);
}

std::string after_windows_banner(const std::string& out) {
    const std::string head = "This is ZEPHRA 0.1 using ";
    const std::size_t end = out.find('\n');
    // head has no newline, so once it matches, end lies at or beyond its length and the
    // subtraction below cannot wrap round.
    if (out.compare(0, head.size(), head) != 0 || end == std::string::npos) {
        ADD_FAILURE() << "no banner in:\n" << out;
        return out;
    }
    const std::string version_text = out.substr(head.size(), end - head.size());
    EXPECT_EQ(version_text.rfind("PortAudio V19", 0), 0u) << version_text;
    return after_banner(out, version_text);
}

// The search resumes behind the inserted text, so a replacement may contain what it replaces: in
// "a\nb" the newline at 1 becomes "\r\n" and the search goes on at 3. from must not be empty,
// since an empty string is found everywhere and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}
