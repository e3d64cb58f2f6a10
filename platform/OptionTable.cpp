#include "platform/OptionTable.h"

#include <algorithm>

namespace platform {

const OptionSpec* FindOption(std::span<const OptionSpec> options, std::string_view name) {
    for (const OptionSpec& option : options) {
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
        head.resize(std::max(head.size() + 1, column), ' ');
        std::string_view help = option.help;
        for (bool first = true; first || !help.empty(); first = false) {
            const std::size_t end = help.find('\n');
            text +=
                (first ? head : std::string(column, ' ')) + std::string(help.substr(0, end)) + "\n";
            help = end == std::string_view::npos ? std::string_view{} : help.substr(end + 1);
        }
    }
    return text;
}

std::string OptionList(std::span<const OptionSpec> options) {
    std::string list;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) {
            list += i + 1 == options.size() ? " or " : ", ";
        }
        list += options[i].name;
    }
    return list;
}

}  // namespace platform
