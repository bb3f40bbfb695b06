// The LADSPA SDK as a Windows user meets it: its example plugins built by
// the readme's own recipe, and the zip's listplugins.exe and
// analyseplugin.exe, under Wine, each held to what the same plugin gets on
// Linux from Debian's ladspa-sdk (its plugins and /usr/bin's tools).
#include "program_texts.h"
#include "scratch_dir.h"
#include "testing/expectations.h"
#include "text_lines.h"
#include "wine_harness.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string sdk_sources = ZEPHRA_WINDOWS_OUT "/sources/ladspa-sdk";

// More values than any plugin here has input controls, so that zephra ends
// after its report, before any sound.
const std::vector<std::string> too_many_values{"1", "2", "3", "4", "5", "6", "7", "8", "9"};

std::string unix_text(const std::string& text) {
    return replaced(text, "\r\n", "\n");
}

Process_result run_windows_tool(const std::string& tool, const std::vector<std::string>& arguments,
                                const Environment& extra = {}) {
    std::vector<std::string> command{ladspa_sdk_tool(tool)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    Process_options options;
    options.environment = wine_environment(extra);
    options.timeout = std::chrono::seconds(60);
    return run_process(ZEPHRA_WINE, command, options);
}

// The tools' text with the system's reason cut out where they quote it
// after a file's name ("FILE": reason): glibc's words are not Windows's
// (nor Wine's), the tools' own are the same.
std::string reason_aside(std::string text, const std::string& file) {
    const std::string quoted = "\"" + file + "\": ";
    std::size_t at = text.find(quoted);
    if (at == std::string::npos) {
        return text;
    }
    at += quoted.size();
    std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at && text[end - 1] == '.') {
        --end;
    }
    EXPECT_GT(end, at) << "no reason after " << quoted;
    return text.replace(at, end - at, "<reason>");
}

// The SDK's example plugins that the readme's lines make, each a compiler
// command run from the SDK's folder, in a copy of the SDK as Debian ships
// it; and one 32-bit DLL, of the readme's first line with the 32-bit
// compiler, as a user who took the wrong compiler would get.
class LadspaSdkOnWindows : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sdk_ = std::make_unique<Scratch_dir>("", "zephra-ladspa-sdk");
        std::filesystem::copy(sdk_sources, sdk_->path(), std::filesystem::copy_options::recursive);
        const std::string readme = file_text(ZEPHRA_SOURCE_DIR "/doc/windows-readme.txt");
        for (const std::string& line : lines_without_newlines(readme)) {
            const std::string head = "    x86_64-w64-mingw32-";
            if (line.rfind(head, 0) == 0) {
                recipes_.push_back(line.substr(4));
            }
        }
        for (const std::string& recipe : recipes_) {
            const std::size_t output = recipe.find(" -o ");
            const std::string dll =
                recipe.substr(output + 4, recipe.find(' ', output + 4) - output - 4);
            built_[dll] = compile(recipe);
        }
        if (!recipes_.empty()) {
            std::string recipe = replaced(recipes_[0], "x86_64-w64-mingw32-", "i686-w64-mingw32-");
            recipe = replaced(recipe, " -o amp.dll ", " -o amp_32bit.dll ");
            thirty_two_bit_ = compile(recipe);
        }
    }
    static void TearDownTestSuite() { sdk_.reset(); }

    static Process_result compile(const std::string& recipe) {
        return run_process("/bin/sh", {"-c", "cd '" + sdk_->path() + "' && " + recipe});
    }

    static std::string dll(const std::string& name) { return sdk_->file(name); }

    static std::unique_ptr<Scratch_dir> sdk_;
    static std::vector<std::string> recipes_;
    static std::map<std::string, Process_result> built_;
    static Process_result thirty_two_bit_;
};

std::unique_ptr<Scratch_dir> LadspaSdkOnWindows::sdk_;
std::vector<std::string> LadspaSdkOnWindows::recipes_;
std::map<std::string, Process_result> LadspaSdkOnWindows::built_;
Process_result LadspaSdkOnWindows::thirty_two_bit_;

// The readme's recipes, C and C++ alike, make DLLs that need only what
// Windows has: one that needs the compiler's own DLLs (g++'s
// libstdc++-6.dll and libgcc_s_seh-1.dll) does not load beside zephra.exe,
// which then says only "Unable to load". Each is the same plugin to zephra.exe
// as Debian's build of the same source is to zephra.
TEST_F(LadspaSdkOnWindows, TheReadmesRecipesMakePluginsThatLoadBesideZephraAlone) {
    ASSERT_EQ(built_.count("amp.dll"), 1u) << "no recipe for amp.dll in the readme";
    ASSERT_EQ(built_.count("sine.dll"), 1u) << "no recipe for a C++ plugin in the readme";
    for (const auto& [name, build] : built_) {
        SCOPED_TRACE(name);
        ASSERT_EQ(build.exit_status, 0) << build.err;
        const Process_result dump = run_process(ZEPHRA_MINGW_OBJDUMP, {"-p", dll(name)});
        ASSERT_EQ(dump.exit_status, 0) << dump.err;
        // Every DLL that runs imports kernel32.dll: without it, the dump
        // was not read and nothing was checked.
        bool kernel32 = false;
        for (const std::string& line : lines_without_newlines(dump.out)) {
            const std::size_t at = line.find("DLL Name: ");
            if (at != std::string::npos) {
                std::string imported = line.substr(at + 10);
                std::transform(imported.begin(), imported.end(), imported.begin(), ::tolower);
                kernel32 = kernel32 || imported == "kernel32.dll";
                EXPECT_TRUE(imported == "kernel32.dll" || imported == "msvcrt.dll")
                    << "imports " << imported << ", which Windows does not have";
            }
        }
        EXPECT_TRUE(kernel32) << "no imports read from the dump:\n" << dump.out.substr(0, 3000);

        const std::string so = std::string(ZEPHRA_LADSPA_DIR) + "/" +
                               std::filesystem::path(name).replace_extension(".so").string();
        std::vector<std::string> windows_arguments{"--module", windows_path(dll(name))};
        std::vector<std::string> linux_arguments{"--module", so};
        windows_arguments.insert(windows_arguments.end(), too_many_values.begin(),
                                 too_many_values.end());
        linux_arguments.insert(linux_arguments.end(), too_many_values.begin(),
                               too_many_values.end());
        const Process_result windows = run_windows(windows_arguments);
        const Process_result linux = run_linux(linux_arguments);
        EXPECT_EQ(windows.exit_status, 1);
        EXPECT_EQ(windows.exit_status, linux.exit_status);
        EXPECT_EQ(after_windows_banner(windows.out),
                  replaced(after_banner(linux.out), so, windows_path(dll(name))));
        EXPECT_EQ(windows.err, replaced(linux.err, so, windows_path(dll(name))));
    }

    // The C line with the 32-bit compiler makes a DLL that zephra.exe
    // refuses as it refuses a missing file, as the readme says.
    ASSERT_EQ(thirty_two_bit_.exit_status, 0) << thirty_two_bit_.err;
    const std::string module = windows_path(dll("amp_32bit.dll"));
    const Process_result refused = run_windows({"--module", module, "1"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(after_windows_banner(refused.out), "");
    EXPECT_TRUE(ends_with(refused.err, "Error: Unable to load " + module + "\n"));
}

// analyseplugin.exe writes what /usr/bin/analyseplugin writes for the same
// plugin, in full and as the summary of -l: the SDK's plugins from the
// readme's recipe beside Debian's builds of them, every fixture beside its
// Linux build (among them one with range hints of every kind), a file that
// is not there and a 32-bit DLL. The file's name is the one each was given;
// the system's reason for a failure is Windows's own. A case that crashes
// the Linux tool (most fixtures have no range hints) is left out.
TEST_F(LadspaSdkOnWindows, AnalysepluginWritesTheLinuxToolsText) {
    struct Plugin {
        std::string windows;
        std::string linux;
    };
    std::vector<Plugin> plugins;
    for (const auto& [name, build] : built_) {
        plugins.push_back({dll(name), std::string(ZEPHRA_LADSPA_DIR) + "/" +
                                          std::filesystem::path(name).stem().string() + ".so"});
    }
    for (const std::string& fixture : windows_fixtures()) {
        plugins.push_back({windows_fixture(fixture), fixture_path(fixture)});
    }
    plugins.push_back({sdk_->file("nowhere.dll"), sdk_->file("nowhere.so")});
    // The same bytes beside it as a .so, which is no Linux library either.
    ASSERT_EQ(thirty_two_bit_.exit_status, 0) << thirty_two_bit_.err;
    std::filesystem::copy_file(dll("amp_32bit.dll"), dll("amp_32bit.so"));
    plugins.push_back({dll("amp_32bit.dll"), dll("amp_32bit.so")});

    int compared = 0;
    for (const Plugin& plugin : plugins) {
        for (const bool summary : {false, true}) {
            const std::string windows_file = windows_path(plugin.windows);
            SCOPED_TRACE(windows_file + (summary ? " -l" : ""));
            std::vector<std::string> linux_arguments{plugin.linux};
            std::vector<std::string> windows_arguments{windows_file};
            if (summary) {
                linux_arguments.insert(linux_arguments.begin(), "-l");
                windows_arguments.insert(windows_arguments.begin(), "-l");
            }
            const Process_result linux = run_process(ZEPHRA_ANALYSEPLUGIN, linux_arguments);
            if (linux.signal != 0) {
                continue;
            }
            const Process_result windows = run_windows_tool("analyseplugin.exe", windows_arguments);
            ASSERT_FALSE(windows.timed_out);
            EXPECT_EQ(windows.exit_status, linux.exit_status) << windows.err;
            EXPECT_EQ(unix_text(windows.out), replaced(linux.out, plugin.linux, windows_file));
            EXPECT_EQ(reason_aside(unix_text(windows.err), windows_file),
                      reason_aside(replaced(linux.err, plugin.linux, windows_file), windows_file));
            ++compared;
        }
    }
    // The SDK's plugins and the fixtures with hints, in full and summed up,
    // and the summaries of the others.
    EXPECT_GE(compared, 40);
}

// A plugin named without a folder is looked for along LADSPA_PATH, whose
// folders Windows separates with ';' (a drive letter's ':' splits nothing),
// and ".dll" is tried after the name as given, as Linux tries ".so".
TEST_F(LadspaSdkOnWindows, AnalysepluginFindsANameAlongLadspaPath) {
    const std::filesystem::path first =
        std::filesystem::path(ZEPHRA_WINEPREFIX) / "drive_c" / "LADSPA search";
    std::filesystem::remove_all(first);
    std::filesystem::create_directories(first);
    std::filesystem::copy_file(windows_fixture("plugin_range_hints"), first / "ranges.dll");
    Scratch_dir second("", "zephra-ladspa-path");
    std::filesystem::copy_file(dll("amp.dll"), second.file("amp.dll"));
    Scratch_dir linux_first("", "zephra-ladspa-path");
    std::filesystem::copy_file(fixture_path("plugin_range_hints"), linux_first.file("ranges.so"));
    const Environment windows_path_list{
        {"LADSPA_PATH", "C:\\LADSPA search;" + windows_path(second.path())}};
    const Environment linux_path_list{
        {"LADSPA_PATH", linux_first.path() + ":" + std::string(ZEPHRA_LADSPA_DIR)}};

    for (const std::string name : {"amp", "amp.dll", "ranges", "ranges.dll"}) {
        SCOPED_TRACE(name);
        const std::string linux_name = replaced(name, ".dll", ".so");
        Process_options options;
        options.environment = linux_path_list;
        const Process_result linux = run_process(ZEPHRA_ANALYSEPLUGIN, {"-l", linux_name}, options);
        ASSERT_EQ(linux.exit_status, 0) << linux.err;
        const Process_result windows =
            run_windows_tool("analyseplugin.exe", {"-l", name}, windows_path_list);
        EXPECT_EQ(windows.exit_status, 0) << windows.err;
        EXPECT_EQ(unix_text(windows.out), linux.out);
        EXPECT_EQ(windows.err, "");
    }
    std::filesystem::remove_all(first);
}

// listplugins.exe lists every LADSPA library of every folder of LADSPA_PATH
// in its order, one on drive C: with a space in its name and one on Z:
// ending in '\\', naming each library by its folder and file as Linux's does,
// and passes over what is no plugin library for it: a text, a 32-bit DLL.
// The order within a folder is the file system's, on Linux as on Windows.
TEST_F(LadspaSdkOnWindows, ListpluginsListsEveryFolderOfLadspaPathAsLinuxDoes) {
    const std::filesystem::path first =
        std::filesystem::path(ZEPHRA_WINEPREFIX) / "drive_c" / "LADSPA one";
    std::filesystem::remove_all(first);
    std::filesystem::create_directories(first);
    Scratch_dir second("", "zephra-listplugins");
    Scratch_dir linux_first("", "zephra-listplugins");
    Scratch_dir linux_second("", "zephra-listplugins");
    for (const auto& [name, build] : built_) {
        const std::string stem = std::filesystem::path(name).stem();
        std::filesystem::copy_file(dll(name), first / name);
        std::filesystem::copy_file(std::string(ZEPHRA_LADSPA_DIR) + "/" + stem + ".so",
                                   linux_first.file(stem + ".so"));
    }
    for (const std::string& fixture : windows_fixtures()) {
        std::filesystem::copy_file(windows_fixture(fixture), second.file(fixture + ".dll"));
        std::filesystem::copy_file(fixture_path(fixture), linux_second.file(fixture + ".so"));
    }
    ASSERT_EQ(thirty_two_bit_.exit_status, 0) << thirty_two_bit_.err;
    std::filesystem::copy_file(dll("amp_32bit.dll"), second.file("amp_32bit.dll"));
    std::filesystem::copy_file(dll("amp_32bit.dll"), linux_second.file("amp_32bit.so"));
    for (const std::string& folder : {second.path(), linux_second.path()}) {
        std::ofstream(folder + "/README.txt") << "not a plugin\n";
    }

    const std::string windows_first = "C:\\LADSPA one";
    const std::string windows_second = windows_path(second.path()) + "\\";
    Process_options options;
    options.environment = {{"LADSPA_PATH", linux_first.path() + ":" + linux_second.path() + "/"}};
    const Process_result linux = run_process(ZEPHRA_LISTPLUGINS, {}, options);
    ASSERT_EQ(linux.exit_status, 0) << linux.err;
    const Process_result windows = run_windows_tool(
        "listplugins.exe", {}, {{"LADSPA_PATH", windows_first + ";" + windows_second}});
    EXPECT_EQ(windows.exit_status, 0) << windows.err;
    EXPECT_EQ(windows.err, linux.err);

    // Each library's lines, under the folder it was found in.
    const auto libraries = [](const std::string& out, const std::vector<std::string>& folders) {
        std::vector<std::vector<std::string>> found(folders.size());
        for (const std::string& line : lines_with_newlines(out)) {
            std::size_t folder = 0;
            while (folder < folders.size() && line.rfind(folders[folder], 0) != 0) {
                ++folder;
            }
            if (folder < folders.size() && line[0] != '\t') {
                found[folder].push_back(line.substr(folders[folder].size()));
            } else if (!found.empty()) {
                auto last = std::find_if(found.rbegin(), found.rend(),
                                         [](const auto& lines) { return !lines.empty(); });
                if (last != found.rend()) {
                    last->back() += line;
                }
            }
        }
        for (auto& lines : found) {
            std::sort(lines.begin(), lines.end());
        }
        return found;
    };
    auto as_on_windows =
        libraries(linux.out, {linux_first.path() + "/", linux_second.path() + "/"});
    for (auto& folder : as_on_windows) {
        for (std::string& library : folder) {
            library = replaced(library, ".so:\n", ".dll:\n");
        }
        std::sort(folder.begin(), folder.end());
    }
    const auto listed = libraries(unix_text(windows.out), {windows_first + "\\", windows_second});
    EXPECT_EQ(listed, as_on_windows);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].size(), built_.size());
    EXPECT_GE(listed[1].size(), 20u);
    std::filesystem::remove_all(first);
}

// Without LADSPA_PATH, listplugins.exe warns as Linux's does, naming the
// folder it looks in instead: LMMS's, where its 64-bit installer puts the
// LADSPA plugins it brings, and lists what it finds there as Linux's lists
// a folder named in LADSPA_PATH.
TEST_F(LadspaSdkOnWindows, ListpluginsWithoutLadspaPathLooksInLmmsFolder) {
    // The tools of both systems, run from here, inherit this process's own
    // environment.
    unsetenv("LADSPA_PATH");
    const Process_result linux_warning = run_process(ZEPHRA_LISTPLUGINS, {});
    ASSERT_EQ(linux_warning.exit_status, 0) << linux_warning.err;
    const std::string head = "Defaulting to ";
    const std::size_t named = linux_warning.err.find(head);
    ASSERT_NE(named, std::string::npos) << linux_warning.err;
    const std::string linux_default = linux_warning.err.substr(
        named + head.size(), linux_warning.err.rfind(".\n") - named - head.size());

    Scratch_dir linux_folder("", "zephra-listplugins");
    std::filesystem::copy_file(std::string(ZEPHRA_LADSPA_DIR) + "/amp.so",
                               linux_folder.file("amp.so"));
    Process_options options;
    options.environment = {{"LADSPA_PATH", linux_folder.path()}};
    const Process_result linux = run_process(ZEPHRA_LISTPLUGINS, {}, options);
    ASSERT_EQ(linux.exit_status, 0) << linux.err;

    const std::filesystem::path lmms =
        std::filesystem::path(ZEPHRA_WINEPREFIX) / "drive_c/Program Files/LMMS/plugins/ladspa";
    std::filesystem::remove_all(lmms);
    std::filesystem::create_directories(lmms);
    std::filesystem::copy_file(dll("amp.dll"), lmms / "amp.dll");
    const std::string folder = "C:\\Program Files\\LMMS\\plugins\\ladspa";
    const Process_result windows = run_windows_tool("listplugins.exe", {});
    EXPECT_EQ(windows.exit_status, 0) << windows.err;
    EXPECT_EQ(unix_text(windows.err), replaced(linux_warning.err, linux_default, folder));
    EXPECT_EQ(unix_text(windows.out),
              replaced(replaced(linux.out, linux_folder.path() + "/", folder + "\\"), ".so:\n",
                       ".dll:\n"));
    EXPECT_NE(windows.out.find("amp_mono"), std::string::npos);
    std::filesystem::remove_all(lmms.parent_path().parent_path());
}

} // namespace
