/*
 * Sorts command-line words against a table of OptionSpec rows and formats that table's help and
 * usage errors. ParseArguments walks the words once, looking each up through Lookup (FindOption
 * plus the "-h" fallback) and splitting "--name=value" or taking the next word as the value. Each
 * recognised option is recorded in order, and the remaining words become operands. The first wrong
 * word stops parsing with a message and no further options.
 */
#include "platform/OptionTable.h"

#include <algorithm>
#include <optional>

#include "platform/Utf8.h"

namespace platform {

// A linear scan in which the first matching row wins, so a duplicate name in the table is never
// reached.
const OptionSpec* FindOption(std::span<const OptionSpec> options, std::string_view name) {
    for (const OptionSpec& option : options) {
        // The emptiness check keeps a row without a short name from matching an empty word.
        if (option.name == name || (!option.shortName.empty() && option.shortName == name)) {
            return &option;
        }
    }
    return nullptr;
}

std::string OptionHelp(std::span<const OptionSpec> options, std::size_t column) {
    std::string text;
    for (const OptionSpec& option : options) {
        std::string head = "  ";
        if (!option.shortName.empty()) {
            head += std::string(option.shortName) + ", ";
        }
        head += option.name;
        if (option.TakesValue()) {
            head += " " + std::string(option.value);
        }
        // Pads the head out to `column`, but always leaves at least one space. With column 18, "
        // -h, --help" (12 characters) becomes 18 characters, while a 20-character head becomes 21.
        head.resize(std::max(head.size() + 1, column), ' ');
        std::string_view help = option.help;
        // Runs at least once, so a row with empty help still prints its head. Each '\n' in the
        // help starts a new line indented by `column` spaces.
        for (bool first = true; first || !help.empty(); first = false) {
            const std::size_t end = help.find('\n');
            text +=
                (first ? head : std::string(column, ' ')) + std::string(help.substr(0, end)) + "\n";
            help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
        }
    }
    return text;
}

namespace {

// The row a word names: its name or short name, and "-h" for "--help" in every program.
const OptionSpec* Lookup(std::span<const OptionSpec> options, std::string_view word) {
    const OptionSpec* option = FindOption(options, word);
    return option == nullptr && word == "-h" ? FindOption(options, "--help") : option;
}

}  // namespace

ParsedArguments ParseArguments(std::span<const OptionSpec> options,
                               std::span<const std::string_view> args, Operands operands) {
    ParsedArguments parsed;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--" && operands == Operands::AfterOptions) {
            ++i;
            break;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Only a word starting with "--" is split at '='. A word like "-p=3" is looked up whole
        // and so is unknown.
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionSpec* option = Lookup(options, name);
        if (option == nullptr) {
            // Only a word that looks like a long option, or "-x" for a short one we do not
            // have, is a mistake; "-5" and "move" start the operands.
            const bool looksLikeOption = arg.starts_with("--") && arg.size() > 2;
            if (operands == Operands::AfterOptions && !looksLikeOption) {
                break;
            }
            // With Operands::Refused, a bare "--" also lands here and is reported as an unknown
            // option, since it starts with '-'.
            parsed.error = (looksLikeOption || arg.starts_with('-') ? "unknown option "
                                                                    : "unexpected argument ") +
                           QuotedWord(arg);
            return parsed;
        }
        if (!option->TakesValue() && value) {
            parsed.error = std::string(option->name) + " takes no value, got " + QuotedWord(*value);
            return parsed;
        }
        if (option->TakesValue() && !value) {
            if (i + 1 >= args.size()) {
                parsed.error = std::string(option->name) + ": missing value: expected " +
                               std::string(option->value);
                return parsed;
            }
            // The next word is taken even if it starts with '-', so "--port -5" gives the value
            // "-5".
            value = args[++i];
        }
        parsed.options.push_back({option, value.value_or("")});
    }
    // `i` is the first operand here. After "--" it was already moved past that word, so "--" is
    // never an operand.
    parsed.operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return parsed;
}

ParsedArguments ParseArguments(std::span<const OptionSpec> options, int argc,
                               const char* const* argv, Operands operands) {
    // Skips argv[0]. Any argc below 1 gives an empty range (for argc 0, both bounds are argv).
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + std::max(argc, 0));
    return ParseArguments(options, args, operands);
}

std::string UsageErrorText(std::string_view program, std::string_view problem) {
    const std::string name(program);
    return name + ": " + std::string(problem) + "\nTry '" + name +
           " --help' for more information.\n";
}

}  // namespace platform
