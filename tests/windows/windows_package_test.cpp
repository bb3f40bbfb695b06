// The zip that a Windows user downloads: what is in it, in what form, and
// what Windows says of the program in it.
#include "program_texts.h"
#include "scratch_dir.h"
#include "testing/expectations.h"
#include "text_lines.h"
#include "wine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string folder = "zephra-0.1-windows-x86_64";

// The SDK's files that listplugins.exe and analyseplugin.exe are built from,
// and the loader they are built with.
const std::vector<std::string> ladspa_sdk_sources{
    "analyseplugin.c", "default.c", "dlfcn.c",  "dlfcn.h", "ladspa.h",
    "listplugins.c",   "load.c",    "search.c", "utils.h",
};

// The zip, unpacked once for every case.
class WindowsPackage : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        unpacked_ = std::make_unique<Scratch_dir>("", "zephra-windows-package");
        const Process_result unzip =
            run_process(ZEPHRA_UNZIP, {"-q", ZEPHRA_WINDOWS_PACKAGE, "-d", unpacked_->path()});
        EXPECT_EQ(unzip.exit_status, 0) << "no zip at " ZEPHRA_WINDOWS_PACKAGE ": " << unzip.err;
    }
    static void TearDownTestSuite() { unpacked_.reset(); }

    static std::string shipped(const std::string& name) {
        return unpacked_->file(folder + "/" + name);
    }

    // The names of the sections of a Windows executable.
    static std::set<std::string> sections(const std::string& file) {
        const Process_result dump = run_process(ZEPHRA_MINGW_OBJDUMP, {"-h", file});
        EXPECT_EQ(dump.exit_status, 0) << dump.err;
        std::set<std::string> names;
        for (const std::string& line : lines_without_newlines(dump.out)) {
            char name[64];
            unsigned index = 0;
            if (std::sscanf(line.c_str(), " %u %63s", &index, name) == 2) {
                names.insert(name);
            }
        }
        return names;
    }

    static std::unique_ptr<Scratch_dir> unpacked_;
};

std::unique_ptr<Scratch_dir> WindowsPackage::unpacked_;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string with_crlf(const std::string& text) {
    return replaced(text, "\n", "\r\n");
}

TEST_F(WindowsPackage, HoldsTheProgramTheReadmeAndEveryNoticeInWindowsLines) {
    const Process_result listing = run_process(ZEPHRA_UNZIP, {"-Z1", ZEPHRA_WINDOWS_PACKAGE});
    std::vector<std::string> entries = lines_without_newlines(listing.out);
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected{
        folder + "/",
        folder + "/Boost-LICENSE_1_0.txt",
        folder + "/LICENSE.txt",
        folder + "/PortAudio-LICENSE.txt",
        folder + "/README.txt",
        folder + "/analyseplugin.exe",
        folder + "/ladspa-sdk-LICENSE.txt",
        folder + "/ladspa-sdk-source/",
        folder + "/listplugins.exe",
        folder + "/mingw-w64-runtime-LICENSE.txt",
        folder + "/winpthreads-LICENSE.txt",
        folder + "/zephra.exe",
    };
    for (const std::string& source : ladspa_sdk_sources) {
        expected.push_back(folder + "/ladspa-sdk-source/" + source);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);

    for (const std::string& entry : entries) {
        if (entry.size() < 4 || entry.compare(entry.size() - 4, 4, ".txt") != 0) {
            continue;
        }
        SCOPED_TRACE(entry);
        const std::string text = file_text(unpacked_->path() + "/" + entry);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_EQ(occurrences(text, "\n"), occurrences(text, "\r\n"));
        EXPECT_EQ(occurrences(text, "\r"), occurrences(text, "\r\n"));
    }
    EXPECT_EQ(file_text(shipped("README.txt")),
              with_crlf(file_text(ZEPHRA_SOURCE_DIR "/doc/windows-readme.txt")));
    EXPECT_EQ(file_text(shipped("LICENSE.txt")),
              with_crlf(file_text(ZEPHRA_SOURCE_DIR "/LICENSE")));
    const std::string winpthreads = file_text(shipped("winpthreads-LICENSE.txt"));
    for (const std::string part :
         {"Files: mingw-w64-libraries/winpthreads/*", "Copyright: 2011-2016 mingw-w64 project",
          "License: expat\r\n Permission is hereby granted", "Copyright: 2010 Lockless Inc."}) {
        EXPECT_NE(winpthreads.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(winpthreads.find("tests_pthread"), std::string::npos);
    // The start-up code and run-time library: the project's licence, that
    // of each file of the library, and both of a file under two.
    const std::string runtime = file_text(shipped("mingw-w64-runtime-LICENSE.txt"));
    for (const std::string part :
         {"Files: *\r\nCopyright: 2009-2016 the mingw-w64 project\r\nLicense: ZPL-2.1\r\n",
          "Files: mingw-w64-crt/gdtoa/*", "License: BSD-2-clause-NetBSD and ISC\r\n",
          "\r\n\r\nLicense: BSD-2-clause-NetBSD\r\n ", "\r\n\r\nLicense: ISC\r\n "}) {
        EXPECT_NE(runtime.find(part), std::string::npos) << part;
    }
    // Not the headers' or the tools' paragraphs.
    EXPECT_EQ(runtime.find("Files: mingw-w64-headers/crt/stdarg.h"), std::string::npos);
    EXPECT_EQ(runtime.find("License: LGPL"), std::string::npos);
    EXPECT_EQ(
        runtime.rfind("zephra.exe, listplugins.exe and analyseplugin.exe contain the start-up "
                      "code and run-time library (mingw-w64-crt)\r\n",
                      0),
        0u);
}

// The LADSPA SDK's tools: the exes the Windows tests run, the source they
// were built from (which the LGPL asks to go with them), and their notice:
// that source's origin, down to the tarball's checksum, the SDK's copyright
// paragraphs and its licence in full, without the paragraphs of Debian's
// packaging, which the build does not use.
TEST_F(WindowsPackage, TheLadspaToolsShipAsTestedWithTheirSourceOriginAndLicence) {
    for (const std::string tool : {"listplugins.exe", "analyseplugin.exe"}) {
        EXPECT_EQ(file_text(shipped(tool)), file_text(ladspa_sdk_tool(tool))) << tool;
    }
    for (const std::string& source : ladspa_sdk_sources) {
        EXPECT_EQ(file_text(shipped("ladspa-sdk-source/" + source)),
                  file_text(ZEPHRA_WINDOWS_OUT "/ladspa-sdk/src/" + source))
            << source;
    }
    // The SDK's files as published, but for the two whose first lines say
    // what changed for Windows.
    for (const std::string source : {"listplugins.c", "analyseplugin.c", "default.c", "utils.h"}) {
        EXPECT_EQ(file_text(shipped("ladspa-sdk-source/" + source)),
                  file_text(ZEPHRA_WINDOWS_OUT "/sources/ladspa-sdk/src/" + source))
            << source;
    }
    for (const std::string source : {"load.c", "search.c"}) {
        EXPECT_NE(file_text(shipped("ladspa-sdk-source/" + source))
                      .find("Changed for Windows by the ZEPHRA developers"),
                  std::string::npos)
            << source;
    }

    const std::string notice = file_text(shipped("ladspa-sdk-LICENSE.txt"));
    std::vector<std::string> tarballs;
    for (const auto& entry : std::filesystem::directory_iterator(ZEPHRA_WINDOWS_OUT "/sources")) {
        const std::string name = entry.path().filename();
        if (name.rfind("ladspa-sdk_", 0) == 0 && ends_with(name, ".orig.tar.gz")) {
            tarballs.push_back(entry.path());
        }
    }
    ASSERT_EQ(tarballs.size(), 1u);
    const Process_result sum = run_process(ZEPHRA_SHA256SUM, {tarballs[0]});
    ASSERT_EQ(sum.exit_status, 0) << sum.err;
    const std::string tarball = std::filesystem::path(tarballs[0]).filename();
    for (const std::string& part : std::vector<std::string>{
             "Debian's source package ladspa-sdk ", tarball, sum.out.substr(0, 64),
             "Without LADSPA_PATH they look in C:\\Program Files\\LMMS\\plugins\\ladspa.\r\n",
             "-o listplugins.exe listplugins.c search.c dlfcn.c\r\n",
             "Files: *\r\nCopyright:\r\n Richard W.E. Furse\r\n Paul Barton-Davis\r\n Stefan "
             "Westerfeld\r\nLicense: LGPL-2.1+\r\n",
             "\r\n\r\nLicense: LGPL-2.1+\r\n This library is free software",
             "GNU LESSER GENERAL PUBLIC LICENSE\r\n                       Version 2.1, February "
             "1999",
             "END OF TERMS AND CONDITIONS"}) {
        EXPECT_NE(notice.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(notice.find("Files: debian/*"), std::string::npos);
}

// The exe the Windows tests run is the one in the zip, without its debug
// sections, which the file beside the zip holds.
TEST_F(WindowsPackage, TheProgramShipsAsTestedWithItsSymbolsBesideTheZip) {
    const std::string exe = shipped("zephra.exe");
    EXPECT_EQ(file_text(exe), file_text(windows_program("src/zephra.exe")));
    const std::set<std::string> in_exe = sections(exe);
    for (const std::string kept : {".text", ".rsrc", ".reloc", ".gnu_debuglink"}) {
        EXPECT_EQ(in_exe.count(kept), 1u) << kept;
    }
    for (const std::string& name : in_exe) {
        EXPECT_NE(name.rfind(".debug", 0), 0u) << name << " in the shipped exe";
    }
    const std::string symbols =
        std::filesystem::path(ZEPHRA_WINDOWS_PACKAGE).parent_path() / "zephra.exe.debug";
    EXPECT_EQ(sections(symbols).count(".debug_info"), 1u) << symbols;
    EXPECT_NE(file_text(exe).find("zephra.exe.debug"), std::string::npos) << "no debug link";
}

// The Details of the file's properties, as Windows reads them.
TEST_F(WindowsPackage, FilePropertiesNameTheProductItsVersionAndLicence) {
    Process_options options;
    options.environment = wine_environment();
    options.timeout = std::chrono::seconds(60);
    const Process_result version = run_process(
        ZEPHRA_WINE,
        {windows_program("windows-programs/file_version.exe"), windows_path(shipped("zephra.exe"))},
        options);
    EXPECT_EQ(version.exit_status, 0) << version.err;
    const std::vector<std::string> expected{
        "File version 0.1.0.0",
        "Product version 0.1.0.0",
        "CompanyName: the ZEPHRA developers",
        "FileDescription: ZEPHRA, a LADSPA host for live sound",
        "FileVersion: 0.1",
        "InternalName: zephra",
        "LegalCopyright: Copyright (c) 2026 the ZEPHRA developers, MIT License",
        "OriginalFilename: zephra.exe",
        "ProductName: ZEPHRA",
        "ProductVersion: 0.1",
    };
    // A Windows program's standard output, in text mode.
    EXPECT_EQ(lines_without_newlines(replaced(version.out, "\r\n", "\n")), expected);
}

} // namespace
