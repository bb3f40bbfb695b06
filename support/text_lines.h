// A program's output or a file taken line by line, the one way every test
// splits a text: where a line ends in a newline that matters to the
// comparison, it is kept; where the comparison is of the words, it is not.
// An empty line is a line either way, and so is a last line without its
// newline.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::vector<std::string> lines_without_newlines(const std::string& text);
// Each line with its newline, a last one that had none included, so that
// they compare with the texts the program writes a line at a time.
std::vector<std::string> lines_with_newlines(const std::string& text);
// The last `count` lines of `text`, each ending in a newline: the end of a
// program's output, for a report.
std::string last_lines(const std::string& text, std::size_t count);
