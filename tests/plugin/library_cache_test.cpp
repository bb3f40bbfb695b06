// The cache of opened libraries: one open per file name, entries only for
// libraries that offer the entry symbol, and no library left open by a
// failure to load.
//
// How often a library was opened is counted by closing it: the fixtures'
// ELF destructors run only when the last reference goes.
#include "errors.h"
#include "plugin/dynamic_library.h"
#include "plugin/library_cache.h"
#include "plugin_host_test.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

int program_descriptor_calls = 0;

} // namespace

// This program exports its symbols, so it offers the entry symbol itself: a
// loader asked for an empty name hands back the program, and a host that did
// so would find this function.
extern "C" const LADSPA_Descriptor* ladspa_descriptor(unsigned long) {
    ++program_descriptor_calls;
    return nullptr;
}

namespace {

using LibraryCache = Plugin_host_test;

const char* const counted = "plugin_opened_once";

TEST_F(LibraryCache, OpensALibraryOnceForTwoPluginsOfTheSameName) {
    const std::string name = fixture_path(counted);
    auto first = std::make_unique<Ladspa_plugin>(name, 44100);
    ASSERT_EQ(1u, library_cache.size());
    EXPECT_EQ(1, library_cache[name].users);
    const LADSPA_Descriptor_Function function = library_cache[name].descriptor_function;
    EXPECT_NE(nullptr, function);

    auto second = std::make_unique<Ladspa_plugin>(name, 44100);
    ASSERT_EQ(1u, library_cache.size());
    EXPECT_EQ(2, library_cache[name].users);
    EXPECT_EQ(function, library_cache[name].descriptor_function);
    EXPECT_EQ(first->descriptor, second->descriptor);
    EXPECT_EQ(2, plugin_record.descriptor_calls);

    first.reset();
    second.reset();
    EXPECT_EQ(1, plugin_record.loads);
    close_library(library_cache[name].library);
    EXPECT_EQ(1, plugin_record.unloads) << "the library was opened more than once";
}

class Symlink {
  public:
    explicit Symlink(const std::string& target)
        : directory(std::filesystem::temp_directory_path() /
                    ("zephra-plugin-test-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(directory);
        std::filesystem::create_symlink(target, path());
    }
    ~Symlink() { std::filesystem::remove_all(directory); }
    std::string path() const { return (directory / "linked.so").string(); }

  private:
    std::filesystem::path directory;
};

TEST_F(LibraryCache, KeepsTwoNamesOfOneFileApart) {
    const std::string name = fixture_path(counted);
    const Symlink link(name);
    const std::string other_names[] = {
        std::string(ZEPHRA_FIXTURE_DIR) + "/./" + counted + ".so",
        std::string(ZEPHRA_FIXTURE_DIR) + "//" + counted + ".so",
        std::string(ZEPHRA_FIXTURE_DIR) + "/../fixtures/" + counted + ".so",
        link.path(),
    };
    for (const std::string& other : other_names) {
        SCOPED_TRACE(other);
        library_cache.clear();
        plugin_record = Plugin_record{};
        Ladspa_plugin(name, 44100);
        Ladspa_plugin(other, 44100);
        ASSERT_EQ(2u, library_cache.size());
        EXPECT_EQ(1, library_cache[name].users);
        EXPECT_EQ(1, library_cache[other].users);

        // Two opens: the first close leaves the library loaded.
        close_library(library_cache[name].library);
        EXPECT_EQ(0, plugin_record.unloads);
        close_library(library_cache[other].library);
        EXPECT_EQ(1, plugin_record.unloads);
    }
}

TEST_F(LibraryCache, ClosesALibraryWithoutTheEntrySymbolAndLeavesNoEntry) {
    const std::string name = fixture_path("plugin_no_descriptor_symbol");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_THROW(Ladspa_plugin(name, 44100), Error::Load_plugin);
        EXPECT_TRUE(library_cache.empty());
        // Opened afresh each time, and unloaded again before the error arrived.
        EXPECT_EQ(attempt, plugin_record.loads);
        EXPECT_EQ(attempt, plugin_record.unloads);
    }
}

TEST_F(LibraryCache, MakesNoEntryForAFileThatCannotBeOpened) {
    const std::string cannot_be_opened[] = {
        "",
        std::string(ZEPHRA_FIXTURE_DIR) + "/plugin_not_there.so",
        "plugin_record.so", // not in any directory the loader searches
        ZEPHRA_FIXTURE_DIR,
        std::string(ZEPHRA_SOURCE_DIR) + "/CMakeLists.txt",
        fixture_path("plugin_unresolved_symbol"),
    };
    for (const std::string& name : cannot_be_opened) {
        SCOPED_TRACE("[" + name + "]");
        EXPECT_THROW(Ladspa_plugin(name, 44100), Error::Load_plugin);
        EXPECT_TRUE(library_cache.empty());
    }
    EXPECT_EQ(0, program_descriptor_calls);
    EXPECT_EQ(0, plugin_record.loads);
}

TEST_F(LibraryCache, KeepsTheEntryOfALibraryThatOffersNoPlugin) {
    const std::string name = fixture_path("plugin_null_descriptor");
    EXPECT_THROW(Ladspa_plugin(name, 44100), Error::Load_plugin);
    ASSERT_EQ(1u, library_cache.size());
    const Library_entry& entry = library_cache[name];
    EXPECT_EQ(1, entry.users);
    EXPECT_NE(nullptr, entry.library);
    EXPECT_EQ(find_symbol(entry.library, "ladspa_descriptor"),
              reinterpret_cast<void*>(entry.descriptor_function));
    EXPECT_EQ(1, plugin_record.descriptor_calls);
}

} // namespace
