#pragma once

// Our stand-in for getopt_long's option table: one table per program names each option,
// its value and its help, and drives the program's parsing, its --help lines and the list
// of options its usage errors offer. Never parses or prints by itself.

#include <span>
#include <string>
#include <string_view>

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

// "--port, --device, --help or --version"
std::string OptionList(std::span<const OptionSpec> options);

}  // namespace platform
