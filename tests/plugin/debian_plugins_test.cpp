// Debian's own LADSPA plugins, each loaded by the built program in a child
// process: a broken library may take its host down, and that must show as a
// failed case, not as a lost test run.
#include "child_process.h"
#include "plugin/dynamic_library.h"
#include "testing/expectations.h"
#include "text_lines.h"

#include <gtest/gtest.h>
#include <ladspa.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const packages[] = {"ladspa-sdk", "swh-plugins", "cmt", "tap-plugins"};

// Asked at test time, so a package that grows or loses a plugin is followed.
std::vector<std::string> libraries_of(const std::string& package) {
    const Process_result listed = run_process("/usr/bin/dpkg", {"-L", package});
    std::vector<std::string> libraries;
    for (const std::string& line : lines_without_newlines(listed.out)) {
        if (ends_with(line, ".so")) {
            libraries.push_back(line);
        }
    }
    return libraries;
}

struct Library {
    std::string package;
    std::string path;
};

void PrintTo(const Library& library, std::ostream* out) {
    *out << library.path;
}

std::vector<Library> all_libraries() {
    std::vector<Library> all;
    for (const char* package : packages) {
        for (const std::string& path : libraries_of(package)) {
            all.push_back({package, path});
        }
    }
    return all;
}

// No plugin has this many input controls, so every plugin that loads ends
// at the count check, right after its report. With no values, a plugin
// without input controls would go on to open the sound card.
constexpr int impossible_control_count = 1000;

Process_result run_zephra(const std::string& library) {
    std::vector<std::string> arguments{"--module", library};
    arguments.insert(arguments.end(), impossible_control_count, "0");
    Process_options options;
    // The program keeps every plugin instance until it exits, so what
    // LeakSanitizer finds here is a plugin's own (swh's hermes filter drops
    // blocks it allocates, found or not depending on what the stack still
    // holds), and it would replace the exit status with the sanitizer's.
    options.environment["ASAN_OPTIONS"] = "allocator_may_return_null=1:detect_leaks=0";
    return run_process(ZEPHRA_BINARY, arguments, options);
}

const char* const report_labels[] = {
    "Module      : ", "UniqueID    : ", "Name        : ", "Description : ", "Maker       : ",
    "Copyright   : ", "I-SND ports : ", "O-SND ports : ", "I-CTL ports : ", "O-CTL ports : "};

std::string wrong_count_head(const std::string& library) {
    return "Error: Wrong number of input control parameters. The module " + library +
           " needs exactly ";
}

std::string wrong_count_message(const std::string& library, const std::string& count) {
    return wrong_count_head(library) + count + " parameter/s to run. See the I-CTL ports\n";
}

class DebianPlugin : public ::testing::TestWithParam<Library> {};

TEST_P(DebianPlugin, LoadsOrIsRefusedCleanly) {
    const std::string& library = GetParam().path;
    const Process_result result = run_zephra(library);
    ASSERT_FALSE(result.timed_out);
    ASSERT_EQ(0, result.signal) << result.err;
    EXPECT_EQ(1, result.exit_status) << result.err;
    EXPECT_EQ(0u, result.out.rfind("This is ZEPHRA 0.1 using ", 0)) << result.out;

    if (result.err == "Error: Unable to load " + library + "\n") {
        EXPECT_EQ("", after_banner(result.out));
        return;
    }
    const std::vector<std::string> report = lines_without_newlines(after_banner(result.out));
    ASSERT_EQ(11u, report.size()) << result.out;
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(0u, report[i].rfind(report_labels[i], 0)) << report[i];
    }
    EXPECT_EQ(std::string(report_labels[0]) + library, report[0]);
    EXPECT_EQ("", report[10]);

    // The count in the message agrees with the report: none exactly when the
    // I-CTL line is empty.
    const std::string head = wrong_count_head(library);
    ASSERT_EQ(0u, result.err.rfind(head, 0)) << result.err;
    const std::string count =
        result.err.substr(head.size(), result.err.find(' ', head.size()) - head.size());
    ASSERT_FALSE(count.empty());
    ASSERT_EQ(std::string::npos, count.find_first_not_of("0123456789")) << result.err;
    EXPECT_EQ(wrong_count_message(library, count), result.err);
    EXPECT_EQ(count == "0", report[8] == report_labels[8]) << report[8];
}

std::string case_name(const ::testing::TestParamInfo<Library>& info) {
    std::string name =
        info.param.package + "_" + info.param.path.substr(info.param.path.rfind('/') + 1);
    name = name.substr(0, name.size() - 3);
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Packages, DebianPlugin, ::testing::ValuesIn(all_libraries()), case_name);

TEST(DebianPackages, EachPackageProvidesPluginLibraries) {
    for (const char* package : packages) {
        EXPECT_FALSE(libraries_of(package).empty())
            << package << " is not installed (scripts/install-deps.sh installs it)";
    }
}

// The expected report, written from the plugin's own descriptor as this
// program read it in-process.
std::string expected_report(const std::string& library, const LADSPA_Descriptor& descriptor) {
    std::ostringstream out;
    out << report_labels[0] << library << "\n";
    out << report_labels[1] << static_cast<int>(descriptor.UniqueID) << "\n";
    out << report_labels[2] << descriptor.Name << "\n";
    out << report_labels[3] << descriptor.Label << "\n";
    out << report_labels[4] << descriptor.Maker << "\n";
    out << report_labels[5] << descriptor.Copyright << "\n";
    const LADSPA_PortDescriptor kinds[] = {
        LADSPA_PORT_AUDIO | LADSPA_PORT_INPUT, LADSPA_PORT_AUDIO | LADSPA_PORT_OUTPUT,
        LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT, LADSPA_PORT_CONTROL | LADSPA_PORT_OUTPUT};
    for (int line = 0; line < 4; ++line) {
        out << report_labels[6 + line];
        for (unsigned long port = 0; port < descriptor.PortCount; ++port) {
            if (descriptor.PortDescriptors[port] == kinds[line]) {
                out << port << "-" << descriptor.PortNames[port] << " ";
            }
        }
        out << "\n";
    }
    return out.str();
}

unsigned long input_control_count(const LADSPA_Descriptor& descriptor) {
    return static_cast<unsigned long>(std::count(descriptor.PortDescriptors,
                                                 descriptor.PortDescriptors + descriptor.PortCount,
                                                 LADSPA_PORT_CONTROL | LADSPA_PORT_INPUT));
}

const LADSPA_Descriptor* first_descriptor(const std::string& library) {
    const Library_handle handle = open_library(library.c_str());
    if (handle == nullptr) {
        return nullptr;
    }
    void* const symbol = find_symbol(handle, "ladspa_descriptor");
    if (symbol == nullptr) {
        return nullptr;
    }
    LADSPA_Descriptor_Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function(0);
}

class DebianReport : public ::testing::TestWithParam<const char*> {};

TEST_P(DebianReport, MatchesThePluginsOwnDescriptorByteForByte) {
    const std::string library = std::string(ZEPHRA_LADSPA_DIR) + "/" + GetParam();
    const LADSPA_Descriptor* const descriptor = first_descriptor(library);
    ASSERT_NE(nullptr, descriptor) << library;
    const Process_result result = run_zephra(library);
    ASSERT_EQ(0, result.signal) << result.err;
    EXPECT_EQ(1, result.exit_status);
    EXPECT_EQ(expected_report(library, *descriptor) + "\n", after_banner(result.out));
    EXPECT_EQ(wrong_count_message(library, std::to_string(input_control_count(*descriptor))),
              result.err);
}

// The SDK's amplifier and delay, and a swh compressor with output controls.
INSTANTIATE_TEST_SUITE_P(Libraries, DebianReport,
                         ::testing::Values("amp.so", "delay.so", "sc4_1882.so"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
