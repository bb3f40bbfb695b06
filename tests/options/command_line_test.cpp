// Command lines as users and scripts write them, against what the parser
// stores or refuses.
#include "parse_command_line.h"
#include "program_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Both kinds of line run through one loop. A run row also has its settings compared, and a refuse
// row does not say why it was refused.
enum class Expect { run, refuse };

// runs() and refused() fill this by position, so a member added or moved here has to be matched in
// both.
struct Case {
    std::vector<std::string> arguments;
    Expect outcome;
    // For a refusal: the line on standard error ("" for none). Otherwise the
    // settings that must be stored.
    std::string error_line;
    // Left at its defaults in a refusal, where the loop does not read it.
    Settings_record settings;
};

// The defaults are what a line gets for the options it leaves out. The arguments come in a
// different order from the record's members, and neighbours share a type, so a swap still
// compiles: stored("p", {}, 44100, 512, 0.25f, 1.5f) means ilatency 0.25 and olatency 1.5.
Settings_record stored(std::string module, std::vector<float> parameters = {},
                       std::uint32_t fs = 44100, std::uint32_t buffersize = 512,
                       float ilatency = 0.1f, float olatency = 0.1f) {
    return Settings_record{fs,       buffersize,        ilatency,
                           olatency, std::move(module), std::move(parameters)};
}

Case runs(std::vector<std::string> arguments, Settings_record settings) {
    return {std::move(arguments), Expect::run, "", std::move(settings)};
}

// The line is compared whole, so it carries its newline. An empty one stands for a refusal without
// a message, as when the module is missing.
Case refused(std::vector<std::string> arguments, std::string line) {
    return {std::move(arguments), Expect::refuse, std::move(line), {}};
}

// What the settings hold before anything is stored, for comparison after a failed parse.
const Settings_record initial{};

// Compares member by member, so a failure names the setting that differs. A member added to
// Settings_record goes unchecked until it is added here. Floats must match exactly, which works
// because the expected values are float literals.
void expect_settings(const Settings_record& expected, const Settings_record& actual) {
    EXPECT_EQ(expected.fs, actual.fs);
    EXPECT_EQ(expected.buffersize, actual.buffersize);
    EXPECT_EQ(expected.ilatency, actual.ilatency);
    EXPECT_EQ(expected.olatency, actual.olatency);
    EXPECT_EQ(expected.module, actual.module);
    EXPECT_EQ(expected.parameters, actual.parameters);
}

TEST(CommandLine, GivesTheStoredSettingsOrTheParserErrorOfEachCommandLine) {
    // Values without an option name join the parameters in line order, so 1 2 --module p.dll 3
    // gives {1, 2, 3}. A leading minus makes -0.5 an unknown option unless it follows "--" or
    // --parameters. Only a matching pair of quotes is removed: 'p.dll' loses its quotes and ''
    // becomes empty, but a single quote or a mixed pair stays.
    const std::vector<Case> cases = {
        runs({"--module", "p.dll", "1", "2", "3"}, stored("p.dll", {1, 2, 3})),
        runs({"1", "2", "--module", "p.dll", "3"}, stored("p.dll", {1, 2, 3})),
        runs({"--module=p.dll", "--fs=22050", "--buffersize", "256"},
             stored("p.dll", {}, 22050, 256)),
        runs({"--mod", "p.dll", "--b", "256", "--i", "0.05"},
             stored("p.dll", {}, 44100, 256, 0.05f)),
        runs({"--module", "p.dll", "--", "-0.5", "3"}, stored("p.dll", {-0.5f, 3})),
        runs({"--module", "p.dll", "--parameters", "-0.5", "3"}, stored("p.dll", {-0.5f, 3})),
        runs({"--module", "p.dll", "--parameters", "1", "--parameters", "2"},
             stored("p.dll", {1, 2})),
        runs({"--module", "--help"}, stored("--help")),
        runs({"--module", "'p.dll'"}, stored("p.dll")),
        runs({"--module", "\"p.dll\""}, stored("p.dll")),
        runs({"--module", "'p.dll\""}, stored("'p.dll\"")),
        runs({"--module", "'"}, stored("'")),
        runs({"--module", "''"}, stored("")),
        runs({"--module", ""}, stored("")),
        runs({"--ilatency", "1e-2", "--module", "p"}, stored("p", {}, 44100, 512, 0.01f)),
        runs({"--olatency", "1.5", "--ilatency", ".25", "--module", "p"},
             stored("p", {}, 44100, 512, 0.25f, 1.5f)),
        runs({"--fs", "4294967295", "--buffersize", "0", "--module", "p"},
             stored("p", {}, 4294967295u, 0)),
        refused({}, ""),
        refused({"--fs", "48000"}, ""),
        refused({"--help", "--rate", "1"}, "unknown_option\n"),
        refused({"--help", "--help"}, "multiple_occurrences\n"),
        refused({"--module", "p.dll", "-0.5"}, "unknown_option\n"),
        refused({"-h"}, "unknown_option\n"),
        refused({"--FS", "512"}, "unknown_option\n"),
        refused({"--buffersize", "256", "--buffersize", "512", "--module", "p.dll"},
                "multiple_occurrences\n"),
        refused({"--module", "a", "--module", "a"}, "multiple_occurrences\n"),
        refused({"--fs", "abc", "--module", "p.dll"}, "validation_error\n"),
        refused({"--fs", "441.5", "--module", "p.dll"}, "validation_error\n"),
        refused({"--fs", "44.1k", "--module", "p.dll"}, "validation_error\n"),
        refused({"--module", "p", "1x"}, "validation_error\n"),
        refused({"--module", "p", "1,5"}, "validation_error\n"),
        refused({"--module", "p", "-"}, "validation_error\n"),
        // After "--" a token written like an option is a value all the same.
        refused({"--module", "p", "--", "--fs", "7"}, "validation_error\n"),
        refused({"--module", "p", " 1"}, "validation_error\n"),
        refused({"--module", "p", "1 "}, "validation_error\n"),
        refused({"--module", "p", "--parameters", ""}, "validation_error\n"),
        refused({"--module", "p", "1e999"}, "validation_error\n"),
        refused({"--module", "p", "0x10"}, "validation_error\n"),
        refused({"--module", "p", "inf"}, "validation_error\n"),
        refused({"--module", "p", "--", "-Infinity"}, "validation_error\n"),
        refused({"--module", "p", "--parameters", "NAN"}, "validation_error\n"),
        refused({"--ilatency", "nan", "--module", "p"}, "validation_error\n"),
        refused({"--olatency", "-inf", "--module", "p"}, "validation_error\n"),
        // The repetition comes first on the line, so it is the one reported.
        refused({"--fs", "1", "--fs", "2", "--ilatency", "inf", "--module", "p"},
                "multiple_occurrences\n"),
        refused({"--module"}, "invalid_syntax\n"),
        refused({"--module", "p", "--parameters"}, "invalid_syntax\n"),
        refused({"--help=1"}, "invalid_syntax\n"),
        refused({"--fs=", "--module", "p"}, "invalid_syntax\n"),
        // The library looks ahead at a value that is written like an option.
        refused({"--module", "--fs="}, "invalid_syntax\n"),
    };
    for (const Case& each : cases) {
        // The rows share the same checks, so the trace is what tells which command line failed.
        SCOPED_TRACE(describe(each.arguments));
        const Parsed_line parsed = parse_line(each.arguments);
        EXPECT_EQ(each.outcome == Expect::refuse, parsed.refused);
        EXPECT_EQ(each.error_line, parsed.err);
        EXPECT_EQ("", parsed.out);
        // A refusal without a message gets neither settings check: --fs 48000 alone is refused
        // only after 48000 has been stored, so its settings are not the initial ones.
        if (each.outcome == Expect::run) {
            expect_settings(each.settings, parsed.settings);
        }
        // A line that fails to parse or store leaves Settings as it was.
        if (!each.error_line.empty()) {
            expect_settings(initial, parsed.settings);
        }
    }
}

TEST(CommandLine, ReadsNumbersAtTheLimitsOfTheirTypes) {
    const Parsed_line parsed =
        parse_line({"--module", "p", "--fs", "-5", "--", "1e-40", "-0", "+2"});
    // Stops here on a refusal, since the values below would then say nothing about number reading.
    ASSERT_FALSE(parsed.refused) << parsed.err;
    // A minus sign on an unsigned value is the conversion's own business.
    EXPECT_EQ(4294967291u, parsed.settings.fs);
    // An assertion, because the lines below index the vector.
    ASSERT_EQ(3u, parsed.settings.parameters.size());
    // Below the smallest normal float, about 1.18e-38, so it must survive as a subnormal and be
    // neither refused nor turned into zero.
    EXPECT_EQ(1e-40f, parsed.settings.parameters[0]);
    // -0.0f == 0.0f holds, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(parsed.settings.parameters[1]));
    EXPECT_EQ(2.0f, parsed.settings.parameters[2]);
}

// None of these lines needs a module, and --he shows that a shortened name works too. The table
// above has the opposite case, where --help stands beside an error and the line is refused.
TEST(CommandLine, HelpIsHonouredOnlyForALineThatParses) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"--help", "--module", "x.dll"}, {"--he", "1", "2"}}) {
        SCOPED_TRACE(describe(arguments));
        const Parsed_line parsed = parse_line(arguments);
        EXPECT_FALSE(parsed.refused);
        EXPECT_EQ(Parse_outcome::help, parsed.outcome);
        EXPECT_EQ("", parsed.err);
        EXPECT_NE(std::string::npos, parsed.out.find("Allowed options:\n"));
    }
}

TEST(CommandLine, StoresEveryValueOnceTheLineIsComplete) {
    // Only a missing module: the values are copied before the refusal.
    const Parsed_line parsed = parse_line({"--fs", "48000", "7"});
    EXPECT_TRUE(parsed.refused);
    // No message, which tells this refusal from a parse error, where the settings would have
    // stayed untouched.
    EXPECT_EQ("", parsed.err);
    EXPECT_EQ(48000u, parsed.settings.fs);
    // Braces make a vector holding the one value 7; parentheses would make seven zeros.
    EXPECT_EQ(std::vector<float>{7}, parsed.settings.parameters);
}

} // namespace
