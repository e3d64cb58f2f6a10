/*
 * Checks how ParseArguments sorts command-line words against an option table into given options
 * and operands, and the error text it returns for each kind of bad word. Operands::Refused turns
 * any word that is not an option into an error, while Operands::AfterOptions makes the first such
 * word, and every word after it, an operand. Outcome flattens a parse into one line, so each case
 * is a single string comparison. The last two tests cover the usage-error wording and the
 * argc/argv overload, which drops the program's name.
 */
#include "platform/OptionTable.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::Operands;

// Only --port takes a value, and its third field is the hint shown in the missing-value error
// ("expected COMn"). --version has the short form -V. The cases also expect -h to give --help even
// though its short field is empty.
constexpr platform::OptionSpec kOptions[] = {
    {"--port", "", "COMn", "the port"},
    {"--dry-run", "", "", "print only"},
    {"--help", "", "", "print this help"},
    {"--version", "-V", "", "print the version"},
};

// What a parse came to, written out: "--port=COM3 --dry-run | move -5" or the error.
std::string Outcome(std::vector<std::string_view> args, Operands operands) {
    const platform::ParsedArguments parsed = platform::ParseArguments(kOptions, args, operands);
    // When the parse fails only the error text is compared, so a failed case never looks at
    // options or operands.
    if (!parsed.ok()) {
        return "error: " + parsed.error;
    }
    std::string text;
    // Each option is printed by its long name, so -V shows as --version. A value is printed only
    // for options that take one, so an empty value still shows, as "--port=".
    for (const platform::GivenOption& given : parsed.options) {
        text += std::string(given.option->name);
        if (given.option->TakesValue()) {
            text += "=" + std::string(given.value);
        }
        text += " ";
    }
    // The bar is always written: "|" alone means no options and no operands, and the space before
    // it ends the options part.
    text += "|";
    for (const std::string_view operand : parsed.operands) {
        text += " " + std::string(operand);
    }
    return text;
}

// The cases show that "--" is an unknown option under Refused but ends the options under
// AfterOptions, where it is dropped. An unknown long option is an error in both modes, while an
// unknown short one such as -x starts the operands under AfterOptions. The unknown-option error
// escapes control bytes, so ESC prints as \x1B.
TEST(OptionTable, SortsWordsIntoOptionsAndOperands) {
    const struct Case {
        std::vector<std::string_view> args;
        Operands operands;
        std::string outcome;
    } cases[] = {
        {{}, Operands::Refused, "|"},
        {{"--port", "COM3", "--dry-run"}, Operands::Refused, "--port=COM3 --dry-run |"},
        {{"--port=COM3"}, Operands::Refused, "--port=COM3 |"},
        {{"--port="}, Operands::Refused, "--port= |"},
        // A value that looks like an option is still the value.
        {{"--port", "--dry-run"}, Operands::Refused, "--port=--dry-run |"},
        {{"-h", "-V"}, Operands::Refused, "--help --version |"},
        {{"--port"}, Operands::Refused, "error: --port: missing value: expected COMn"},
        {{"--dry-run=yes"}, Operands::Refused, "error: --dry-run takes no value, got 'yes'"},
        {{"--colour"}, Operands::Refused, "error: unknown option '--colour'"},
        {{"--colour=red"}, Operands::Refused, "error: unknown option '--colour=red'"},
        {{"-x"}, Operands::Refused, "error: unknown option '-x'"},
        {{"--"}, Operands::Refused, "error: unknown option '--'"},
        {{"COM3"}, Operands::Refused, "error: unexpected argument 'COM3'"},
        {{"--\x1B[2J"}, Operands::Refused, "error: unknown option '--\\x1B[2J'"},
        // The first word that is no option starts the operands: a negative number, a
        // short option the table does not have, a lone dash.
        {{"--dry-run", "move", "-5", "--port"},
         Operands::AfterOptions,
         "--dry-run | move -5 --port"},
        {{"-5", "0"}, Operands::AfterOptions, "| -5 0"},
        {{"-x"}, Operands::AfterOptions, "| -x"},
        {{"-"}, Operands::AfterOptions, "| -"},
        {{"--", "--dry-run"}, Operands::AfterOptions, "| --dry-run"},
        {{"-h", "key"}, Operands::AfterOptions, "--help | key"},
        {{"--colour", "key"}, Operands::AfterOptions, "error: unknown option '--colour'"},
    };
    // The trace lists the case's words, so a failing case can be told apart from the others in the
    // output.
    for (const Case& c : cases) {
        std::string words;
        for (const std::string_view word : c.args) {
            words += std::string(word) + " ";
        }
        SCOPED_TRACE(words);
        EXPECT_EQ(Outcome(c.args, c.operands), c.outcome);
    }
}

// Two newline-terminated lines: the program name and the message, then the same program name in
// the --help hint.
TEST(OptionTable, UsageErrorNamesTheProblemAndPointsAtHelp) {
    EXPECT_EQ(platform::UsageErrorText("lcdwall-wall", "unknown option '--colour'"),
              "lcdwall-wall: unknown option '--colour'\n"
              "Try 'lcdwall-wall --help' for more information.\n");
}

// argc is 3 and counts argv[0], but only the two words after it are parsed. Is() matches the given
// option by its long name.
TEST(OptionTable, MainsArgumentsSkipTheProgramsName) {
    const char* const argv[] = {"lcdwall-send", "--dry-run", "key"};
    const platform::ParsedArguments parsed =
        platform::ParseArguments(kOptions, 3, argv, Operands::AfterOptions);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed.options.size(), 1u);
    EXPECT_TRUE(parsed.options[0].Is("--dry-run"));
    EXPECT_EQ(parsed.operands, std::vector<std::string_view>{"key"});
}

}  // namespace
