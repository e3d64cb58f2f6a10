/*
 * Tests FrameDecoder by feeding it byte streams, whole or one byte at a time, each with a
 * microsecond timestamp, and collecting every DecodedFrame handed to its callback. Frames built
 * from the command table must decode back to their own kind and their own table entry, and the
 * fields of each layout must read back. Malformed input must come out as Invalid pieces carrying a
 * problem text, and all pieces joined again must equal the input. Timing is driven through
 * DeadlineUs and Tick, and DecodingSink joins the sending path to the decoder.
 */
#include "device_link/FrameDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "support/Bytes.h"

using device_link::CaptionChunkFrame;
using device_link::Command;
using device_link::CommandFrame;
using device_link::CommandInfo;
using device_link::CommandName;
using device_link::DecodedFrame;
using device_link::Frame;
using device_link::FrameDecoder;
using device_link::FrameSink;
using device_link::kCommands;
using device_link::Layout;
using device_link::RectFrame;
using device_link::SendAndPause;
using device_link::SendCaptionText;
using device_link::SendFrame;

namespace {

using testing_support::Bytes;
using testing_support::HexBytes;
using testing_support::HexText;
using Kind = DecodedFrame::Kind;

// Everything the decoder gives for `bytes` fed in one go at time 0, the line then ended.
std::vector<DecodedFrame> DecodeAll(const Bytes& bytes) {
    std::vector<DecodedFrame> out;
    FrameDecoder decoder([&](DecodedFrame&& f) { out.push_back(std::move(f)); });
    decoder.Feed(bytes, 0);
    // Finish gives out whatever is still held; without it a frame cut off at the end of the input
    // would never be reported.
    decoder.Finish();
    return out;
}

// The pieces, joined again, must be the input: nothing lost, nothing made up.
void ExpectEveryByteOnce(const Bytes& input, const std::vector<DecodedFrame>& pieces) {
    Bytes joined;
    for (const DecodedFrame& piece : pieces) {
        // An empty piece would vanish from the join below, so it is checked on its own.
        EXPECT_FALSE(piece.bytes.empty());
        joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
    }
    EXPECT_EQ(HexText(joined), HexText(input));
}

// Any layout other than Command or Rect is taken to mean a caption chunk.
Kind KindOf(Layout layout) {
    return layout == Layout::Command ? Kind::Command
           : layout == Layout::Rect  ? Kind::Rect
                                     : Kind::CaptionChunk;
}

// The panel's own frame for each command of the table, as its controls build it.
Frame PanelFrame(const CommandInfo& info) {
    switch (info.layout) {
        case Layout::Rect:
            // Includes negative values, so the signed encoding is decoded too.
            return RectFrame(info.command, {960, -300, 1920, -1});
        case Layout::CaptionChunk: {
            // Ten text bytes, the tail all 0xFF; the test expects one piece, so these must not be
            // taken for start bytes.
            const unsigned char text[10] = {0x2D, 0x4E, 0x87, 0x65, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            return CaptionChunkFrame(1, text);
        }
        case Layout::Command:
            break;
    }
    // CaptionSize is built with 10 and every other command-layout entry with 0xFF, the start byte,
    // which must not split the frame either.
    return CommandFrame(info.command, info.command == Command::CaptionSize ? 10 : 0xFF);
}

TEST(FrameDecoderTest, EveryCommandOfThePanelDecodesAsItself) {
    for (const CommandInfo& info : kCommands) {
        SCOPED_TRACE(info.name);
        const Frame frame = PanelFrame(info);
        const Bytes bytes(frame.bytes().begin(), frame.bytes().end());
        const auto pieces = DecodeAll(bytes);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_EQ(pieces[0].kind, KindOf(info.layout)) << pieces[0].problem;
        // The decoder gives a pointer to the very entry of kCommands, so this compares addresses.
        EXPECT_EQ(pieces[0].command, &info);
        EXPECT_EQ(HexText(pieces[0].bytes), HexText(bytes));
    }
    EXPECT_STREQ(CommandName(Command::KeyOk), "KeyOk");
    EXPECT_STREQ(CommandName(Command::LedScaler), "LedScaler");
}

TEST(FrameDecoderTest, FieldsOfEachLayout) {
    // Command layout: start FF, length 08, code, parameter at byte 3 (0x0A is 10), then a fixed
    // tail.
    const auto command = DecodeAll(HexBytes("FF 08 2F 0A 00 78 79 FF"));
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(command[0].Parameter(), 10);

    // Four signed 16-bit values, high byte first: 03 C0 is 960, FE D4 is -300, 80 00 is -32768, 7F
    // FF is 32767. The frame has no end byte.
    const auto rect = DecodeAll(HexBytes("FF 0B 34 03 C0 FE D4 80 00 7F FF"));
    ASSERT_EQ(rect.size(), 1u);
    EXPECT_EQ(rect[0].RectValue(0), 960);
    EXPECT_EQ(rect[0].RectValue(1), -300);
    EXPECT_EQ(rect[0].RectValue(2), -32768);
    EXPECT_EQ(rect[0].RectValue(3), 32767);

    // Start, length 0E, code, chunk number 07, then ten text bytes: 14 bytes in all.
    const auto chunk = DecodeAll(HexBytes("FF 0E 2A 07 48 00 69 00 FF FF FF FF FF FF"));
    ASSERT_EQ(chunk.size(), 1u);
    EXPECT_EQ(chunk[0].ChunkNumber(), 7);
    EXPECT_EQ(HexText(Bytes(chunk[0].ChunkText().begin(), chunk[0].ChunkText().end())),
              "48 00 69 00 FF FF FF FF FF FF");
}

// One expected piece; problem is matched as a substring, so the empty default matches any text.
struct Piece {
    Kind kind;
    const char* bytes;
    const char* problem = "";  // a part of the reason given for an invalid piece
};

struct GarbageCase {
    const char* name;
    const char* input;
    std::vector<Piece> pieces;
};

TEST(FrameDecoderTest, GarbageIsReportedWithItsBytesAndDecodingResumesAtTheNextStart) {
    // After an Invalid piece decoding resumes at the next start byte, so a lone start byte
    // followed by another start becomes an Invalid piece of its own.
    const GarbageCase cases[] = {
        {"stray bytes before a frame",
         "00 41 42 FF 08 3B 01 00 78 79 FF",
         {{Kind::Invalid, "00 41 42", "outside any frame"},
          {Kind::Command, "FF 08 3B 01 00 78 79 FF"}}},
        {"a length byte that fits no layout",
         "FF 09 3B 01 00 78 79 FF 08 2B 00 00 78 79 FF",
         // The bad frame's own end byte is taken for a start, and happens to begin a
         // frame that is whole.
         {{Kind::Invalid, "FF 09 3B 01 00 78 79", "length byte 0x09"},
          {Kind::Command, "FF 08 2B 00 00 78 79 FF"}}},
        {"an unknown code",
         "FF 08 50 00 00 78 79 FF FF 08 4C 00 00 78 79 FF",
         {{Kind::Invalid, "FF 08 50 00 00 78 79", "unknown command code 0x50"},
          {Kind::Invalid, "FF", "no frame after it"},
          {Kind::Command, "FF 08 4C 00 00 78 79 FF"}}},
        {"a code in the wrong layout",
         "FF 0B 3B 01 00 78 79 FF 0B 33 00 01 00 02 00 03 00 04",
         {{Kind::Invalid, "FF 0B 3B 01 00 78 79", "8-byte frames, not 11"},
          {Kind::Rect, "FF 0B 33 00 01 00 02 00 03 00 04"}}},
        {"a command frame broken off by the next frame",
         "FF 08 3B 01 FF 08 2B 00 00 78 79 FF",
         {{Kind::Invalid, "FF 08 3B 01", "fixed byte 4"},
          {Kind::Command, "FF 08 2B 00 00 78 79 FF"}}},
        {"a bad tail byte",
         "FF 08 3B 01 00 78 7A FF 08 46 00 00 78 79 FF",
         {{Kind::Invalid, "FF 08 3B 01 00 78 7A", "fixed byte 6"},
          {Kind::Command, "FF 08 46 00 00 78 79 FF"}}},
        {"a start byte right after a start byte",
         "FF FF 08 35 00 00 78 79 FF",
         {{Kind::Invalid, "FF", "no frame after it"}, {Kind::Command, "FF 08 35 00 00 78 79 FF"}}},
        {"a frame broken off after its length byte",
         "FF 0E FF 0E 2A 01 41 00 FF FF FF FF FF FF FF FF",
         {{Kind::Invalid, "FF 0E", "after its length byte"},
          {Kind::CaptionChunk, "FF 0E 2A 01 41 00 FF FF FF FF FF FF FF FF"}}},
        {"the line ends inside a frame",
         "FF 0B 33 03 C0",
         {{Kind::Invalid, "FF 0B 33 03 C0", "ended inside a frame, after 5"}}},
        {"stray bytes at the end",
         "FF 08 4F 00 00 78 79 FF 12 34",
         {{Kind::Command, "FF 08 4F 00 00 78 79 FF"},
          {Kind::Invalid, "12 34", "outside any frame"}}},
    };
    for (const GarbageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = HexBytes(c.input);
        const auto pieces = DecodeAll(input);
        ExpectEveryByteOnce(input, pieces);
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pieces[i].kind, c.pieces[i].kind);
            EXPECT_EQ(HexText(pieces[i].bytes), HexText(HexBytes(c.pieces[i].bytes)));
            EXPECT_NE(pieces[i].problem.find(c.pieces[i].problem), std::string::npos)
                << pieces[i].problem;
            // A piece has no command exactly when it is Invalid.
            EXPECT_EQ(pieces[i].kind == Kind::Invalid, pieces[i].command == nullptr);
        }
    }
}

TEST(FrameDecoderTest, ByteByByteGivesWhatOneReadGives) {
    // Stray bytes, frames broken off by start bytes and a chunk made of start bytes; every byte is
    // fed at time 0, so no silence can cut a frame.
    const Bytes input = HexBytes(
        "01 FF 08 3B 01 00 78 79 FF FF 0B 33 FF FF 00 10 FF FF 00 20 FF 09 FF 0E 2A 01 FF FF FF FF "
        "FF FF FF FF FF FF 00");
    const auto whole = DecodeAll(input);
    std::vector<DecodedFrame> single;
    FrameDecoder decoder([&](DecodedFrame&& f) { single.push_back(std::move(f)); });
    for (unsigned char b : input) {
        decoder.Feed(Bytes{b}, 0);
    }
    decoder.Finish();
    ASSERT_EQ(single.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(HexText(single[i].bytes), HexText(whole[i].bytes));
        EXPECT_EQ(single[i].kind, whole[i].kind);
    }
    ExpectEveryByteOnce(input, whole);
}

TEST(FrameDecoderTest, ASilenceInsideAFrameCutsItShort) {
    std::vector<DecodedFrame> out;
    FrameDecoder decoder([&](DecodedFrame&& f) { out.push_back(std::move(f)); });
    // DeadlineUs is empty while nothing is pending.
    EXPECT_FALSE(decoder.DeadlineUs());  // nothing pending: no reason to wake

    decoder.Feed(HexBytes("FF 08 3B"), 1000);
    decoder.Feed(HexBytes("01"), 2000);
    // The deadline counts from the time of the last byte (2000), not from the frame's first byte
    // (1000).
    ASSERT_EQ(decoder.DeadlineUs(), 2000 + FrameDecoder::kSilenceInFrameUs);
    // One microsecond before the deadline nothing is given out.
    decoder.Tick(2000 + FrameDecoder::kSilenceInFrameUs - 1);
    EXPECT_TRUE(out.empty());
    decoder.Tick(2000 + FrameDecoder::kSilenceInFrameUs);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, Kind::Invalid);
    EXPECT_EQ(HexText(out[0].bytes), "FF 08 3B 01");
    EXPECT_NE(out[0].problem.find("silence after 4"), std::string::npos) << out[0].problem;
    // startUs is the time of the first byte and endUs that of the last.
    EXPECT_EQ(out[0].startUs, 1000);
    EXPECT_EQ(out[0].endUs, 2000);
    EXPECT_FALSE(decoder.DeadlineUs());

    // The rest of a frame that comes after the silence, without a Tick, is not glued on.
    decoder.Feed(HexBytes("FF 08 2B"), 10000);
    // A gap of exactly kSilenceInFrameUs between two Feeds cuts the frame just as a Tick at the
    // deadline would.
    decoder.Feed(HexBytes("00 00 78 79 FF FF 08 46 00 00 78 79 FF"),
                 10000 + FrameDecoder::kSilenceInFrameUs);
    decoder.Finish();
    // Its end byte stands alone: the next byte is another start.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(HexText(out[1].bytes), "FF 08 2B");
    EXPECT_EQ(out[2].kind, Kind::Invalid);
    EXPECT_EQ(HexText(out[2].bytes), "00 00 78 79");
    EXPECT_EQ(HexText(out[3].bytes), "FF");
    EXPECT_EQ(out[4].kind, Kind::Command);
    // The whole frame is stamped with the time of its start byte, the second Feed's.
    EXPECT_EQ(out[4].startUs, 10000 + FrameDecoder::kSilenceInFrameUs);
}

// 100000 bytes that hold no start byte: the decoder must give them out in pieces of at most 1024
// bytes rather than hold them all.
TEST(FrameDecoderTest, EndlessGarbageComesOutInBoundedPieces) {
    const Bytes input(100000, 0x55);
    const auto pieces = DecodeAll(input);
    ExpectEveryByteOnce(input, pieces);
    for (const DecodedFrame& piece : pieces) {
        EXPECT_LE(piece.bytes.size(), 1024u);
    }
}

// The panel's sending path (frames through a sink, each with its pause) and the decoder
// agree: what the panel sends is what the wall decodes, frame for frame.
class DecodingSink : public FrameSink {
  public:
    DecodingSink() : decoder_([this](DecodedFrame&& f) { frames.push_back(std::move(f)); }) {}
    // The pause moves the decoder's clock on instead of the thread's.
    void Pause(unsigned ms) override { nowUs_ += std::int64_t{ms} * 1000; }
    // Each frame is fed at the current simulated time and also kept, so the two lists can be
    // compared one for one; sending never fails.
    bool SendFrame(const unsigned char* bytes, int length) override {
        decoder_.Feed({bytes, static_cast<std::size_t>(length)}, nowUs_);
        sent.emplace_back(bytes, bytes + length);
        return true;
    }
    std::vector<DecodedFrame> frames;
    std::vector<Bytes> sent;

  private:
    FrameDecoder decoder_;
    std::int64_t nowUs_ = 0;
};

// Every frame but the closing CaptionOn must be a chunk, numbered from 1 in the order sent.
TEST(FrameDecoderTest, CaptionChunksSentByThePanelDecodeOneForOne) {
    DecodingSink sink;
    SendCaptionText(sink, "中文 and Welcome.....");
    SendAndPause(sink, CommandFrame(Command::CaptionOn, device_link::parameter::kCaptionOn));
    // Equal counts show that each sent frame decoded as exactly one piece.
    ASSERT_EQ(sink.frames.size(), sink.sent.size());
    for (std::size_t i = 0; i < sink.sent.size(); ++i) {
        EXPECT_EQ(HexText(sink.frames[i].bytes), HexText(sink.sent[i]));
        EXPECT_NE(sink.frames[i].kind, Kind::Invalid) << sink.frames[i].problem;
        if (i + 1 < sink.sent.size()) {
            EXPECT_EQ(sink.frames[i].kind, Kind::CaptionChunk);
            EXPECT_EQ(sink.frames[i].ChunkNumber(), static_cast<int>(i + 1));
        }
    }
}

}  // namespace
