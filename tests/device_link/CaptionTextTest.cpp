/*
 * Checks how captions are put on the line. SendCaptionText turns UTF-8 text into UTF-16
 * little-endian units and cuts it after 500 units. It then splits the result into 10-byte chunks,
 * each sent as a numbered frame and followed by a 200 ms pause, which PauseRecorder records. The
 * helpers that write and read hex text are checked too: EncodeCaptionHex, ParseHexBytes and
 * HexDigitValue.
 */
#include "device_link/CaptionText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_link/FrameSender.h"
#include "support/Bytes.h"
#include "support/PauseRecorder.h"

using device_link::EncodeCaptionHex;
using device_link::FrameSink;
using device_link::HexDigitValue;
using device_link::ParseHexBytes;
using device_link::SendCaptionText;
using device_link::SendFrame;

namespace {

using testing_support::Bytes;
using testing_support::HexBytes;
using testing_support::HexText;

// Keeps each frame as hex text and reports every send as done, so the caption is never stopped
// early.
class RecordingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        frames.push_back(HexText(Bytes(bytes, bytes + length)));
        return true;
    }
    std::vector<std::string> frames;
};

// Normalises the hex written in the cases by reading it and writing it out again, so it can be
// compared with what RecordingSink stores.
std::vector<std::string> Hex(std::initializer_list<const char*> frames) {
    std::vector<std::string> out;
    for (const char* f : frames)
        out.push_back(HexText(HexBytes(f)));
    return out;
}

// The UTF-16LE bytes of an ASCII text, for building expectations.
Bytes Utf16Le(const std::string& ascii) {
    Bytes out;
    // This works only for ASCII: each character becomes one UTF-16 unit whose high byte is zero.
    for (char c : ascii) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(0);
    }
    return out;
}

// The chunk frames that carry `text` bytes, filled up with 0xFF.
std::vector<std::string> ExpectedChunks(Bytes text) {
    std::vector<std::string> out;
    // This rounds up: 11 text bytes give (11 + 9) / 10 = 2 chunks, and 10 bytes give exactly 1.
    const std::size_t chunks = (text.size() + 9) / 10;
    // The bytes added to fill the last chunk are 0xFF, the same filler the sender uses, as the
    // "Hi" case shows.
    text.resize(chunks * 10, 0xFF);
    for (std::size_t i = 0; i < chunks; ++i) {
        Bytes frame(14);
        frame[0] = 0xFF;
        frame[1] = 0x0E;
        frame[2] = 0x2A;
        // Chunk numbers start at 1, not 0, so the third chunk carries 03.
        frame[3] = static_cast<unsigned char>(i + 1);
        // Chunk i carries text bytes 10i to 10i + 9, after the four-byte head.
        std::copy(text.begin() + 10 * i, text.begin() + 10 * i + 10, frame.begin() + 4);
        out.push_back(HexText(frame));
    }
    return out;
}

struct SendCase {
    const char* name;
    std::string text;
    std::vector<std::string> frames;
};

class CaptionSend : public ::testing::TestWithParam<SendCase> {};

TEST_P(CaptionSend, SendsNumberedChunksEachFollowedByItsPause) {
    testing_support::PauseRecorder pauses;
    RecordingSink sink;
    SendCaptionText(sink, GetParam().text);
    EXPECT_EQ(sink.frames, GetParam().frames);
    // There is one 200 ms pause per frame sent; the empty text sends no frame and takes no pause.
    EXPECT_EQ(pauses.Pauses(), std::vector<unsigned>(GetParam().frames.size(), 200u));
}

// Each case is named by its name field, so a failure points to the case.
// "PastFiveHundredUnitsIsCut" expects only the first 500 units of its 520.
INSTANTIATE_TEST_SUITE_P(
    Texts, CaptionSend,
    ::testing::Values(
        SendCase{"Empty", "", {}},
        SendCase{"Hi", "Hi", Hex({"FF 0E 2A 01 48 00 69 00 FF FF FF FF FF FF"})},
        SendCase{"Chinese", "中文", Hex({"FF 0E 2A 01 2D 4E 87 65 FF FF FF FF FF FF"})},
        SendCase{"Welcome", "Welcome.....",
                 Hex({"FF 0E 2A 01 57 00 65 00 6C 00 63 00 6F 00",
                      "FF 0E 2A 02 6D 00 65 00 2E 00 2E 00 2E 00",
                      "FF 0E 2A 03 2E 00 2E 00 FF FF FF FF FF FF"})},
        SendCase{"FiveUnitsFillOneChunk", "abcde", ExpectedChunks(Utf16Le("abcde"))},
        SendCase{"SixUnitsSpillIntoASecond", "abcdef",
                 Hex({"FF 0E 2A 01 61 00 62 00 63 00 64 00 65 00",
                      "FF 0E 2A 02 66 00 FF FF FF FF FF FF FF FF"})},
        SendCase{"TenUnitsFillTwo", "abcdefghij", ExpectedChunks(Utf16Le("abcdefghij"))},
        SendCase{"SpacesGoOutUnchanged", " a ", Hex({"FF 0E 2A 01 20 00 61 00 20 00 FF FF FF FF"})},
        SendCase{"OutsideTheBasicPlaneAsASurrogatePair", "\xF0\x9F\x98\x80",
                 Hex({"FF 0E 2A 01 3D D8 00 DE FF FF FF FF FF FF"})},
        SendCase{"MalformedBytesBecomeReplacementCharacters", "a\xFF",
                 Hex({"FF 0E 2A 01 61 00 FD FF FF FF FF FF FF FF"})},
        SendCase{"NinetyNineUnits", std::string(99, 'x'),
                 ExpectedChunks(Utf16Le(std::string(99, 'x')))},
        SendCase{"FiveHundredUnitsWhole", std::string(500, 'y'),
                 ExpectedChunks(Utf16Le(std::string(500, 'y')))},
        SendCase{"PastFiveHundredUnitsIsCut", std::string(520, 'z'),
                 ExpectedChunks(Utf16Le(std::string(500, 'z')))}),
    [](const auto& info) { return std::string(info.param.name); });

// 99 units are 198 bytes, which need 20 chunks. The last one holds the remaining 8 bytes (four 'q'
// units) and two 0xFF fillers, and its number is 0x14, that is 20.
TEST(CaptionSend, ChunkNumbersOfALongTextRunFromOne) {
    testing_support::PauseRecorder pauses;
    RecordingSink sink;
    SendCaptionText(sink, std::string(99, 'q'));
    ASSERT_EQ(sink.frames.size(), 20u);
    EXPECT_EQ(sink.frames.front().substr(0, 11), "FF 0E 2A 01");
    EXPECT_EQ(sink.frames.back(), HexText(HexBytes("FF 0E 2A 14 71 00 71 00 71 00 71 00 FF FF")));
}

// Output is lowercase hex with no separators, two digits per byte and the low byte of each unit
// first; "中" gives 2d 4e.
TEST(EncodeCaptionHex, WritesEachUnitLowByteFirst) {
    EXPECT_EQ(EncodeCaptionHex("Hi"), "48006900");
    EXPECT_EQ(EncodeCaptionHex("你"), "604f");
    EXPECT_EQ(EncodeCaptionHex("中"), "2d4e");
    EXPECT_EQ(EncodeCaptionHex(""), "");
    // The string is built with its length so that the NUL survives; encoding ends at that zero
    // unit, so 'b' is never written.
    EXPECT_EQ(EncodeCaptionHex(std::string("a\0b", 3)), "6100");  // stops at a zero unit
}

TEST(ParseHexBytes, FollowsTheCharacterPairsItIsGiven) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const Case cases[] = {
        {"48006900", "48 00 69 00"},
        {" 41", "41"},      // a space where a byte begins is skipped
        {"4 1", "50"},      // a space inside a byte counts as 16; the final 1 is dropped
        {"414", "41"},      // a single digit at the end is dropped
        {"4G", "50"},       // any non-digit counts as 16
        {"AbcD", "AB CD"},  // both letter cases
        {"   ", ""},
        {"", ""},
        {"\x80\x80", "10"},  // bytes above 0x7F are no digits (16 * 16 + 16, low 8 bits)
    };
    for (const Case& c : cases) {
        // The zero-filled buffer is larger than any case needs, so only the returned count decides
        // what is compared.
        unsigned char out[16] = {};
        const int n = ParseHexBytes(c.text, out);
        EXPECT_EQ(HexText(Bytes(out, out + n)), HexText(HexBytes(c.bytes))) << '"' << c.text << '"';
    }
}

TEST(ParseHexBytes, NeverWritesPastItsBuffer) {
    unsigned char out[3] = {};
    // Only the three-byte array is passed, and parsing stops once it is full. Five byte pairs give
    // 3, and the last two pairs are never written.
    EXPECT_EQ(ParseHexBytes("0102030405", out), 3);
    EXPECT_EQ(HexText(Bytes(out, out + 3)), "01 02 03");
}

// Both letter cases map to 10 through 15. Every other character gives 16, including those next to
// the digit and letter ranges ('/', ':', '@', '`') and bytes above 0x7F.
TEST(HexDigitValue, IsSixteenForAnythingButAHexDigit) {
    const std::string digits = "0123456789ABCDEFabcdef";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << digits[i];
    }
    for (char c : {' ', 'G', 'g', '/', ':', '@', '`', '\0', '\x80', '\xFF'}) {
        EXPECT_EQ(HexDigitValue(c), 16) << static_cast<int>(c);
    }
}

}  // namespace
