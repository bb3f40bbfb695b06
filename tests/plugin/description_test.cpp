// The ten-line report, byte for byte, for plugins of unusual shapes.
#include "plugin/description.h"
#include "plugin_host_test.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using Description = Plugin_host_test;

// The Module line is left out of the table because it holds the fixture's full path, which the
// test adds itself.
struct Report_case {
    const char* fixture;
    // Everything after the Module line.
    const char* rest;
};

// A port is written as index, dash, name and a space, and the space stays after the last one. A
// port named "Left in 1-" therefore reads "0-Left in 1- ", and one with an empty name "0- ". A
// line without ports ends right after its label's space. The UniqueID is printed as a signed
// number, hence -1.
const Report_case report_cases[] = {
    {"plugin_no_ports", "UniqueID    : -1\n"
                        "Name        : No ports\n"
                        "Description : no_ports\n"
                        "Maker       : ZEPHRA tests\n"
                        "Copyright   : None\n"
                        "I-SND ports : \n"
                        "O-SND ports : \n"
                        "I-CTL ports : \n"
                        "O-CTL ports : \n"},
    {"plugin_empty_texts", "UniqueID    : 4242\n"
                           "Name        : Fixture plugin\n"
                           "Description : fixture\n"
                           "Maker       : \n"
                           "Copyright   : None\n"
                           "I-SND ports : 0-Left in 1- \n"
                           "O-SND ports : 2-Out \n"
                           "I-CTL ports : \n"
                           "O-CTL ports : \n"},
    {"plugin_null_texts", "UniqueID    : 77\n"
                          "Name        : \n"
                          "Description : \n"
                          "Maker       : \n"
                          "Copyright   : \n"
                          "I-SND ports : 0- \n"
                          "O-SND ports : 1-Out \n"
                          "I-CTL ports : \n"
                          "O-CTL ports : \n"},
    // Audio lines before control lines, whatever the port order.
    {"plugin_record", "UniqueID    : 4242\n"
                      "Name        : Fixture plugin\n"
                      "Description : fixture\n"
                      "Maker       : ZEPHRA tests\n"
                      "Copyright   : None\n"
                      "I-SND ports : 1-Input \n"
                      "O-SND ports : 2-Output \n"
                      "I-CTL ports : 0-Gain \n"
                      "O-CTL ports : 3-Level \n"},
    {"plugin_controls_only", "UniqueID    : 4242\n"
                             "Name        : Fixture plugin\n"
                             "Description : fixture\n"
                             "Maker       : ZEPHRA tests\n"
                             "Copyright   : None\n"
                             "I-SND ports : \n"
                             "O-SND ports : \n"
                             "I-CTL ports : 1-Threshold \n"
                             "O-CTL ports : 0-Peak 2-Gain reduction 3-Latency \n"},
};

TEST_F(Description, ReportsEachPluginByteForByte) {
    for (const Report_case& expected : report_cases) {
        SCOPED_TRACE(expected.fixture);
        // Has to come first: print_description() is handed only a stream, so it reports the plugin
        // built last.
        build(expected.fixture);
        std::ostringstream out;
        // The marker goes to the returned stream, so it lands in the text only if that is the
        // stream passed in. It also shows that nothing follows the last newline.
        print_description(out) << "<end>";
        EXPECT_EQ("Module      : " + fixture_path(expected.fixture) + "\n" + expected.rest +
                      "<end>",
                  out.str());
    }
}

// The "/./" leads to the same file as the plain path, so a host that tidied the path would print
// something else.
TEST_F(Description, NamesTheModuleAsItWasGiven) {
    const std::string name = std::string(ZEPHRA_FIXTURE_DIR) + "/./plugin_no_ports.so";
    build(name);
    std::ostringstream out;
    print_description(out);
    // The + 1 keeps the newline, so extra text after the name fails the test. With no newline at
    // all, npos + 1 wraps to 0 and the empty string fails as well.
    EXPECT_EQ("Module      : " + name + "\n", out.str().substr(0, out.str().find('\n') + 1));
}

} // namespace
