// How a float option value is read: the whole token, as standard stream
// extraction reads a float. The option library's own conversion also takes
// "inf" and "nan", which no latency or control value may be.
#pragma once

#include <optional>
#include <string>

std::optional<float> read_float_token(const std::string& token);
