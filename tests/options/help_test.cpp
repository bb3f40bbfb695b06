// Help ends the process, so it is checked on the real program.
#include "process.h"

#include <gtest/gtest.h>

namespace {

const std::string help_text = "Allowed options:\n"
                              "  --help                  produce this help message\n"
                              "  --fs arg (=44100)       Sampling frecuency\n"
                              "  --buffersize arg (=512) Buffer size in samples\n"
                              "  --ilatency arg (=0.1)   Suggested input latency\n"
                              "  --olatency arg (=0.1)   Suggested output latency\n"
                              "  --module arg            Module filename, this option is "
                              "mandatory\n"
                              "  --parameters arg        Module parameters\n"
                              "\n";

// Everything after the banner's three lines.
std::string after_banner(const std::string& out) {
    std::size_t position = 0;
    for (int line = 0; line < 3 && position != std::string::npos; ++line) {
        position = out.find('\n', position);
        if (position != std::string::npos) {
            ++position;
        }
    }
    return position == std::string::npos ? "" : out.substr(position);
}

TEST(Help, PrintsTheHelpTextAfterTheBannerAndExitsWithZero) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"--help", "--module", "x.dll"}}) {
        const Process_result result = run_process(ZEPHRA_BINARY, arguments);
        EXPECT_EQ(0, result.exit_status);
        EXPECT_EQ(help_text, after_banner(result.out));
        EXPECT_EQ("", result.err);
    }
}

TEST(Help, IsNotShownWhenTheLineAlsoHoldsAnError) {
    const Process_result result = run_process(ZEPHRA_BINARY, {"--help", "--rate", "1"});
    EXPECT_EQ(1, result.exit_status);
    EXPECT_EQ("", after_banner(result.out));
    EXPECT_EQ("unknown_option\nSytax error. Type --help for help\n", result.err);
}

} // namespace
