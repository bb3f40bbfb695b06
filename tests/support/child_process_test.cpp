// A child that writes far more than is kept: its beginning stays, and so do
// its last words, with the lines that only repeat the one before counted.
// A program whose device is gone may be flooded by PortAudio's complaints
// while it writes its error line, which the tests must still find.
#include "child_process.h"

#include "testing/expectations.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ChildOutput, AFloodKeepsItsBeginningAndItsLastWords) {
    Spawn_options options;
    options.output_limit = 4096;
    // 200000 complaints, a different line among them, 100000 more, the end.
    Child child("/bin/sh",
                {"-c", "yes complaint | head -n 200000 >&2; echo other >&2; "
                       "yes complaint | head -n 100000 >&2; printf 'last words\\n' >&2"},
                options);
    ASSERT_TRUE(child.finish(std::chrono::seconds(20)));

    const std::string& err = child.err();
    EXPECT_EQ(err.substr(0, 20), "complaint\ncomplaint\n");
    // The first flood is cut where the beginning ends, so its count is
    // what remained of it.
    EXPECT_TRUE(ends_with(
        err, " times more]\nother\ncomplaint\n[the line above 99999 times more]\nlast words\n"));
    EXPECT_LT(err.size(), 3 * options.output_limit);
    // Counted in full, however little is kept: 300000 complaints of 10
    // bytes, "other" and "last words".
    EXPECT_EQ(child.err_bytes(), 300000u * 10 + 6 + 11);
}

} // namespace
