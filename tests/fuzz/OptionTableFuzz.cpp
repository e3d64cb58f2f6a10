// The option parser on arbitrary words (the input split at NUL bytes), in both modes:
// every word is accounted for, operands are the words left at the end, and a usage error
// never carries a control character to the user's terminal.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/OptionTable.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

constexpr platform::OptionSpec kOptions[] = {
    {"--port", "", "COMn", "the port"},           {"--device", "", "PATH", "the device"},
    {"--dry-run", "", "", "print only"},          {"--help", "", "", "print this help"},
    {"--version", "-V", "", "print the version"},
};

void Check(const std::vector<std::string_view>& args, platform::Operands operands) {
    const platform::ParsedArguments parsed = platform::ParseArguments(kOptions, args, operands);
    for (const unsigned char c : parsed.error) {
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    }
    if (!parsed.ok()) {
        return;
    }
    std::size_t words = 0;
    for (const platform::GivenOption& given : parsed.options) {
        FUZZ_CHECK(given.option >= std::begin(kOptions) && given.option < std::end(kOptions));
        FUZZ_CHECK(given.option->TakesValue() || given.value.empty());
        // A value comes after '=' in the same word, or is the next word.
        const std::string_view word = args[words];
        words += given.option->TakesValue() && word.find('=') == word.npos ? 2 : 1;
        FUZZ_CHECK(words <= args.size());
    }
    if (operands == platform::Operands::Refused) {
        FUZZ_CHECK(parsed.operands.empty());
        FUZZ_CHECK(words == args.size());
        return;
    }
    const std::size_t rest = args.size() - words;
    const bool endMark = rest > 0 && args[words] == "--" && parsed.operands.size() + 1 == rest;
    FUZZ_CHECK(parsed.operands.size() == rest || endMark);
    for (std::size_t i = 0; i < parsed.operands.size(); ++i) {
        FUZZ_CHECK(parsed.operands[i].data() ==
                   args[args.size() - parsed.operands.size() + i].data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> args;
    std::size_t start = 0;
    while (start <= input.size() && args.size() < 64) {
        const std::size_t end = input.find('\0', start);
        args.push_back(input.substr(start, end == input.npos ? input.npos : end - start));
        if (end == input.npos) {
            break;
        }
        start = end + 1;
    }
    Check(args, platform::Operands::Refused);
    Check(args, platform::Operands::AfterOptions);
    return 0;
}
