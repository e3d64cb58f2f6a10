/*
 * Cuts a stream of bytes into frames with a small state machine. Idle waits for the first byte of
 * a piece. InFrame checks the length byte and the code against the command table, then counts
 * bytes up to the expected length. Stray and Resync gather bytes that fit no frame until the next
 * start byte, the size cap, a silence or the line's end. Feed first lets Tick close a piece left
 * open by a silence, then hands each byte to Take; Emit passes each finished piece to the output
 * and returns to Idle. The decoder keeps only the pending piece with its expected length and kind,
 * and the caller supplies all times.
 */
#include "device_link/FrameDecoder.h"

#include <algorithm>
#include <cstdio>

namespace device_link {

namespace {

using frame::kCommandTail;
using frame::kCommandTailOffset;
using frame::kStart;

// Bytes that never meet a start byte or a silence would otherwise pile up without end; an
// invalid piece is cut after this many, and the next begins where it ended.
constexpr std::size_t kMaxInvalidPieceBytes = 1024;

// Converted to size_t so it compares directly with expectedLength_ and with byte counts.
std::size_t LayoutLength(Layout layout) {
    return static_cast<std::size_t>(frame::LayoutLength(layout));
}

DecodedFrame::Kind KindOf(Layout layout) {
    switch (layout) {
        case Layout::Command:
            return DecodedFrame::Kind::Command;
        case Layout::Rect:
            return DecodedFrame::Kind::Rect;
        case Layout::CaptionChunk:
            return DecodedFrame::Kind::CaptionChunk;
    }
    // Reached only for a layout value outside the three enumerators.
    return DecodedFrame::Kind::Invalid;
}

// Formats a byte for problem messages, e.g. 11 becomes "0x0B"; eight characters hold "0xFF" and
// its terminator.
std::string Hex(unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

}  // namespace

// Index 0 to 3; bytes.at throws past the frame's end. Bytes 03 C0 read as 960 and FF 00 as -256.
std::int16_t DecodedFrame::RectValue(int index) const {
    const std::size_t at = frame::kRectValuesOffset + 2 * static_cast<std::size_t>(index);
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1)));
}

std::span<const unsigned char> DecodedFrame::ChunkText() const {
    return std::span<const unsigned char>(bytes).subspan(frame::kChunkTextOffset,
                                                         frame::kChunkTextBytes);
}

void FrameDecoder::Feed(std::span<const unsigned char> bytes, std::int64_t arrivedUs,
                        std::int64_t earliestUs) {
    // Ticking first lets a piece that a silence ended before these bytes close on its own, so the
    // new bytes do not join it.
    if (!bytes.empty()) {
        Tick(arrivedUs);
    }
    for (const unsigned char byte : bytes) {
        // The earliest time is clamped so it is never later than the arrival.
        Take(byte, arrivedUs, std::min(earliestUs, arrivedUs));
    }
}

void FrameDecoder::Tick(std::int64_t nowUs) {
    const std::optional<std::int64_t> deadline = DeadlineUs();
    // Nothing pending, or the last byte came less than kSilenceInFrameUs ago: nothing ends yet.
    if (!deadline || nowUs < *deadline) {
        return;
    }
    // Stray and Resync pieces already carry their problem; only a frame still being read gets one
    // here.
    if (stage_ == Stage::InFrame) {
        pending_.problem = "frame cut short by a silence after " +
                           std::to_string(pending_.bytes.size()) + " of its bytes";
        if (pending_.bytes.size() < 2) {
            pending_.problem = "a start byte alone, then silence";
        }
    }
    Emit(DecodedFrame::Kind::Invalid);
}

void FrameDecoder::Finish() {
    if (stage_ == Stage::InFrame) {
        pending_.problem = "the line ended inside a frame, after " +
                           std::to_string(pending_.bytes.size()) + " of its bytes";
    }
    // With nothing pending, finishing emits nothing, so a second Finish is harmless.
    if (stage_ != Stage::Idle) {
        Emit(DecodedFrame::Kind::Invalid);
    }
}

std::optional<std::int64_t> FrameDecoder::DeadlineUs() const {
    if (stage_ == Stage::Idle) {
        return std::nullopt;
    }
    // Measured from the last byte's arrival, so every new byte pushes the deadline back.
    return pending_.endUs + kSilenceInFrameUs;
}

void FrameDecoder::StartPiece(unsigned char byte, std::int64_t arrivedUs, std::int64_t earliestUs) {
    // The whole previous piece is dropped here; callers emit it first.
    pending_ = DecodedFrame{};
    pending_.bytes.push_back(byte);
    pending_.startUs = arrivedUs;
    pending_.endUs = arrivedUs;
    pending_.startEarliestUs = earliestUs;
    pending_.endEarliestUs = earliestUs;
    if (byte == kStart) {
        stage_ = Stage::InFrame;
        // Zero until the length byte arrives.
        expectedLength_ = 0;
    } else {
        stage_ = Stage::Stray;
        pending_.problem = "bytes outside any frame";
    }
}

void FrameDecoder::Emit(DecodedFrame::Kind kind) {
    pending_.kind = kind;
    if (kind == DecodedFrame::Kind::Invalid) {
        // A frame that fails after its code (a bad fixed byte) has its table row cleared here, so
        // no invalid piece names a command.
        pending_.command = nullptr;
    }
    stage_ = Stage::Idle;
    DecodedFrame done = std::move(pending_);
    // Reset after the move, so pending_ is in a known empty state before the output callback runs.
    pending_ = DecodedFrame{};
    output_(std::move(done));
}

void FrameDecoder::Fail(std::string problem) {
    pending_.problem = std::move(problem);
    // The bytes stay in the piece; Resync then adds later bytes to the same invalid piece until a
    // start byte or the cap.
    stage_ = Stage::Resync;
}

void FrameDecoder::Take(unsigned char byte, std::int64_t arrivedUs, std::int64_t earliestUs) {
    if (stage_ == Stage::Idle) {
        StartPiece(byte, arrivedUs, earliestUs);
        return;
    }
    if (stage_ == Stage::Stray || stage_ == Stage::Resync) {
        // The start byte, or the byte after the 1024 kept, is not added; it begins the next piece.
        if (byte == kStart || pending_.bytes.size() >= kMaxInvalidPieceBytes) {
            Emit(DecodedFrame::Kind::Invalid);
            StartPiece(byte, arrivedUs, earliestUs);
        } else {
            pending_.bytes.push_back(byte);
            pending_.endUs = arrivedUs;
            pending_.endEarliestUs = earliestUs;
        }
        return;
    }

    // Inside a frame: the offset this byte takes.
    const std::size_t offset = pending_.bytes.size();
    // This start byte is not added to the broken frame, so it is counted only once, as the first
    // byte of the new piece.
    if (byte == kStart && offset <= frame::kCodeOffset) {
        // A start byte where a length or a code belongs: the frame so far was broken off,
        // and this byte may begin the next one.
        pending_.problem = offset == frame::kLengthOffset
                               ? "a start byte with no frame after it"
                               : "frame broken off after its length byte";
        Emit(DecodedFrame::Kind::Invalid);
        StartPiece(byte, arrivedUs, earliestUs);
        return;
    }
    pending_.bytes.push_back(byte);
    pending_.endUs = arrivedUs;
    pending_.endEarliestUs = earliestUs;

    if (offset == frame::kLengthOffset) {
        if (byte != frame::kCommandLength && byte != frame::kRectLength &&
            byte != frame::kCaptionChunkLength) {
            Fail("length byte " + Hex(byte) + " fits no frame");
        }
        // Stored even when the length failed; Resync never reads it.
        expectedLength_ = byte;
        return;
    }
    if (offset == frame::kCodeOffset) {
        const CommandInfo* info = FindCommand(byte);
        if (!info) {
            Fail("unknown command code " + Hex(byte));
        } else if (LayoutLength(info->layout) != expectedLength_) {
            Fail(std::string(info->name) + " comes in " +
                 std::to_string(LayoutLength(info->layout)) + "-byte frames, not " +
                 std::to_string(expectedLength_));
        } else {
            pending_.command = info;
            expectedKind_ = KindOf(info->layout);
        }
        return;
    }
    // Here pending_.command is set, because an unknown or mismatched code went to Resync. Bytes
    // before the tail offset (the parameter) may hold any value.
    if (pending_.command->layout == Layout::Command && offset >= kCommandTailOffset &&
        byte != kCommandTail[offset - kCommandTailOffset]) {
        const std::string problem = "command frame's fixed byte " + std::to_string(offset) +
                                    " is " + Hex(byte) + ", not " +
                                    Hex(kCommandTail[offset - kCommandTailOffset]);
        if (byte == kStart) {
            // The frame stops here and this start byte begins the next one.
            pending_.bytes.pop_back();
            pending_.problem = problem;
            Emit(DecodedFrame::Kind::Invalid);
            StartPiece(byte, arrivedUs, earliestUs);
            return;
        }
        Fail(problem);
        return;
    }
    // A command frame, whose length byte is 08, is emitted on its eighth byte; rectangle and chunk
    // contents are not checked here.
    if (pending_.bytes.size() == expectedLength_) {
        Emit(expectedKind_);
    }
}

}  // namespace device_link
