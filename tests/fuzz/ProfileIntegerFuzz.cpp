// The integer rule of "Language_Select" on arbitrary text, against an independent reading of
// the same rule through std::from_chars, and round trips of numbers taken from the input.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/Config.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using app::ParseProfileInteger;

// Every digit of `digits` read in `base` into at most `limit`; nothing for an empty text,
// a character that is no digit or a value past the limit.
std::optional<std::uint64_t> WholeNumber(std::string_view digits, int base, std::uint64_t limit) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
    // from_chars takes "-" and "0x"-less digits only, but a sign would slip through here.
    if (error != std::errc() || stop != end || digits.front() == '-' || value > limit) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int32_t> Expected(std::string_view text) {
    std::string_view rest = text;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        rest = text.substr(1);  // its "x" now marks the hexadecimal digits
    } else {
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    if (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X') {
        const auto bits = WholeNumber(rest.substr(1), 16, 0xFFFFFFFFu);
        if (!bits) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(*bits));
    }
    const bool negative = rest.front() == '-';
    if (rest.front() == '-' || rest.front() == '+') {
        rest.remove_prefix(1);
    }
    const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    const auto magnitude = WholeNumber(rest, 10, limit);
    if (!magnitude) {
        return std::nullopt;
    }
    const auto signedMagnitude = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(negative ? -signedMagnitude : signedMagnitude);
}

std::string Format(const char* format, std::uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(bits));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Two defaults that differ in every bit: the results agree only when the text was read.
    constexpr std::int32_t kOneDefault = 0x5A5A5A5A;
    constexpr std::int32_t kOtherDefault = ~kOneDefault;
    const std::int32_t one = ParseProfileInteger(text, kOneDefault);
    const std::int32_t other = ParseProfileInteger(text, kOtherDefault);
    const std::optional<std::int32_t> expected = Expected(text);
    if (expected) {
        FUZZ_CHECK(one == *expected && other == *expected);
    } else {
        FUZZ_CHECK(one == kOneDefault && other == kOtherDefault);
    }

    // Any 32-bit number written in each of the rule's forms reads back as itself.
    std::uint32_t bits = 0;
    if (size > 0) {
        std::memcpy(&bits, data, std::min(size, sizeof bits));
    }
    const auto number = static_cast<std::int32_t>(bits);
    for (const std::string& form :
         {std::to_string(number), " \t" + std::to_string(number), Format("+%u", bits & 0x7FFFFFFF),
          Format("$%X", bits), Format("x%08x", bits), Format("X%x", bits), Format("0x%x", bits),
          Format("0X%08X", bits)}) {
        const std::int32_t expectedValue =
            form.front() == '+' ? static_cast<std::int32_t>(bits & 0x7FFFFFFF) : number;
        FUZZ_CHECK(ParseProfileInteger(form, kOneDefault) == expectedValue);
    }
    return 0;
}
