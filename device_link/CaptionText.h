#pragma once

#include <span>
#include <string>
#include <string_view>

#include "device_link/FrameSender.h"

namespace device_link {

// The longest caption we send: 500 UTF-16 units make 1000 bytes, 100 chunks, well inside
// the one-byte chunk number. The caption box holds no more than this.
inline constexpr int kMaxCaptionUnits = 500;

// Four lower-case hexadecimal digits for each UTF-16 unit of `text` (UTF-8, this platform's
// narrow code page), low byte's digits first: "Hi" gives "48006900". Stops at the first
// zero unit and after kMaxCaptionUnits units.
std::string EncodeCaptionHex(std::string_view text);

// Parses pairs of hexadecimal characters into bytes, skipping a space only where a byte
// begins and dropping a single character left at the end. Writes at most out.size() bytes
// and returns how many it wrote.
int ParseHexBytes(std::string_view text, std::span<unsigned char> out);

// 0 to 15 for a hexadecimal digit, 16 for any other character.
int HexDigitValue(char c);

// Sends `text` as its UTF-16LE bytes in numbered ten-byte caption chunks, the last one
// filled up with 0xFF, each followed by its pause. An empty text sends nothing. When the
// sink answers Stop no further chunk follows, and Stop is passed on.
LineAnswer SendCaptionText(FrameSink& sink, std::string_view text);

}  // namespace device_link
