/*
 * Checks that the frame builders give exactly the expected bytes and pause, that RectValueBytes
 * splits a value into its two bytes, and that FrameFromBytes takes back any frame a builder makes
 * but refuses altered bytes. Each parameterized case pairs a builder with its expected hex and
 * pause in milliseconds: 100 for command and rectangle frames, 200 for caption chunks.
 */
#include "device_link/Frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Bytes.h"

using device_link::CaptionChunkFrame;
using device_link::Command;
using device_link::CommandFrame;
using device_link::FrameFromBytes;
using device_link::Frame;
using device_link::RectFrame;
using device_link::RectValueBytes;

namespace {

using testing_support::Bytes;
using testing_support::HexBytes;
using testing_support::HexText;

// HexText works on Bytes, so the frame's bytes are copied into one.
Bytes BytesOf(const Frame& frame) {
    return Bytes(frame.bytes().begin(), frame.bytes().end());
}

struct FrameCase {
    std::string name;
    std::function<Frame()> build;
    std::string expected;
    unsigned pauseMs;
};

class FrameBytes : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameBytes, AreExactlyWhatTheControllerExpects) {
    const Frame frame = GetParam().build();
    EXPECT_EQ(HexText(BytesOf(frame)), HexText(HexBytes(GetParam().expected)));
    // length() must agree with the byte count.
    EXPECT_EQ(frame.length(), static_cast<int>(HexBytes(GetParam().expected).size()));
    EXPECT_EQ(frame.PauseMs(), GetParam().pauseMs);
}

// Ten bytes, the fixed size of a chunk's text.
const unsigned char kHi[10] = {0x48, 0x00, 0x69, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    CommandTable, FrameBytes,
    ::testing::Values(
        FrameCase{"CaptionOn", [] { return CommandFrame(Command::CaptionOn, 1); },
                  "FF 08 3B 01 00 78 79 FF", 100},
        FrameCase{"CaptionOff", [] { return CommandFrame(Command::CaptionOff); },
                  "FF 08 2B 00 00 78 79 FF", 100},
        FrameCase{"SizeLarge", [] { return CommandFrame(Command::CaptionSize, 10); },
                  "FF 08 2F 0A 00 78 79 FF", 100},
        FrameCase{"PositionBottom", [] { return CommandFrame(Command::CaptionPosition, 2); },
                  "FF 08 2C 02 00 78 79 FF", 100},
        FrameCase{"SpeedFast", [] { return CommandFrame(Command::CaptionSpeed, 2); },
                  "FF 08 2E 02 00 78 79 FF", 100},
        FrameCase{"TextColourWhite", [] { return CommandFrame(Command::CaptionTextColour, 5); },
                  "FF 08 2D 05 00 78 79 FF", 100},
        FrameCase{"BackgroundSilver",
                  [] { return CommandFrame(Command::CaptionBackgroundColour, 6); },
                  "FF 08 30 06 00 78 79 FF", 100},
        FrameCase{"LedEnable", [] { return CommandFrame(Command::LedEnable); },
                  "FF 08 46 00 00 78 79 FF", 100},
        FrameCase{"LedDisable", [] { return CommandFrame(Command::LedDisable); },
                  "FF 08 35 00 00 78 79 FF", 100},
        FrameCase{"KeyInput", [] { return CommandFrame(Command::KeyInput); },
                  "FF 08 47 00 00 78 79 FF", 100},
        FrameCase{"KeyExit", [] { return CommandFrame(Command::KeyExit); },
                  "FF 08 4E 00 00 78 79 FF", 100},
        FrameCase{"MergeSingle", [] { return CommandFrame(Command::MergeSingle); },
                  "FF 08 4F 00 00 78 79 FF", 100},
        FrameCase{"ScalerStart",
                  [] {
                      // 960 gives 03 C0 and 540 gives 02 1C.
                      return RectFrame(Command::LedScaler, {960, 540, 960, 540});
                  },
                  "FF 0B 33 03 C0 02 1C 03 C0 02 1C", 100},
        FrameCase{"CutStart",
                  [] {
                      return RectFrame(Command::LedCut, {960, 600, 960, 600});
                  },
                  "FF 0B 34 03 C0 02 58 03 C0 02 58", 100},
        FrameCase{"CutNegativeAndLarge",
                  [] {
                      // -1 gives 00 FF, not FF FF; -300 gives FF D4; -256 gives FF 00; 65536 wraps
                      // to 00 00.
                      return RectFrame(Command::LedCut, {-1, -300, -256, 65536});
                  },
                  "FF 0B 34 00 FF FF D4 FF 00 00 00", 100},
        FrameCase{"FirstChunk",
                  [] { return CaptionChunkFrame(1, std::span<const unsigned char, 10>(kHi)); },
                  "FF 0E 2A 01 48 00 69 00 FF FF FF FF FF FF", 200},
        FrameCase{"ChunkNumberKeepsLow8Bits",
                  [] { return CaptionChunkFrame(257, std::span<const unsigned char, 10>(kHi)); },
                  "FF 0E 2A 01 48 00 69 00 FF FF FF FF FF FF", 200}),
    [](const auto& info) { return info.param.name; });

// The high byte is the low 8 bits of value / 256, truncated toward zero; the low byte the
// low 8 bits of the value. Negative values that are not multiples of 256 are where this
// differs from the 16-bit two's complement (-1 would be FF FF there).
TEST(RectValueBytes, HighByteFromTheTruncatingDivision) {
    struct Case {
        std::int32_t value;
        unsigned char high, low;
    };
    // INT32_MIN + 1: divided by 256 it truncates to -8388607, whose low byte is 01, and the
    // value's own low byte is also 01.
    const Case cases[] = {
        {0, 0x00, 0x00},         {960, 0x03, 0xC0},           {1920, 0x07, 0x80},
        {255, 0x00, 0xFF},       {256, 0x01, 0x00},           {65535, 0xFF, 0xFF},
        {65536, 0x00, 0x00},     {65537 + 255, 0x01, 0x00},   {-1, 0x00, 0xFF},
        {-96, 0x00, 0xA0},       {-255, 0x00, 0x01},          {-256, 0xFF, 0x00},
        {-257, 0xFF, 0xFF},      {-300, 0xFF, 0xD4},          {-512, 0xFE, 0x00},
        {-32768, 0x80, 0x00},    {-65536, 0x00, 0x00},        {-65537, 0x00, 0xFF},
        {INT32_MIN, 0x00, 0x00}, {INT32_MIN + 1, 0x01, 0x01}, {INT32_MAX, 0xFF, 0xFF},
    };
    for (const Case& c : cases) {
        const auto two = RectValueBytes(c.value);
        EXPECT_EQ(two[0], c.high) << c.value;
        EXPECT_EQ(two[1], c.low) << c.value;
    }
}

}  // namespace

TEST(FrameFromBytes, TakesEveryFrameABuilderMakesByteForByteAndNothingElse) {
    // Includes 0xFF and 0xFE bytes, so text bytes equal to the start byte must still parse.
    const unsigned char text[device_link::frame::kChunkTextBytes] = {'h', 0, 'i', 0, 0xFF, 0xFE, 1, 2, 3, 4};
    const Frame built[] = {
        CommandFrame(Command::CaptionSize, device_link::parameter::kSizeLarge),
        CommandFrame(Command::CaptionTextColour, 0xEE),  // a value no word stands for
        RectFrame(Command::LedCut, {0, -1, 960, -300}),
        RectFrame(Command::LedScaler, {65535, -32768, 256, -256}),
        CaptionChunkFrame(0x1FF, std::span<const unsigned char, device_link::frame::kChunkTextBytes>(text)),
    };
    for (const Frame& frame : built) {
        const std::optional<Frame> again = FrameFromBytes(frame.bytes());
        ASSERT_TRUE(again.has_value()) << frame.length();
        EXPECT_TRUE(std::ranges::equal(again->bytes(), frame.bytes()));
        // The pause is rebuilt from the bytes alone, so it must follow from the layout.
        EXPECT_EQ(again->PauseMs(), frame.PauseMs());
    }
    const Frame size = built[0];
    // Copies the size frame and replaces one byte; index 2 is the code, index 3 the parameter and
    // index 5 lies in the fixed tail.
    const auto changed = [&](std::size_t at, unsigned char value) {
        std::vector<unsigned char> bytes(size.bytes().begin(), size.bytes().end());
        bytes[at] = value;
        return bytes;
    };
    // The last entry is the whole frame short by its final byte.
    const std::vector<std::vector<unsigned char>> refused = {
        {},
        {0xFF},
        changed(0, 0xFE),  // no start byte
        changed(1, 9),     // a length it does not have
        changed(2, 0x01),  // a code the controller does not know
        changed(2, 0x33),  // a rectangle's code in a command's layout
        changed(5, 0x77),  // a command's tail changed
        {size.bytes().begin(), size.bytes().end() - 1},
    };
    for (const std::vector<unsigned char>& bytes : refused) {
        EXPECT_FALSE(FrameFromBytes(bytes).has_value()) << bytes.size();
    }
}
