// zephra.exe under Wine against the Linux program of the same tree: the same
// texts and statuses for the same input, the loader's Windows rules, and the
// command line as Windows passes it.
#include "program_texts.h"
#include "scratch_dir.h"
#include "testing/expectations.h"
#include "wine_harness.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// More values than any fixture has input controls, so every run ends after
// the report with the message that counts them.
const std::vector<std::string> too_many_values{"1", "2", "3", "4", "5", "6", "7", "8", "9"};

std::vector<std::string> with_module(const std::string& module) {
    std::vector<std::string> arguments{"--module", module};
    arguments.insert(arguments.end(), too_many_values.begin(), too_many_values.end());
    return arguments;
}

// Windows and Linux alike: the same output after the banner, the same error
// text with the module's name as each was given it, the same status, and
// never a crash.
void expect_same_as_linux(const Process_result& windows, const Process_result& linux,
                          const std::string& windows_module = "",
                          const std::string& linux_module = "") {
    ASSERT_FALSE(windows.timed_out);
    EXPECT_EQ(windows.signal, 0);
    EXPECT_EQ(windows.exit_status, linux.exit_status) << windows.err;
    const auto as_on_windows = [&](const std::string& text) {
        return linux_module.empty() ? text : replaced(text, linux_module, windows_module);
    };
    EXPECT_EQ(after_windows_banner(windows.out), as_on_windows(after_banner(linux.out)));
    EXPECT_EQ(windows.err, as_on_windows(linux.err));
}

TEST(WindowsReport, EveryFixtureDllIsDescribedAsItsLinuxLibrary) {
    const std::vector<std::string> fixtures = windows_fixtures();
    ASSERT_GE(fixtures.size(), 20u);
    for (const std::string& fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const std::string windows_module = windows_path(windows_fixture(fixture));
        const Process_result windows = run_windows(with_module(windows_module));
        const Process_result linux = run_linux(with_module(fixture_path(fixture)));
        expect_same_as_linux(windows, linux, windows_module, fixture_path(fixture));
        EXPECT_EQ(windows.exit_status, 1);
    }
}

TEST(WindowsLoader, RefusesWhatCannotBeLoadedWithTheLinuxTexts) {
    struct Case {
        std::string fixture;
        std::string error;
    };
    const std::string missing = windows_path(std::string(ZEPHRA_WINDOWS_DIR) + "/nowhere.dll");
    const std::vector<Case> cases{
        {"", "Error: Unable to load " + missing + "\n"},
        {"plugin_no_descriptor_symbol", ""},
        {"plugin_null_descriptor", ""},
        {"audio_not_a_plugin", ""},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.fixture.empty() ? "missing file" : one.fixture);
        const std::string module =
            one.fixture.empty() ? missing : windows_path(windows_fixture(one.fixture));
        const Process_result windows = run_windows({"--module", module});
        EXPECT_EQ(windows.exit_status, 1);
        EXPECT_EQ(after_windows_banner(windows.out), "");
        EXPECT_TRUE(ends_with(
            windows.err, one.error.empty() ? "Error: Unable to load " + module + "\n" : one.error));
        if (!one.fixture.empty()) {
            expect_same_as_linux(windows, run_linux({"--module", fixture_path(one.fixture)}),
                                 module, fixture_path(one.fixture));
        }
    }
}

// Where LoadLibraryA looks for a name without a folder: the program's own
// folder, then the working directory; and it adds ".dll" to a name without
// an extension. The file name in the texts stays as it was given.
TEST(WindowsLoader, NamesWithoutAFolderFollowTheWindowsSearch) {
    const std::string fixture = "plugin_controls_1_3";
    const std::string fixture_dir = std::string(ZEPHRA_WINDOWS_DIR) + "/fixtures";
    const std::string program = windows_path(windows_program("src/zephra.exe"));
    const std::string values = " 1 2 3 4 5 6 7 8 9";
    const std::string report = after_banner(run_linux(with_module(fixture_path(fixture))).out);

    Scratch_dir beside("", "zephra-windows-beside");
    std::filesystem::copy_file(windows_program("src/zephra.exe"), beside.file("zephra.exe"));
    std::filesystem::copy_file(windows_fixture(fixture), beside.file(fixture + ".dll"));
    Scratch_dir elsewhere("", "zephra-windows-elsewhere");

    struct Case {
        std::string folder;
        std::string line;
        std::string module;
        bool loads;
    };
    const std::vector<Case> cases{
        {fixture_dir, program + " --module " + fixture + ".dll" + values, fixture + ".dll", true},
        {fixture_dir, program + " --module " + fixture + values, fixture, true},
        {elsewhere.path(),
         windows_path(beside.file("zephra.exe")) + " --module " + fixture + ".dll" + values,
         fixture + ".dll", true},
        {elsewhere.path(), program + " --module " + fixture + ".dll" + values, fixture + ".dll",
         false},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.line + " in " + one.folder);
        const Process_result windows = run_at_prompt(one.folder, one.line);
        EXPECT_EQ(windows.exit_status, 1);
        if (one.loads) {
            EXPECT_EQ(after_windows_banner(windows.out),
                      replaced(report, fixture_path(fixture), one.module));
            EXPECT_EQ(windows.err, wrong_count(one.module, 2));
        } else {
            EXPECT_EQ(after_windows_banner(windows.out), "");
            EXPECT_EQ(windows.err, "Error: Unable to load " + one.module + "\n");
        }
    }
}

// Folders named outside any one ANSI code page, as user profiles and music
// folders are, on drive C: as a user has them: the plugin loads, and the
// texts name it as it was typed, to a pipe and in a console window alike.
// The window's code page is the console's own again once the program ends.
TEST(WindowsLoader, FoldersNamedInAnyScriptLoadAndShowAsTyped) {
    const std::string fixture = "plugin_controls_1_3";
    const std::string report = after_banner(run_linux(with_module(fixture_path(fixture))).out);
    const std::string program = windows_path(windows_program("src/zephra.exe"));
    for (const std::string folder : {"日本語", "Łódź"}) {
        SCOPED_TRACE(folder);
        const std::filesystem::path plugins =
            std::filesystem::path(ZEPHRA_WINEPREFIX) / "drive_c" / "Plugins" / folder;
        std::filesystem::remove_all(plugins);
        std::filesystem::create_directories(plugins);
        std::filesystem::copy_file(windows_fixture(fixture), plugins / "amp.dll");
        const std::string module = "C:\\Plugins\\" + folder + "\\amp.dll";

        const Process_result piped = run_windows(with_module(module));
        EXPECT_EQ(piped.exit_status, 1);
        EXPECT_EQ(after_windows_banner(piped.out), replaced(report, fixture_path(fixture), module));
        EXPECT_EQ(piped.err, wrong_count(module, 2));

        std::string line = program;
        for (const std::string& argument : with_module(module)) {
            line += " " + argument;
        }
        const Console_window window = run_in_console_window(line);
        EXPECT_EQ(window.exit_code, 1u);
        const auto shows = [&](const std::string& text) {
            return std::find(window.lines.begin(), window.lines.end(), text) != window.lines.end();
        };
        EXPECT_TRUE(shows("Module      : " + module)) << describe(window.lines);
        std::string error = wrong_count(module, 2);
        error.pop_back();
        EXPECT_TRUE(shows(error)) << describe(window.lines);
        EXPECT_NE(window.code_page_before, 65001u) << "the window showed UTF-8 anyway";
        EXPECT_EQ(window.code_page_after, window.code_page_before);
        std::filesystem::remove_all(plugins);
    }
}

// Typed at cmd.exe's prompt: backslashes, forward slashes, a folder with
// spaces in quotes, quotes the C runtime leaves for the option parser, which
// takes off one matching pair.
TEST(WindowsCommandLine, PathsAsWindowsUsersTypeThemReachTheLoader) {
    const std::string fixture = "plugin_controls_1_3";
    Scratch_dir scratch("", "zephra-windows-command-line");
    const std::string spaced_dir = scratch.file("with some spaces");
    std::filesystem::create_directory(spaced_dir);
    std::filesystem::copy_file(windows_fixture(fixture), spaced_dir + "/" + fixture + ".dll");
    const std::string program = windows_path(windows_program("src/zephra.exe"));
    const std::string plain = windows_path(windows_fixture(fixture));
    const std::string spaced = windows_path(spaced_dir + "/" + fixture + ".dll");
    const std::string forward = "Z:" + windows_fixture(fixture);
    const std::string report = after_banner(run_linux(with_module(fixture_path(fixture))).out);

    struct Case {
        std::string arguments;
        std::string module;
    };
    const std::vector<Case> cases{
        {"--module " + plain + " 1 2 3", plain},
        {"--module " + forward + " 1 2 3", forward},
        {"--module \"" + spaced + "\" 1 2 3", spaced},
        {"--module=\"" + spaced + "\" 1 2 3", spaced},
        {"\"--module\" \"" + plain + "\" \"1\" \"2\" \"3\"", plain},
        {"--module \\\"" + plain + "\\\" 1 2 3", plain},
        {"1 --module \"" + spaced + "\" -- 2 3", spaced},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.arguments);
        const Process_result windows = run_at_prompt(scratch.path(), program + " " + one.arguments);
        EXPECT_EQ(windows.exit_status, 1);
        EXPECT_EQ(after_windows_banner(windows.out),
                  replaced(report, fixture_path(fixture), one.module));
        EXPECT_EQ(windows.err, wrong_count(one.module, 2));
    }
}

// Command lines that parse to nothing usable, and help: the Linux program's
// texts and statuses.
TEST(WindowsCommandLine, BadInputGetsTheLinuxTextsAndStatus) {
    const std::string module = windows_path(windows_fixture("plugin_controls_1_3"));
    const std::vector<std::vector<std::string>> cases{
        {},
        {"--help"},
        {"--he"},
        {"--bogus"},
        {"-5"},
        {"--fs"},
        {"--fs", "fast", "--module", "x.dll"},
        {"--fs=-1", "--module", "x.dll"},
        {"--buffersize", "1e3", "--module", "x.dll"},
        {"--ilatency", "0,1", "--module", "x.dll"},
        {"--module"},
        {"--module", "a.dll", "--module", "b.dll"},
        {"--help", "--bogus"},
        {"1", "2", "3"},
        {"--module", ""},
        {"--module", module, "1", "x", "3"},
        {"--module", module, "--parameters", "1", "2", "3"},
        {"--parameters"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(describe(arguments));
        std::vector<std::string> linux_arguments = arguments;
        std::replace(linux_arguments.begin(), linux_arguments.end(), module,
                     fixture_path("plugin_controls_1_3"));
        const Process_result windows = run_windows(arguments);
        expect_same_as_linux(windows, run_linux(linux_arguments), module,
                             fixture_path("plugin_controls_1_3"));
        const bool help = arguments.size() == 1 && arguments[0].rfind("--he", 0) == 0;
        EXPECT_EQ(windows.exit_status, help ? 0 : 1);
    }
}

} // namespace

namespace {

// THREAD_PRIORITY_TIME_CRITICAL, held by a thread for itself as the audio
// thread and the watch hold it, and put back: by the holder when it lets go,
// and by the watch for the audio thread, from outside, as for one spinning
// on a dead device.
TEST(WindowsRealtimePriority, TimeCriticalIsHeldAndPutBackAlsoFromAnotherThread) {
    Process_options options;
    options.environment = wine_environment();
    options.timeout = std::chrono::seconds(60);
    const Process_result check = run_process(
        ZEPHRA_WINE, {windows_program("windows-programs/windows_priority_check.exe")}, options);
    ASSERT_FALSE(check.timed_out);
    EXPECT_EQ(check.exit_status, 0) << check.err;
    // An ordinary Windows program's standard output, in text mode.
    EXPECT_EQ(check.out, "audio 15 dropped 0 held 15 restored 0\r\n");
}

} // namespace
