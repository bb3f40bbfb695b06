// The LADSPA SDK as a Windows user meets it: its example plugins built by
// the readme's own recipe, under Wine, held to what the same plugin gets on
// Linux from Debian's ladspa-sdk.
#include "program_texts.h"
#include "scratch_dir.h"
#include "testing/expectations.h"
#include "text_lines.h"
#include "wine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string sdk_sources = ZEPHRA_WINDOWS_OUT "/sources/ladspa-sdk";

// More values than any plugin here has input controls, so that zephra ends
// after its report, before any sound.
const std::vector<std::string> too_many_values{"1", "2", "3", "4", "5", "6", "7", "8", "9"};

// The SDK's example plugins that the readme's lines make, each a compiler
// command run from the SDK's folder, in a copy of the SDK as Debian ships
// it.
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
    }
    static void TearDownTestSuite() { sdk_.reset(); }

    static Process_result compile(const std::string& recipe) {
        return run_process("/bin/sh", {"-c", "cd '" + sdk_->path() + "' && " + recipe});
    }

    static std::string dll(const std::string& name) { return sdk_->file(name); }

    static std::unique_ptr<Scratch_dir> sdk_;
    static std::vector<std::string> recipes_;
    static std::map<std::string, Process_result> built_;
};

std::unique_ptr<Scratch_dir> LadspaSdkOnWindows::sdk_;
std::vector<std::string> LadspaSdkOnWindows::recipes_;
std::map<std::string, Process_result> LadspaSdkOnWindows::built_;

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
        for (const std::string& line : lines_without_newlines(dump.out)) {
            const std::size_t at = line.find("DLL Name: ");
            if (at != std::string::npos) {
                std::string imported = line.substr(at + 10);
                std::transform(imported.begin(), imported.end(), imported.begin(), ::tolower);
                EXPECT_TRUE(imported == "kernel32.dll" || imported == "msvcrt.dll")
                    << "imports " << imported << ", which Windows does not have";
            }
        }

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
}

} // namespace
