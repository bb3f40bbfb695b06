#include "options/float_token.h"

#include <cctype>
#include <locale>
#include <sstream>

std::optional<float> read_float_token(const std::string& token) {
    // Extraction skips leading blanks, but a blank is no part of a number.
    if (token.empty() || std::isspace(static_cast<unsigned char>(token.front()))) {
        return std::nullopt;
    }
    std::istringstream stream(token);
    stream.imbue(std::locale::classic());
    float value = 0.0f;
    stream >> value;
    if (stream.fail() || stream.peek() != std::istringstream::traits_type::eof()) {
        return std::nullopt;
    }
    return value;
}
