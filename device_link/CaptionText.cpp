#include "device_link/CaptionText.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "device_link/FrameSender.h"
#include "device_link/Frames.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8, replacing a malformed sequence by U+FFFD and moving
// past one byte of it, as the platform's converter does.
char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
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
        ++pos;
        return kReplacement;
    }
    if (pos + extra >= text.size()) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += extra + 1;
    return cp;
}

std::u16string ToUtf16(std::string_view text, std::size_t maxUnits) {
    std::u16string units;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = NextCodePoint(text, pos);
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
        std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(unit));
        hex += digits[2];
        hex += digits[3];
        hex += digits[0];
        hex += digits[1];
    }
    return hex;
}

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

void SendCaptionText(FrameSink& sink, std::string_view text) {
    constexpr int kTextBytes = Frame::kCaptionChunkTextBytes;
    std::array<unsigned char, 2 * kMaxCaptionUnits> bytes;
    bytes.fill(0xFF);
    const int count = ParseHexBytes(EncodeCaptionHex(text), bytes);
    const int chunks = count / kTextBytes + (count % kTextBytes != 0 ? 1 : 0);
    // A line lost on the way ends the caption at once: the rest would only wait out its
    // pauses, or, were the port back by then, reach the wall without its beginning.
    const unsigned lossesAtStart = sink.LinkLosses();
    for (int i = 0; i < chunks && sink.LinkLosses() == lossesAtStart; ++i) {
        const std::span<const unsigned char, kTextBytes> piece(bytes.data() + kTextBytes * i,
                                                               kTextBytes);
        SendAndPause(sink, CaptionChunkFrame(i + 1, piece));
    }
}
