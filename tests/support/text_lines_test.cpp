// How the tests split what the program printed: an empty line or a last
// line without its newline lost or invented here would make a status line
// seem missing or extra.
#include "program_texts.h"
#include "text_lines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// One text and what each splitter must make of it. Both lists hold the same lines in the same
// order and differ only in the newline that ends each entry of the second.
struct Split_case {
    std::string text;
    Lines without_newlines;
    // A last line that lacks its newline is given one here: "one\n\ntwo" ends in "two\n".
    Lines with_newlines;
};

// A newline ends a line and does not start another: "\n" is one empty line, while the empty text
// has no lines at all.
TEST(TextLines, KeepEmptyLinesAndALastLineWithoutItsNewline) {
    const Split_case cases[] = {
        {"", {}, {}},
        {"\n", {""}, {"\n"}},
        {"one\ntwo\n", {"one", "two"}, {"one\n", "two\n"}},
        {"one\n\ntwo", {"one", "", "two"}, {"one\n", "\n", "two\n"}},
        {"O-UNDERFLOW! \n\n\n", {"O-UNDERFLOW! ", "", ""}, {"O-UNDERFLOW! \n", "\n", "\n"}},
    };
    for (const Split_case& split : cases) {
        EXPECT_EQ(split.without_newlines, lines_without_newlines(split.text)) << split.text;
        EXPECT_EQ(split.with_newlines, lines_with_newlines(split.text)) << split.text;
    }
}

// An empty line counts as a line, so the last one of "one\n\n" is "\n". A count beyond the lines
// there are gives the whole text, and a count of 0 gives nothing.
TEST(TextLines, TheLastLinesEndInANewlineAndCountALastLineWithoutOne) {
    const struct {
        std::string text;
        std::size_t count;
        std::string last;
    } cases[] = {
        {"", 2, ""},
        {"one\ntwo\nthree\n", 2, "two\nthree\n"},
        {"one\ntwo\nthree", 1, "three\n"},
        {"one\n\n", 1, "\n"},
        {"one\ntwo\n", 5, "one\ntwo\n"},
        {"one\ntwo\n", 0, ""},
    };
    for (const auto& test_case : cases) {
        EXPECT_EQ(test_case.last, last_lines(test_case.text, test_case.count))
            << test_case.text << ", " << test_case.count;
    }
}

TEST(TextLines, AfterTheNoticeIsWhatFollowsItsFirstAppearance) {
    const std::string banner = "This is ZEPHRA\n\n";
    // Without the notice the result is empty, just as when nothing follows it, so an empty result
    // alone does not show that the notice was printed.
    EXPECT_EQ("", text_after_notice(banner + "O-UNDERFLOW! \n"));
    EXPECT_EQ(Lines{}, lines_after_notice(banner + "O-UNDERFLOW! \n"));
    EXPECT_EQ("", text_after_notice(banner + running_notice));
    // The notice stands here twice: the cut comes after the first, and the second stays in the
    // result as ordinary text.
    const std::string out = banner + running_notice + "O-UNDERFLOW! \n\n" + running_notice;
    EXPECT_EQ("O-UNDERFLOW! \n\n" + running_notice, text_after_notice(out));
    // The expected last line is the notice less its final newline. The outer parentheses keep the
    // macro from splitting the braced list at its commas.
    EXPECT_EQ((Lines{"O-UNDERFLOW! ", "", running_notice.substr(0, running_notice.size() - 1)}),
              lines_after_notice(out));
}

// The cases of a device that goes and comes back count these lines: a
// matcher that took any line, or none, would pass or fail them whatever the
// program wrote.
TEST(TextLines, TheLinesOfALostDeviceAreToldFromTheirNeighbours) {
    // A lost line may carry an error, but only with its number before the words, and a line cut
    // short is refused. The waiting time must be in whole seconds, the time of a return must have
    // exactly one decimal: "12.0" passes, "12" and "0.45" do not.
    const struct {
        std::string line;
        bool lost;
        bool still_waiting;
        // -1 marks a line that does not tell of a device's return.
        double back_seconds;
    } cases[] = {
        {device_lost_line(), true, false, -1},
        {device_lost_line("-9999 Unanticipated host error"), true, false, -1},
        {device_lost_line("-9988 Invalid stream pointer").substr(0, 70), false, false, -1},
        {device_lost_line("Unanticipated host error"), false, false, -1},
        {device_lost_start + device_lost_end.substr(1), false, false, -1},
        {"Error: -9985 Device unavailable", false, false, -1},
        {still_waiting_start + "61 s; Ctrl-C ends the run", false, true, -1},
        {still_waiting_start + "61.5 s; Ctrl-C ends the run", false, false, -1},
        {device_back_start + "0.4" + device_back_end, false, false, 0.4},
        {device_back_start + "12.0" + device_back_end, false, false, 12.0},
        {device_back_start + "12" + device_back_end, false, false, -1},
        {device_back_start + "0.45" + device_back_end, false, false, -1},
    };
    // Every line goes through all three matchers, so one that also takes another's line fails too.
    for (const auto& test_case : cases) {
        EXPECT_EQ(test_case.lost, is_device_lost_line(test_case.line)) << test_case.line;
        EXPECT_EQ(test_case.still_waiting, is_still_waiting_line(test_case.line)) << test_case.line;
        EXPECT_EQ(test_case.back_seconds, device_back_seconds(test_case.line)) << test_case.line;
    }
}

} // namespace
