/*
 * Splits text at newlines with one shared splitter, on which the other two functions build.
 */
#include "text_lines.h"

#include <sstream>

std::vector<std::string> lines_without_newlines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline opens no further line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> lines_with_newlines(const std::string& text) {
    std::vector<std::string> lines = lines_without_newlines(text);
    for (std::string& line : lines) {
        line += '\n';
    }
    return lines;
}

std::string last_lines(const std::string& text, std::size_t count) {
    const std::vector<std::string> lines = lines_with_newlines(text);
    std::string tail;
    // The comparison keeps the unsigned subtraction from wrapping: 3 lines with a count of 5 start
    // at 0.
    for (std::size_t at = lines.size() > count ? lines.size() - count : 0; at < lines.size();
         ++at) {
        tail += lines[at];
    }
    return tail;
}
