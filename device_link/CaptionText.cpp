/*
 * Sends caption text to the wall as numbered chunk frames. Text is turned into UTF-16 units,
 * written as a hex string with each unit's low byte first, then parsed back into a byte buffer.
 * SendCaptionText sends that buffer one chunk at a time, each chunk followed by its pause, and
 * stops early on a Stop answer.
 */
#include "device_link/CaptionText.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "platform/Utf8.h"

namespace device_link {

namespace {

// Code points from 0x10000 become surrogate pairs, e.g. U+1F600 gives 0xD83D then 0xDE00.
// Truncating at maxUnits can split such a pair.
std::u16string ToUtf16(std::string_view text, std::size_t maxUnits) {
    std::u16string units;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = platform::NextCodePoint(text, pos);
        if (cp < 0x10000) {
            units.push_back(static_cast<char16_t>(cp));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        if (units.size() >= maxUnits) {
            units.resize(maxUnits);
            break;
        }
    }
    return units;
}

}  // namespace

std::string EncodeCaptionHex(std::string_view text) {
    std::string hex;
    for (const char16_t unit : ToUtf16(text, kMaxCaptionUnits)) {
        if (unit == 0) {
            break;
        }
        char digits[5];
        // Reordering the digits puts the low byte first, e.g. 'H' (0x0048) gives "0048" and then
        // "4800".
        std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(unit));
        hex += digits[2];
        hex += digits[3];
        hex += digits[0];
        hex += digits[1];
    }
    return hex;
}

// Returns 16 for any character that is not a hex digit.
int HexDigitValue(char c) {
    const auto value = static_cast<signed char>(c);
    if (value >= '0' && value <= '9') {
        return value - '0';
    }
    if (value >= 'A' && value <= 'F') {
        return value - 'A' + 10;
    }
    if (value >= 'a' && value <= 'f') {
        return value - 'a' + 10;
    }
    return 16;
}

// Spaces are skipped only where a byte's first digit is expected, and a lone digit at the end is
// dropped. Returns the number of bytes written, which is at most out.size().
int ParseHexBytes(std::string_view text, std::span<unsigned char> out) {
    const std::size_t size = text.size();
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < size && count < out.size()) {
        const char high = text[pos];
        if (high == ' ') {
            ++pos;
            continue;
        }
        ++pos;
        if (pos >= size) {
            break;
        }
        const char low = text[pos];
        out[count++] = static_cast<unsigned char>(HexDigitValue(high) * 16 + HexDigitValue(low));
        ++pos;
    }
    return static_cast<int>(count);
}

LineAnswer SendCaptionText(FrameSink& sink, std::string_view text) {
    constexpr int kTextBytes = Frame::kCaptionChunkTextBytes;
    std::array<unsigned char, 2 * kMaxCaptionUnits> bytes;
    // Bytes past the encoded text stay 0xFF, so the last chunk is padded with them.
    bytes.fill(0xFF);
    const int count = ParseHexBytes(EncodeCaptionHex(text), bytes);
    // Rounds up, so a part-filled chunk is still sent.
    const int chunks = count / kTextBytes + (count % kTextBytes != 0 ? 1 : 0);
    // A line lost on the way ends the caption at once: the rest would only wait out its
    // pauses, or, were the port back by then, reach the wall without its beginning.
    for (int i = 0; i < chunks; ++i) {
        const std::span<const unsigned char, kTextBytes> piece(bytes.data() + kTextBytes * i,
                                                               kTextBytes);
        if (SendAndPause(sink, CaptionChunkFrame(i + 1, piece)) == LineAnswer::Stop) {
            return LineAnswer::Stop;
        }
    }
    return LineAnswer::GoOn;
}

}  // namespace device_link
