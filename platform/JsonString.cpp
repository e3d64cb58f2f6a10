/*
 * Both public functions go through one loop that reads the text a code point at a time with
 * NextStrictCodePoint. JsonString adds the surrounding quotes and asks for `"` and `\` to be
 * escaped too; EscapedText asks for neither.
 */
#include "platform/JsonString.h"

#include <cstdio>

#include "platform/Utf8.h"

namespace platform {
namespace {

constexpr bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

void AppendControlEscape(std::string& out, char32_t c) {
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    out += escape;
}

void AppendEscaped(std::string& out, std::string_view text, bool quotesToo) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const std::optional<char32_t> c = NextStrictCodePoint(text, i);
        if (!c) {
            out += "\\ufffd";
            i = start + 1;
        } else if (IsControl(*c)) {
            AppendControlEscape(out, *c);
        } else if (quotesToo && (*c == '"' || *c == '\\')) {
            out += '\\';
            out += static_cast<char>(*c);
        } else {
            out.append(text.substr(start, i - start));
        }
    }
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    AppendEscaped(out, text, true);
    out += '"';
    return out;
}

std::string EscapedText(std::string_view text) {
    std::string out;
    AppendEscaped(out, text, false);
    return out;
}

}  // namespace platform
