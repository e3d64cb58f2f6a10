#pragma once

// Our stand-in for getopt_long: one table per program names each option, its value and its
// help, and drives the program's parsing, its --help lines and its usage errors. The
// parser only sorts the words; what a value means is the program's to judge. No I/O.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct OptionSpec {
    std::string_view name;       // "--port"
    std::string_view shortName;  // "-h"; empty when there is none
    std::string_view value;      // what the value is called ("COMn"); empty for a flag
    std::string_view help;       // may run over lines; each is indented to the help column

    bool TakesValue() const { return !value.empty(); }
};

// The row whose name or short name is `name`, or nullptr.
const OptionSpec* FindOption(std::span<const OptionSpec> options, std::string_view name);

// One line per option, "  -h, --help      print this help", each help starting at
// `column` (counted from the line's start).
std::string OptionHelp(std::span<const OptionSpec> options, std::size_t column);

// Whether words that are not options may follow the options (a command and its
// arguments), or every word must be an option or an option's value.
enum class Operands { Refused, AfterOptions };

// One option as given, in the order given; `value` is empty for a flag.
struct GivenOption {
    const OptionSpec* option;
    std::string_view value;

    bool Is(std::string_view name) const { return option->name == name; }
};

struct ParsedArguments {
    std::vector<GivenOption> options;
    std::vector<std::string_view> operands;  // every word after the options
    // What is wrong, naming the word ("unknown option '--colour'"); empty when every word
    // was understood.
    std::string error;

    bool ok() const { return error.empty(); }
};

// Sorts `args` (the words after the program's name) by `options`. A long option takes its
// value as the next word or after '=' ("--port=COM3"); "-h" means "--help" wherever the
// table has one. With operands allowed, the first word that is no option of the table
// ("-5", "move") ends the options, and so does "--"; "--" itself is not an operand.
ParsedArguments ParseArguments(std::span<const OptionSpec> options,
                               std::span<const std::string_view> args, Operands operands);

// The same for main's own arguments.
ParsedArguments ParseArguments(std::span<const OptionSpec> options, int argc,
                               const char* const* argv, Operands operands);

// The message of a usage error, whole: the program's name, the problem, and where to read
// more ("Try 'lcdwall-send --help' for more information."), each line ending in '\n'.
std::string UsageErrorText(std::string_view program, std::string_view problem);

}  // namespace platform
