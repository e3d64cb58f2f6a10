/*
 * Feeds frames to a wall double at chosen times and checks the state the wall model derives,
 * together with the record kept for each frame. The record holds the frame's meaning text, its
 * warnings and the gap since the previous frame. The tests cover: caption text assembled from
 * ten-byte chunks, with warnings for missing, late, repeated or orphan chunks; rectangle fields
 * read as signed 16-bit values; the meaning and warnings of each command value; and warnings when
 * a frame follows the previous one sooner than the controller's pause, with exact or loosely known
 * arrival times. Receive takes milliseconds, ReceiveBetween takes microseconds, and records hold
 * gaps in microseconds.
 */
#include "device_link/WallState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "platform/Sleep.h"
#include "support/Bytes.h"
#include "support/FedWall.h"

using device_link::Command;
using device_link::CommandFrame;
using device_link::DecodeCaptionBytes;
using device_link::Frame;
using device_link::FrameRecord;
using device_link::kPauseAfterChunkMs;
using device_link::kPauseAfterCommandMs;
using device_link::RectFrame;
using device_link::WallRect;

namespace {

using testing_support::Bytes;
using testing_support::Chunk;
using testing_support::HexBytes;
using testing_support::PanelCaptionBytes;
using Wall = testing_support::FedWall;

// One caption scenario: the text, the chunks that arrive, and the text and warnings that must
// result.
struct ChunkCase {
    const char* name;
    std::string text;        // cut into chunks 1, 2, ... of ten bytes
    std::vector<int> order;  // which chunks arrive, in order
    // The text must come out whole even when chunks arrive out of order. Missing chunks leave gaps
    // in it.
    std::string expectedText;
    std::vector<std::string> expectedWarnings;  // all warnings of the run, in order
};

TEST(WallStateTest, CaptionTextIsPutTogetherFromItsChunks) {
    const ChunkCase cases[] = {
        {"in order", "Welcome.....", {1, 2, 3}, "Welcome.....", {}},
        {"Chinese", "欢迎光临，中文字幕", {1, 2}, "欢迎光临，中文字幕", {}},
        {"a character outside the basic plane", "A😀B", {1}, "A😀B", {}},
        {"a chunk missing",
         "0123456789abcde",
         {1, 3, 2},
         "0123456789abcde",
         {"chunk 2 missing", "chunk 2 came late"}},
        {"two chunks missing",
         "0123456789abcdefghij",
         {1, 4},
         "01234fghij",
         {"chunks 2 to 3 missing"}},
        {"a chunk repeated", "0123456789", {1, 2, 2}, "0123456789", {"chunk 2 repeated"}},
        {"no chunk 1", "0123456789", {2}, "56789", {"chunk 2 without a chunk 1 before it"}},
        {"five units fill one chunk with no 0xFF", "Hello", {1}, "Hello", {}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Wall wall;
        const Bytes bytes = PanelCaptionBytes(c.text);
        std::int64_t t = 0;
        for (int number : c.order) {
            // Chunk n covers encoded bytes 10(n−1) to 10n. With the bytes these cases use, each
            // chunk holds five characters. For example, chunks 1 and 4 of the twenty-character
            // text give "01234" and "fghij", which is the expected result.
            const auto from = static_cast<std::size_t>(number - 1) * 10;
            // Both ends are clamped to the encoded size, so a chunk past the end is empty rather
            // than out of range.
            const Bytes piece(bytes.begin() + static_cast<long>(std::min(from, bytes.size())),
                              bytes.begin() + static_cast<long>(std::min(from + 10, bytes.size())));
            wall.Receive(Chunk(number, piece), t);
            // Chunks are spaced by the chunk pause, so no gap warning mixes into the expected
            // ones.
            t += kPauseAfterChunkMs;
        }
        EXPECT_EQ(wall.model.State().captionText, c.expectedText);
        std::vector<std::string> warnings;
        // Warnings from every record are gathered in arrival order and compared as one list.
        for (const FrameRecord& r : wall.records) {
            warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
        }
        EXPECT_EQ(warnings, c.expectedWarnings);
    }
}

TEST(WallStateTest, ChunkOneStartsANewTextAndTheFillEndsIt) {
    Wall wall;
    const Bytes first = PanelCaptionBytes("A much longer first text");
    for (int i = 0; i < 5; ++i) {
        // 48 is the encoded size of the first text, so the fifth chunk holds its last 8 bytes.
        wall.Receive(Chunk(i + 1, Bytes(first.begin() + 10 * i,
                                        first.begin() + std::min<long>(10 * i + 10, 48))),
                     i * kPauseAfterChunkMs);
    }
    EXPECT_EQ(wall.model.State().captionText, "A much longer first text");
    // A new chunk 1 replaces the whole text rather than appending to it.
    wall.Receive(Chunk(1, PanelCaptionBytes("Hi")), 5 * kPauseAfterChunkMs);
    EXPECT_EQ(wall.model.State().captionText, "Hi");
    // Broken halves of a character are shown as such rather than dropped or passed raw.
    wall.Receive(Chunk(1, HexBytes("3D D8 41 00 00 DC")), 6 * kPauseAfterChunkMs);
    // Each unpaired half becomes U+FFFD on either side of the A.
    EXPECT_EQ(wall.model.State().captionText, "\uFFFDA\uFFFD");
    // A trailing odd byte also becomes U+FFFD.
    EXPECT_EQ(DecodeCaptionBytes(HexBytes("41 00 42")), "A\uFFFD");
}

TEST(WallStateTest, RectanglesAreSigned16BitValues) {
    struct Case {
        std::array<std::int32_t, 4> sent;
        WallRect seen;
    } const cases[] = {
        {{960, 540, 960, 540}, {960, 540, 960, 540}},
        // The panel sends -1 as 00 FF and -300 as FF D4: read back, those are 255 and -44.
        {{-1, -300, -256, -32768}, {255, -44, -256, -32768}},
        {{32767, 32768, 65535, 65536}, {32767, -32768, -1, 0}},
    };
    for (const Case& c : cases) {
        Wall wall;
        wall.Receive(RectFrame(Command::LedScaler, c.sent), 0);
        // The cut is sent with the four values reversed. So each conversion is checked in every
        // field position, and the expected cut is the seen rectangle reversed.
        wall.Receive(RectFrame(Command::LedCut, {c.sent[3], c.sent[2], c.sent[1], c.sent[0]}), 100);
        // Checked before dereferencing, so a missing scaler fails cleanly instead of crashing.
        ASSERT_TRUE(wall.model.State().scaler);
        EXPECT_EQ(*wall.model.State().scaler, c.seen);
        EXPECT_EQ(*wall.model.State().cut,
                  (WallRect{c.seen.height, c.seen.width, c.seen.y, c.seen.x}));
    }
}

// What the wall shows for each value, the controller's own and the others: the log's
// words are what an operator reads and scripts match.
TEST(WallStateTest, EachCommandValueShowsItsMeaning) {
    const struct {
        unsigned char code;
        unsigned char value;
        const char* meaning;
        bool warned;
    } cases[] = {
        {0x3B, 1, "caption on", false},
        {0x3B, 0, "caption on", true},
        {0x2B, 0, "caption off", false},
        {0x2C, 0, "caption at the top", false},
        {0x2C, 2, "caption at the bottom", false},
        {0x2C, 1, "caption position 1", true},
        {0x2D, 2, "text colour light yellow", false},
        {0x2D, 5, "text colour white", false},
        {0x2D, 6, "text colour silver grey", true},  // a colour of the background only
        {0x2D, 9, "text colour colour 9", true},
        {0x30, 6, "background colour silver grey", false},
        {0x30, 7, "background colour colour 7", true},
        {0x2E, 0, "caption still", false},
        {0x2E, 1, "scrolling at middle speed", false},
        {0x2E, 2, "scrolling fast", false},
        {0x2E, 3, "caption speed 3", true},
        {0x2F, 0, "text size small", false},
        {0x2F, 1, "text size middle", false},
        {0x2F, 10, "text size large", false},
        {0x2F, 2, "text size 2", true},
        {0x46, 0, "LED function on", false},
        {0x35, 0, "LED function off", false},
        {0x4F, 0, "merge/single switch", false},
        {0x47, 0, "remote key Input", false},
        {0x4C, 0, "remote key Ok", false},
        {0x4E, 4, "remote key Exit", true},
    };
    // Only code and value change between cases; the other bytes stay fixed. Each frame must give
    // one record, with one warning for a value the controller does not define and none otherwise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meaning);
        Wall wall;
        wall.Receive(Bytes{0xFF, 0x08, c.code, c.value, 0x00, 0x78, 0x79, 0xFF}, 0);
        ASSERT_EQ(wall.records.size(), 1u);
        EXPECT_EQ(wall.records[0].meaning, c.meaning);
        EXPECT_EQ(wall.records[0].warnings.size(), c.warned ? 1u : 0u);
    }
    Wall wall;
    // A rectangle frame and a caption chunk, both given as raw bytes, 1000 ms apart so no gap
    // warning is added.
    wall.Receive(Bytes{0xFF, 0x0B, 0x34, 0xFF, 0xFF, 0x02, 0x58, 0x03, 0xC0, 0x02, 0x58}, 0);
    wall.Receive(Bytes{0xFF, 0x0E, 0x2A, 0x01, 'O', 0, 'K', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 1000);
    ASSERT_EQ(wall.records.size(), 2u);
    // The rectangle's meaning shows its fields signed, with x as −1.
    EXPECT_EQ(wall.records[0].meaning, "cut x -1, y 600, 960 x 600");
    EXPECT_EQ(wall.records[1].meaning, "caption text chunk 1: OK");
}

// The first frame arrives at 0 and the second at gapMs, and the gap is recorded as gapMs × 1000
// µs. The first frame has no gap at all. The needed pause is 100 ms after a command or rectangle,
// and 200 ms after a caption chunk.
TEST(WallStateTest, FramesSoonerThanTheControllerAllowsAreFlagged) {
    struct Case {
        const char* name;
        Frame first;
        std::int64_t gapMs;   // from the end of the first to the start of the second
        const char* warning;  // empty: none
    } const cases[] = {
        {"command, then the full pause", CommandFrame(Command::KeyOk), kPauseAfterCommandMs, ""},
        {"command, then one ms short", CommandFrame(Command::KeyOk), kPauseAfterCommandMs - 1,
         "came 99 ms after the previous frame; the controller needs 100 ms"},
        {"rect, then nothing between", RectFrame(Command::LedCut, {0, 0, 0, 0}), 0,
         "came 0 ms after the previous frame; the controller needs 100 ms"},
        {"chunk, then a command's pause", Chunk(1, PanelCaptionBytes("Hi")), kPauseAfterCommandMs,
         "came 100 ms after the previous frame; the controller needs 200 ms"},
        {"chunk, then the full pause", Chunk(1, PanelCaptionBytes("Hi")), kPauseAfterChunkMs, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wall wall;
        wall.Receive(c.first, 0);
        wall.Receive(CommandFrame(Command::KeyExit), c.gapMs);
        ASSERT_EQ(wall.records.size(), 2u);
        // The first frame has no previous frame, so no gap is recorded for it.
        EXPECT_FALSE(wall.records[0].gapUs);
        EXPECT_EQ(wall.records[1].gapUs, c.gapMs * 1000);
        const std::vector<std::string> expected =
            *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
        EXPECT_EQ(wall.records[1].warnings, expected);
    }
}

// Each frame is known only to lie within a window of microseconds. A short gap is flagged only
// when even the longest possible gap is short.
TEST(WallStateTest, AGapMeasuredLooselyIsFlaggedOnlyWhenShortWhereverTheBytesFell) {
    struct Case {
        const char* name;
        std::int64_t firstEarliestUs, firstLatestUs;    // when the first frame may have come
        std::int64_t secondEarliestUs, secondLatestUs;  // and the second
        const char* warning;                            // empty: none
    } const cases[] = {
        {"read 3 ms late, the pause kept", 0, 3000, 100500, 100500, ""},
        {"short wherever it fell", 0, 3000, 90000, 90500,
         "came between 87.0 and 90.5 ms (the line was read late) after the previous frame; the "
         "controller needs 100 ms"},
        {"exactly known, as before", 1000, 1000, 100900, 100900,
         "came 99 ms after the previous frame; the controller needs 100 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wall wall;
        wall.ReceiveBetween(CommandFrame(Command::KeyOk), c.firstEarliestUs, c.firstLatestUs);
        wall.ReceiveBetween(CommandFrame(Command::KeyExit), c.secondEarliestUs, c.secondLatestUs);
        ASSERT_EQ(wall.records.size(), 2u);
        const std::vector<std::string> expected =
            *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
        EXPECT_EQ(wall.records[1].warnings, expected);
    }
}

}  // namespace
