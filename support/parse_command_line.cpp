/*
 * Runs parse_options on an argv made from the words, with string streams catching what it prints,
 * and turns a Parse_param refusal into a flag.
 */
#include "parse_command_line.h"

#include "errors.h"

#include <sstream>

Parsed_line parse_line(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"zephra"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    Parsed_line parsed;
    std::ostringstream out;
    std::ostringstream err;
    try {
        parsed.outcome =
            parse_options(static_cast<int>(argv.size()), argv.data(), parsed.settings, out, err);
    } catch (const Error::Parse_param&) {
        parsed.refused = true;
    }
    // Reached after a refusal too, so what was printed before the throw is kept.
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}
