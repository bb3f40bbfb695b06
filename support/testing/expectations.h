// Checks that the tests share, as GoogleTest assertions that name what
// differs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// Checks the three banner lines at the head of `out` (the first naming
// `version_text`, then the maker's line, then an empty line) and returns what
// follows them. Without a version text, the real PortAudio's.
std::string after_banner(const std::string& out, const std::string& version_text);
std::string after_banner(const std::string& out);

// `played` from `offset` on starts with exactly `expected`, bit for bit; the
// first difference is named.
testing::AssertionResult starts_with(const std::vector<float>& played, std::size_t offset,
                                     const std::vector<float>& expected);

// `text` ends with `end`; the whole text is shown if not.
testing::AssertionResult ends_with(const std::string& text, const std::string& end);

// The program's standard error holds no report of a sanitizer it may be
// built with. A program stopped by SIGINT never reaches the exit status by
// which a sanitizer would otherwise tell.
testing::AssertionResult no_sanitizer_report(const std::string& err);
