// Caption encoding, its hexadecimal round trip and the chunk frames on arbitrary text bytes,
// well-formed UTF-8 or not.

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/CommandTable.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "platform/TextEncoding.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/PauseRecorder.h"

using device_link::EncodeCaptionHex;
using device_link::Frame;
using device_link::FrameSink;
using device_link::kMaxCaptionUnits;
using device_link::kPauseAfterChunkMs;
using device_link::ParseHexBytes;
using device_link::SendCaptionText;
using device_link::SendFrame;

namespace {

// Stands in for the device line: it keeps each frame's bytes in send order, so the chunk count and
// the joined payload can be checked later, and it reports every send as successful.
class RecordingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        frames.emplace_back(bytes, bytes + length);
        return true;
    }
    std::vector<std::vector<unsigned char>> frames;
};

int DigitValue(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// The UTF-16 units of well-formed UTF-8, by the system's converter.
std::u16string SystemUtf16(std::string_view text) {
    iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
    FUZZ_CHECK(converter != reinterpret_cast<iconv_t>(-1));
    std::string input(text);
    // Each UTF-8 byte yields at most two bytes of UTF-16LE (one byte gives one unit, four bytes
    // give a surrogate pair), so twice the input size always fits.
    std::string output(input.size() * 2 + 2, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    FUZZ_CHECK(iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1));
    iconv_close(converter);
    const std::size_t produced = output.size() - outLeft;
    std::u16string units;
    // Joins little-endian byte pairs, low byte first: the bytes 0x41 0x00 give u'A'.
    for (std::size_t i = 0; i + 1 < produced; i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(output[i]) |
                                              static_cast<unsigned char>(output[i + 1]) << 8));
    }
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string hex = EncodeCaptionHex(text);
    // Each unit is four hex digits, so the length is a multiple of four and at most four per
    // allowed unit.
    FUZZ_CHECK(hex.size() % 4 == 0);
    FUZZ_CHECK(hex.size() <= 4 * static_cast<std::size_t>(kMaxCaptionUnits));
    FUZZ_CHECK(hex.find_first_not_of("0123456789abcdef") == std::string::npos);
    // Four digits per unit, the low byte's first.
    std::u16string units;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        const int low = DigitValue(hex[i]) * 16 + DigitValue(hex[i + 1]);
        const int high = DigitValue(hex[i + 2]) * 16 + DigitValue(hex[i + 3]);
        units.push_back(static_cast<char16_t>(high << 8 | low));
        // The encoded text never holds a NUL unit.
        FUZZ_CHECK(units.back() != 0);
    }
    if (platform::IsValidUtf8(text)) {
        std::u16string expected = SystemUtf16(text);
        // The reference is cut at the unit limit, then at its first NUL. find gives npos when
        // there is none, and substr then keeps the whole text, so "ab\0c" gives "ab".
        expected = expected.substr(0, static_cast<std::size_t>(kMaxCaptionUnits));
        expected = expected.substr(0, expected.find(u'\0'));
        FUZZ_CHECK(units == expected);
    } else {
        // A malformed sequence costs at least one byte per replacement character.
        FUZZ_CHECK(units.size() <= text.size());
    }

    std::vector<unsigned char> parsed(2 * kMaxCaptionUnits);
    const int count = ParseHexBytes(hex, parsed);
    // One parsed byte per pair of digits: 8 digits give 4 bytes.
    FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) == hex.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The parsed bytes keep the encoding's order, low byte then high byte, unit by unit.
        FUZZ_CHECK(parsed[2 * i] == (units[i] & 0xFF));
        FUZZ_CHECK(parsed[2 * i + 1] == units[i] >> 8);
    }

    testing_support::PauseRecorder pauses;
    RecordingSink sink;
    SendCaptionText(sink, text);
    constexpr std::size_t kTextBytes = Frame::kCaptionChunkTextBytes;
    // Rounds up to whole chunks: a count one byte over kTextBytes needs 2 chunks, and a count of 0
    // needs none.
    const std::size_t chunks = (static_cast<std::size_t>(count) + kTextBytes - 1) / kTextBytes;
    FUZZ_CHECK(sink.frames.size() == chunks);
    FUZZ_CHECK(chunks <= 100);
    FUZZ_CHECK(pauses.Pauses() == std::vector<unsigned>(chunks, kPauseAfterChunkMs));
    std::vector<unsigned char> payload;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::vector<unsigned char>& frame = sink.frames[i];
        FUZZ_CHECK(frame.size() == static_cast<std::size_t>(Frame::kCaptionChunkLength));
        FUZZ_CHECK(frame[0] == 0xFF && frame[1] == 0x0E && frame[2] == 0x2A);
        // Chunks are numbered from 1 in send order.
        FUZZ_CHECK(frame[3] == i + 1);
        // A chunk's text bytes follow its four header bytes.
        payload.insert(payload.end(), frame.begin() + 4, frame.end());
    }
    // The parsed bytes, then 0xFF up to the end of the last chunk.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        FUZZ_CHECK(payload[i] == (i < static_cast<std::size_t>(count) ? parsed[i] : 0xFF));
    }
    return 0;
}
