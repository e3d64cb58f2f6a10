// What lcdwall-wall prints of the wall's model: the JSON lines a script reads and the
// frame log a terminal shows.

#include "wall/Formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FedWall.h"

using device_link::Command;
using device_link::CommandFrame;
using device_link::Frame;
using device_link::FrameRecord;
using device_link::kPauseAfterChunkMs;
using device_link::kPauseAfterCommandMs;
using device_link::RectFrame;
using device_link::WallRect;
using device_link::WallState;

namespace {

using testing_support::Bytes;
using testing_support::Chunk;
using testing_support::HexBytes;
using testing_support::PanelCaptionBytes;
using Wall = testing_support::FedWall;

// A fresh wall prints every caption and LED field as null or false, with empty lists. After the
// frames below, each field shows the value its frame carried, and the key list keeps the order the
// keys came in.
TEST(WallFormatsTest, TheStateFollowsEveryCommandAndPrintsAsOneJsonLine) {
    Wall wall;
    EXPECT_EQ(StateJson(wall.model.State()),
              "{\"state\": {\"caption_on\": false, \"caption_text\": \"\", \"caption_size\": null, "
              "\"caption_position\": null, \"caption_speed\": null, \"text_colour\": null, "
              "\"background_colour\": null, \"led_on\": false, \"scaler\": null, \"cut\": null, "
              "\"merge_single_count\": 0, \"keys\": [], \"key_count\": 0}}");
    // Two MergeSingle frames sit among the keys. merge_single_count reaches 2 while keys lists
    // only the three Key frames, so merges are never counted as keys.
    const Frame frames[] = {
        CommandFrame(Command::CaptionOn, device_link::parameter::kCaptionOn),
        CommandFrame(Command::CaptionSize, device_link::parameter::kSizeLarge),
        CommandFrame(Command::CaptionPosition, device_link::parameter::kPositionBottom),
        CommandFrame(Command::CaptionSpeed, device_link::parameter::kSpeedFast),
        CommandFrame(Command::CaptionTextColour, device_link::parameter::kViolet),
        CommandFrame(Command::CaptionBackgroundColour, device_link::parameter::kSilverGrey),
        CommandFrame(Command::LedEnable),
        RectFrame(Command::LedScaler, {960, 540, 960, 540}),
        RectFrame(Command::LedCut, {-256, 600, 960, 600}),
        CommandFrame(Command::MergeSingle),
        CommandFrame(Command::KeyUp),
        CommandFrame(Command::MergeSingle),
        CommandFrame(Command::KeyOk),
        CommandFrame(Command::KeyExit),
    };
    // Each frame comes kPauseAfterCommandMs after the one before, a gap the check below expects to
    // pass without a warning. Afterwards t is where the caption chunk goes.
    std::int64_t t = 0;
    for (const Frame& f : frames) {
        wall.Receive(f, t);
        t += kPauseAfterCommandMs;
    }
    for (const FrameRecord& r : wall.records) {
        // The message, and so front(), is only evaluated when the check fails, which is when
        // warnings holds at least one entry.
        EXPECT_TRUE(r.warnings.empty()) << r.meaning << ": " << r.warnings.front();
    }
    // The caption holds two double quotes and a backslash, so the state line has to escape each of
    // them inside caption_text.
    wall.Receive(Chunk(1, PanelCaptionBytes("\"hi\"\\")), t);
    EXPECT_EQ(StateJson(wall.model.State()),
              "{\"state\": {\"caption_on\": true, \"caption_text\": \"\\\"hi\\\"\\\\\", "
              "\"caption_size\": 10, \"caption_position\": 2, \"caption_speed\": 2, "
              "\"text_colour\": 3, \"background_colour\": 6, \"led_on\": true, "
              "\"scaler\": [960, 540, 960, 540], \"cut\": [-256, 600, 960, 600], "
              "\"merge_single_count\": 2, \"keys\": [\"KeyUp\", \"KeyOk\", \"KeyExit\"], "
              "\"key_count\": 3}}");

    wall.Receive(CommandFrame(Command::CaptionOff), t + 1000);
    wall.Receive(CommandFrame(Command::LedDisable), t + 2000);
    // Turning the caption and the LED function off clears only their on flags; values set earlier
    // stay in the state.
    EXPECT_FALSE(wall.model.State().captionOn);
    EXPECT_FALSE(wall.model.State().ledOn);
    EXPECT_EQ(wall.model.State().scaler, (WallRect{960, 540, 960, 540}));  // kept while off
}

// Every frame line has all ten keys, null where they do not fit its kind. gap_ms is null for the
// first frame and then the difference from the previous frame: 150-12 is 138, 250-150 is 100,
// 600-250 is 350.
TEST(WallFormatsTest, FrameLinesCarryEveryKeyOfTheirKind) {
    Wall wall;
    wall.Receive(CommandFrame(Command::CaptionSize, device_link::parameter::kSizeLarge), 12);
    // The rect printed below is what the frame's bytes carry, read back as signed 16-bit pairs: FF
    // D4 is -44 and 00 FF is 255, not the -300 and -1 passed in.
    wall.Receive(RectFrame(Command::LedScaler, {960, -300, 1920, -1}), 150);
    // A chunk 2 with no chunk 1 before it is still decoded, with a warning. Its ten text bytes are
    // filled out with FF after the character.
    wall.Receive(Chunk(2, PanelCaptionBytes("中")), 250);
    // One feed holds a whole command frame followed by two stray bytes. It yields two records at
    // the same time: the frame with an unknown size parameter, and an invalid record whose 0 ms
    // gap is flagged against the 100 ms pause.
    wall.Receive(HexBytes("FF 08 2F 07 00 78 79 FF 00 41"), 600);
    // The records are read only after End, and by then they include the record for the trailing
    // stray bytes.
    wall.End();
    std::vector<std::string> lines;
    for (const FrameRecord& r : wall.records) {
        lines.push_back(FrameJson(r));
    }
    const std::vector<std::string> expected = {
        R"({"t_ms": 12, "gap_ms": null, "bytes": "FF 08 2F 0A 00 78 79 FF", "kind": "command", "command": "CaptionSize", "param": 10, "rect": null, "chunk": null, "text_bytes": null, "warnings": []})",
        R"({"t_ms": 150, "gap_ms": 138, "bytes": "FF 0B 33 03 C0 FF D4 07 80 00 FF", "kind": "rect", "command": "LedScaler", "param": null, "rect": [960, -44, 1920, 255], "chunk": null, "text_bytes": null, "warnings": []})",
        R"({"t_ms": 250, "gap_ms": 100, "bytes": "FF 0E 2A 02 2D 4E FF FF FF FF FF FF FF FF", "kind": "caption_chunk", "command": "CaptionTextChunk", "param": null, "rect": null, "chunk": 2, "text_bytes": "2D 4E FF FF FF FF FF FF FF FF", "warnings": ["chunk 2 without a chunk 1 before it"]})",
        R"({"t_ms": 600, "gap_ms": 350, "bytes": "FF 08 2F 07 00 78 79 FF", "kind": "command", "command": "CaptionSize", "param": 7, "rect": null, "chunk": null, "text_bytes": null, "warnings": ["parameter 7 is not one CaptionSize is known to take"]})",
        R"({"t_ms": 600, "gap_ms": 0, "bytes": "00 41", "kind": "invalid", "command": null, "param": null, "rect": null, "chunk": null, "text_bytes": null, "warnings": ["bytes outside any frame", "came 0 ms after the previous frame; the controller needs 100 ms"]})",
    };
    // The lines are compared whole, so the key order and spacing of FrameJson's output are fixed,
    // not just its values.
    EXPECT_EQ(lines, expected);
}

// A caption from the line is outside text: escape sequences in it must not reach the
// terminal that shows the log, nor rewrite what the log says.
TEST(WallFormatsTest, TheFrameLogShowsControlCharactersEscaped) {
    // Each case sends a caption in the panel's byte form, split into ten-byte chunks, and checks
    // how the last log line ends.
    const struct {
        const char* what;
        std::string text;   // the caption as sent
        std::string shown;  // how the log line's meaning ends
    } cases[] = {
        {"clear screen", "\x1B[2Jhi", "\\u001b[2Jhi"},
        {"bell, backspace, newline", "a\a\b\nb", "a\\u0007\\u0008\\nb"},
        {"DEL and the C1 CSI", "x\x7F\u009B31m", "x\\u007f\\u009b31m"},
        {"ordinary text", "中文 and \\ \"quotes\"", "中文 and \\ \"quotes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Wall wall;
        const Bytes bytes = PanelCaptionBytes(c.text);
        // Chunks are numbered from 1 and spaced kPauseAfterChunkMs apart. A 25-byte caption goes
        // out as chunks 1 to 3, of 10, 10 and 5 bytes, at 0, 1 and 2 pauses.
        for (std::size_t at = 0; at < bytes.size(); at += 10) {
            const Bytes piece(bytes.begin() + at, bytes.begin() + std::min(at + 10, bytes.size()));
            wall.Receive(Chunk(static_cast<int>(at / 10 + 1), piece),
                         static_cast<std::int64_t>(at / 10 * kPauseAfterChunkMs));
        }
        // There is one record per chunk, so records.size() is the number of the last chunk, the
        // one the ending names.
        const std::string line = LogLine(wall.records.back());
        const std::string ending =
            "caption text chunk " + std::to_string(wall.records.size()) + ": " + c.shown;
        // The min keeps substr's start at 0 when the line is shorter than the ending, so a short
        // line fails the comparison instead of throwing.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), ending.size())), ending);
        // No C0 control byte or DEL may reach the line. C1 controls are bytes 0x80 and up in
        // UTF-8, so they are checked through the shown text instead.
        for (const char ch : line) {
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << line;
        }
    }
}

// A thousand keys alternate KeyUp and KeyDown, the last being KeyDown at i = 999, then KeyOk
// follows. The list keeps only the last kKeptKeys entries, newest last, while key_count counts all
// 1001.
TEST(WallFormatsTest, TheStateKeepsTheLastKeysAndCountsThemAll) {
    Wall wall;
    std::int64_t t = 0;
    for (int i = 0; i < 1000; ++i) {
        wall.Receive(CommandFrame(i % 2 == 0 ? Command::KeyUp : Command::KeyDown), t);
        t += kPauseAfterCommandMs;
    }
    wall.Receive(CommandFrame(Command::KeyOk), t);
    const std::string json = StateJson(wall.model.State());
    std::string keys = "\"keys\": [";
    // Builds the kKeptKeys - 1 alternating entries that come before KeyOk in the expected list.
    for (std::size_t i = 0; i < WallState::kKeptKeys - 1; ++i) {
        keys += i % 2 == 0 ? "\"KeyDown\", " : "\"KeyUp\", ";
    }
    keys += "\"KeyOk\"], \"key_count\": 1001}}";
    EXPECT_NE(json.find(keys), std::string::npos) << json;
    // The line stays short however many keys were pressed, since only the kept ones are printed.
    EXPECT_LT(json.size(), 2000u);
}

}  // namespace
