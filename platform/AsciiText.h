#pragma once

// Case-blind comparison for the names this system reads and never translates: settings
// sections and keys, HTTP header names and tokens, host names, device schemes, "COM3".
// ASCII letters only: a locale never changes what matches, and bytes beyond ASCII (UTF-8)
// match only themselves. No allocation, no I/O.

#include <string_view>

namespace platform {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
constexpr bool AsciiSameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// True when `text` begins with `prefix`, ASCII letters in either case.
constexpr bool AsciiStartsIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           AsciiSameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

static_assert(AsciiSameIgnoringCase("Content-Length", "content-LENGTH"));
static_assert(!AsciiSameIgnoringCase("COM", "COM3"));
static_assert(!AsciiSameIgnoringCase("\xC3\x84", "\xC3\xA4"), "only ASCII letters fold");
static_assert(!AsciiSameIgnoringCase("[", "{"), "no folding outside the letters");
static_assert(AsciiStartsIgnoringCase("Rfc2217://host", "rfc2217://"));

}  // namespace platform
