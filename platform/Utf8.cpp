/*
 * Reads UTF-8 one code point at a time and writes it back. The strict reader moves `pos` only on
 * success. The lenient reader and the quoting both build on it: the lenient one turns each failure
 * into U+FFFD, and the quoting turns it into one escaped byte.
 */
#include "platform/Utf8.h"

#include <cstdio>

namespace platform {

std::optional<char32_t> NextStrictCodePoint(std::string_view text, std::size_t& pos) {
    // `pos` must be below text.size(), since the lead byte is read before any check.
    const auto lead = static_cast<unsigned char>(text[pos]);
    int extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end fails: a two-byte lead as the last byte gives pos + 1 == size.
    if (pos + extra >= text.size()) {
        return std::nullopt;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms fall below the minimum (C0 80 decodes to 0, under 0x80), and leads F5 to F7
    // pass the mask but decode above 0x10FFFF.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += extra + 1;
    return cp;
}

char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
    if (const std::optional<char32_t> cp = NextStrictCodePoint(text, pos)) {
        return *cp;
    }
    // Only the lead is skipped, so the bytes after it are read again as characters of their own.
    ++pos;
    return kReplacementCharacter;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Example: U+00E9 gives 0xC0|3 = C3, then 0x80|0x29 = A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string QuotedWord(std::string_view word) {
    std::string out = "'";
    for (std::size_t i = 0; i < word.size();) {
        const std::size_t start = i;
        const std::optional<char32_t> cp = platform::NextStrictCodePoint(word, i);
        // C0 and C1 controls and DEL: a NUL would cut the message short, and an escape
        // sequence would reach the user's terminal.
        if (cp && *cp >= 0x20 && !(*cp >= 0x7F && *cp < 0xA0)) {
            out.append(word.substr(start, i - start));
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(word[start]));
        out += escape;
        // Stepping one byte escapes every byte of a rejected character: U+0085 (C2 85, a C1
        // control) comes out as \xC2\x85.
        i = start + 1;
    }
    return out + "'";
}

}  // namespace platform
