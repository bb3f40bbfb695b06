/*
 * Splits with getline, which drops the newlines, and the second form puts them back: "a\n\nb"
 * gives "a", "" and "b", and an empty text gives no lines.
 */
#include "text_lines.h"

#include <sstream>

std::vector<std::string> lines_without_newlines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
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
