// Help ends the process, so it is checked on the real program.
#include "child_process.h"
#include "program_texts.h"
#include "testing/expectations.h"

#include <gtest/gtest.h>

namespace {

// The second line names a module as well, and help still has to win, with nothing on standard
// error.
TEST(Help, PrintsTheHelpTextAfterTheBannerAndExitsWithZero) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--help"}, {"--help", "--module", "x.dll"}}) {
        const Process_result result = run_process(ZEPHRA_BINARY, arguments);
        EXPECT_EQ(0, result.exit_status);
        EXPECT_EQ(help_text, after_banner(result.out));
        EXPECT_EQ("", result.err);
    }
}

// --help comes first, yet the unknown option decides. Standard error holds the parser's line and
// then the syntax text, compared as one string.
TEST(Help, IsNotShownWhenTheLineAlsoHoldsAnError) {
    const Process_result result = run_process(ZEPHRA_BINARY, {"--help", "--rate", "1"});
    EXPECT_EQ(1, result.exit_status);
    EXPECT_EQ("", after_banner(result.out));
    EXPECT_EQ("unknown_option\n" + syntax_error, result.err);
}

} // namespace
