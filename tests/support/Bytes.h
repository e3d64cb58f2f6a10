/*
 * Converts between byte vectors and hex text for tests. HexBytes reads pairs of hex digits into
 * bytes, and HexText writes bytes back as space-separated upper-case pairs.
 */
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

using Bytes = std::vector<unsigned char>;

// "FF 08 3B" -> {0xFF, 0x08, 0x3B}; blanks between bytes are optional.
inline Bytes HexBytes(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        // Any other character is skipped, and a lone final digit is dropped. For example, "3B"
        // gives 3*16 + 11 = 59.
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// {0xFF, 0x08} -> "FF 08", for readable failure messages.
inline std::string HexText(const Bytes& bytes) {
    std::string out;
    // Four bytes hold the two digits, the space and the terminating null.
    char buf[4];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        out += buf;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

}  // namespace testing_support
