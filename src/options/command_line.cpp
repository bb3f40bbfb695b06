#include "options/command_line.h"

#include "errors.h"
#include "options/float_token.h"

#include <boost/any.hpp>
#include <boost/program_options.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace boost {
// Found through boost::any by argument-dependent lookup, and preferred over
// the library's generic conversion (its last parameter is int, not long), so
// every float option, and each element of the parameters list, goes through
// stream extraction. Living inside the library's own validation keeps the
// library's order of errors: a repeated option before a bad value is still
// reported as the repetition.
void validate(boost::any& store, const std::vector<std::string>& tokens, float*, int) {
    namespace po = boost::program_options;
    po::validators::check_first_occurrence(store);
    const std::string& token = po::validators::get_single_string(tokens);
    const std::optional<float> value = read_float_token(token);
    if (!value) {
        boost::throw_exception(po::invalid_option_value(token));
    }
    store = boost::any(*value);
}
} // namespace boost

namespace {

namespace po = boost::program_options;

constexpr unsigned help_line_length = 80;
constexpr int unlimited = -1;

po::options_description make_options(Settings_record& settings) {
    po::options_description options("Allowed options", help_line_length);
    // The float defaults carry their text: the library would write 0.1f with
    // nine digits, and that would also widen the first column of every line.
    po::options_description_easy_init add = options.add_options();
    add("help", "produce this help message");
    add("fs", po::value<std::uint32_t>(&settings.fs)->default_value(44100, "44100"),
        "Sampling frecuency");
    add("buffersize", po::value<std::uint32_t>(&settings.buffersize)->default_value(512, "512"),
        "Buffer size in samples");
    add("ilatency", po::value<float>(&settings.ilatency)->default_value(0.1f, "0.1"),
        "Suggested input latency");
    add("olatency", po::value<float>(&settings.olatency)->default_value(0.1f, "0.1"),
        "Suggested output latency");
    add("module", po::value<std::string>(&settings.module),
        "Module filename, this option is mandatory");
    add("parameters", po::value<std::vector<float>>(&settings.parameters), "Module parameters");
    return options;
}

bool is_quote(char c) {
    return c == '\'' || c == '"';
}

// A shell that passes quotes through (Windows' does) must not make them part
// of the file name.
void strip_matching_quotes(std::string& text) {
    if (text.size() >= 2 && is_quote(text.front()) && text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
}

[[noreturn]] void parser_failure(std::ostream& err, const char* kind) {
    err << kind << "\n";
    throw Error::Parse_param();
}

po::variables_map parse_and_store(int argc, const char* const argv[],
                                  const po::options_description& options, std::ostream& err) {
    po::positional_options_description positional;
    positional.add("parameters", unlimited);
    po::variables_map map;
    // The handlers are tried in this order; derived kinds fall into the row
    // of their base. The library's own message is never shown.
    try {
        po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(),
                  map);
    } catch (const po::invalid_syntax&) {
        parser_failure(err, "invalid_syntax");
    } catch (const po::unknown_option&) {
        parser_failure(err, "unknown_option");
    } catch (const po::ambiguous_option&) {
        parser_failure(err, "ambiguous_option");
    } catch (const po::multiple_values&) {
        parser_failure(err, "multiple_values");
    } catch (const po::multiple_occurrences&) {
        parser_failure(err, "multiple_occurrences");
    } catch (const po::validation_error&) {
        parser_failure(err, "validation_error");
    } catch (const po::too_many_positional_options_error&) {
        parser_failure(err, "too_many_positional_options_error");
    } catch (const po::invalid_command_line_style&) {
        parser_failure(err, "invalid_command_line_style");
    }
    return map;
}

} // namespace

Parse_outcome parse_options(int argc, const char* const argv[], Settings_record& settings,
                            std::ostream& out, std::ostream& err) {
    const po::options_description options = make_options(settings);
    po::variables_map map = parse_and_store(argc, argv, options, err);
    po::notify(map);
    strip_matching_quotes(settings.module);
    if (map.count("help")) {
        out << options << "\n";
        return Parse_outcome::help;
    }
    if (!map.count("module")) {
        throw Error::Parse_param();
    }
    return Parse_outcome::run;
}

Parse_outcome parse_command_line(int argc, const char* const argv[]) {
    return parse_options(argc, argv, Settings, std::cout, std::cerr);
}
