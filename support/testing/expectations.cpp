/*
 * Each check looks at text or samples a run has already produced and reports through GoogleTest.
 * The banner check records its own failures and still returns a string, so the calling test goes
 * on after a broken banner. The others return an AssertionResult, and the caller decides with
 * EXPECT or ASSERT whether a failure ends the test.
 */
#include "testing/expectations.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>

std::string after_banner(const std::string& out, const std::string& version_text) {
    const std::string first = "This is ZEPHRA 0.1 using " + version_text + "\n";
    EXPECT_EQ(first, out.substr(0, first.size()));
    const std::size_t maker_end = out.find('\n', first.size());
    if (maker_end == std::string::npos) {
        ADD_FAILURE() << "no maker's line in: " << out;
        return "";
    }
    EXPECT_LT(first.size(), maker_end) << "the maker's line is empty";
    EXPECT_EQ("\n", out.substr(maker_end + 1, 1)) << "no empty line after the banner";
    // When the maker's newline is the last character, `maker_end + 2` is one past the size and
    // substr would throw: with 40 characters and the newline at 39, 41 is cut to 40 and the result
    // is empty.
    return out.substr(std::min(out.size(), maker_end + 2));
}

std::string after_banner(const std::string& out) {
    return after_banner(out, Pa_GetVersionText());
}

testing::AssertionResult starts_with(const std::vector<float>& played, std::size_t offset,
                                     const std::vector<float>& expected) {
    if (played.size() < offset + expected.size()) {
        return testing::AssertionFailure() << "only " << played.size() << " samples played, "
                                           << offset + expected.size() << " needed";
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Compares bits, not values: equal NaNs pass, while 0.0 and -0.0 differ.
        if (std::memcmp(&played[offset + i], &expected[i], sizeof(float)) != 0) {
            return testing::AssertionFailure()
                   << "sample " << i << " (played at " << offset + i << ") is "
                   << played[offset + i] << ", expected " << expected[i];
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult ends_with(const std::string& text, const std::string& end) {
    // The size test comes first because the unsigned subtraction would wrap for a `text` shorter
    // than `end`.
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "does not end with [" << end << "]: [" << text << "]";
}

testing::AssertionResult no_sanitizer_report(const std::string& err) {
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"}) {
        const std::size_t found = err.find(mark);
        if (found != std::string::npos) {
            return testing::AssertionFailure() << err.substr(found, 4000);
        }
    }
    return testing::AssertionSuccess();
}
