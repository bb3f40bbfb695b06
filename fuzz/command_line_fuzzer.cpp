// Throws any argument vector at the command-line parser and aborts when an
// outcome breaks a promise the rest of the host relies on: a refusal names
// one parser error kind on one line (or none, for a missing module) and then
// leaves the settings untouched; help and a run need their option on the
// line; options it does not name keep their defaults; numbers that reach the
// plugin and the stream are finite, and control values are read from the
// line's own tokens; and the same line always parses the same way.
#include "parse_command_line.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr std::size_t max_arguments = 64;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "command_line_fuzzer: broken promise: %s\n", what);
        std::abort();
    }
}

// The bytes split on NUL; a trailing piece without NUL is an argument too.
std::vector<std::string> split_arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size && arguments.size() < max_arguments; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() && arguments.size() < max_arguments) {
        arguments.push_back(current);
    }
    return arguments;
}

// The entry catches only the four error kinds; anything else would end the
// program with an uncaught exception.
Parsed_line parse(const std::vector<std::string>& arguments) {
    try {
        return parse_line(arguments);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "command_line_fuzzer: escaped exception: %s\n", failure.what());
        std::abort();
    }
}

bool same_settings(const Settings_record& a, const Settings_record& b) {
    // Compared bit for bit: a parameter may be -0, which equals +0.
    auto same_float = [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    if (a.fs != b.fs || a.buffersize != b.buffersize || !same_float(a.ilatency, b.ilatency) ||
        !same_float(a.olatency, b.olatency) || a.module != b.module ||
        a.parameters.size() != b.parameters.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.parameters.size(); ++i) {
        if (!same_float(a.parameters[i], b.parameters[i])) {
            return false;
        }
    }
    return true;
}

// Whether some token is written as the long option `name` or a prefix of
// it. Only a necessary condition: the token may be the value of the option
// before it, or stand after a "--" that ends option processing (a "--" may
// itself be such a value, so it cannot end the scan).
bool mentions(const std::vector<std::string>& arguments, const std::string& name) {
    for (const std::string& token : arguments) {
        if (token.size() > 2 && token.compare(0, 2, "--") == 0) {
            const std::string written = token.substr(2, token.find('=') - 2);
            if (!written.empty() && name.compare(0, written.size(), written) == 0) {
                return true;
            }
        }
    }
    return false;
}

bool is_kind_line(const std::string& line) {
    static const char* const kinds[] = {"invalid_syntax",
                                        "unknown_option",
                                        "ambiguous_option",
                                        "multiple_values",
                                        "multiple_occurrences",
                                        "validation_error",
                                        "too_many_positional_options_error",
                                        "too_few_positional_options_error",
                                        "invalid_command_line_style"};
    for (const char* kind : kinds) {
        if (line == std::string(kind) + "\n") {
            return true;
        }
    }
    return false;
}

// Whether `value` is what some token of the line, or the part of a token
// after its "=", reads as: control values come from the line and nowhere
// else.
bool read_from_line(const std::vector<std::string>& arguments, float value) {
    for (const std::string& token : arguments) {
        for (const std::size_t start : {std::size_t{0}, token.find('=') + 1}) {
            if (start > token.size()) {
                continue;
            }
            const char* text = token.c_str() + start;
            char* end = nullptr;
            const float read = std::strtof(text, &end);
            if (end != text && *end == '\0' && std::memcmp(&read, &value, sizeof read) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Options the line does not name keep their defaults once values are stored.
void check_defaults(const std::vector<std::string>& arguments, const Settings_record& settings) {
    check(mentions(arguments, "fs") || settings.fs == 44100, "fs default");
    check(mentions(arguments, "buffersize") || settings.buffersize == 512, "buffersize default");
    check(mentions(arguments, "ilatency") || settings.ilatency == 0.1f, "ilatency default");
    check(mentions(arguments, "olatency") || settings.olatency == 0.1f, "olatency default");
    check(std::isfinite(settings.ilatency) && std::isfinite(settings.olatency),
          "latencies are finite");
    check(settings.parameters.size() <= arguments.size(), "no more values than tokens");
    for (float value : settings.parameters) {
        check(std::isfinite(value), "control values are finite");
        check(read_from_line(arguments, value), "control values come from the line");
    }
}

const std::string& help_text() {
    static const std::string text = parse({"--help"}).out;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = split_arguments(data, size);
    const Parsed_line parsed = parse(arguments);

    if (parsed.refused) {
        check(parsed.out.empty(), "a refusal writes nothing on standard output");
        if (parsed.err.empty()) {
            // Only a missing module is refused without a line, after the
            // values have been stored.
            check(parsed.settings.module.empty(), "missing module leaves module empty");
            check_defaults(arguments, parsed.settings);
        } else {
            check(is_kind_line(parsed.err), "a refusal writes one line naming a parser kind");
            check(same_settings(parsed.settings, Settings_record{}),
                  "a refused line leaves the settings at their initial state");
        }
    } else if (parsed.outcome == Parse_outcome::help) {
        check(parsed.err.empty(), "help writes no error line");
        check(mentions(arguments, "help"), "help only when asked for");
        check(parsed.out == help_text(), "help is always the same text");
        check_defaults(arguments, parsed.settings);
    } else {
        check(parsed.err.empty() && parsed.out.empty(), "a run writes nothing");
        check(mentions(arguments, "module"), "a run needs the module option on the line");
        check_defaults(arguments, parsed.settings);
    }

    const Parsed_line again = parse(arguments);
    check(again.refused == parsed.refused && again.outcome == parsed.outcome &&
              again.out == parsed.out && again.err == parsed.err &&
              same_settings(again.settings, parsed.settings),
          "the same line parses the same way twice");
    return 0;
}
