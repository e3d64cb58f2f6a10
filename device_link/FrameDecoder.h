#pragma once

// Reads the line back: bytes with their arrival times in, the frames they make out.
// Offers: a streaming decoder that cuts bytes into the three frame layouts by their first
// two bytes, and reports whatever fits no frame as an invalid piece with its bytes.
// Every byte fed in comes out exactly once, in a frame or in an invalid piece.
// Never reads a device, keeps a clock or judges meanings: times come from the caller, and
// what a frame means to the controller is WallState's business.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_link/CommandTable.h"

namespace device_link {

struct DecodedFrame {
    enum class Kind { Command, Rect, CaptionChunk, Invalid };

    Kind kind = Kind::Invalid;
    std::vector<unsigned char> bytes;
    const CommandInfo* command = nullptr;  // the table's row; nullptr for an invalid piece
    std::int64_t startUs = 0;              // arrival of the first byte
    std::int64_t endUs = 0;                // arrival of the last byte
    // The earliest each of those can have been: a reader that finds bytes waiting knows
    // only that they came since it last looked. Equal to the above when exact.
    std::int64_t startEarliestUs = 0;
    std::int64_t endEarliestUs = 0;
    std::string problem;  // why an invalid piece fits no frame

    // Command frames: the parameter byte.
    unsigned char Parameter() const { return bytes.at(frame::kParameterOffset); }
    // Rect frames: the four values, each read as a signed 16-bit number, high byte first.
    std::int16_t RectValue(int index) const;
    // Caption chunks: the chunk number and its ten text bytes.
    int ChunkNumber() const { return bytes.at(frame::kChunkNumberOffset); }
    std::span<const unsigned char> ChunkText() const;
};

class FrameDecoder {
  public:
    using Output = std::function<void(DecodedFrame&&)>;

    // A frame is written in one go, so a pause inside one this long means it was cut short:
    // half the shortest gap the controller needs between frames, which a sender that keeps
    // those gaps never leaves inside a frame.
    static constexpr std::int64_t kSilenceInFrameUs = kPauseAfterCommandMs * 1000 / 2;

    explicit FrameDecoder(Output output) : output_(std::move(output)) {}

    // Bytes that arrived together at `arrivedUs` (a clock of the caller's, never going back).
    void Feed(std::span<const unsigned char> bytes, std::int64_t arrivedUs) {
        Feed(bytes, arrivedUs, arrivedUs);
    }
    // The same for bytes known only to have arrived between `earliestUs` and `arrivedUs`.
    void Feed(std::span<const unsigned char> bytes, std::int64_t arrivedUs,
              std::int64_t earliestUs);
    // The clock has reached nowUs with no byte: a piece left pending since a silence of
    // kSilenceInFrameUs ends as invalid.
    void Tick(std::int64_t nowUs);
    // The line has ended: whatever is pending ends as invalid.
    void Finish();

    // When Tick must next be called to end a pending piece; nullopt with nothing pending,
    // so a caller with nothing to wait for need not wake at all.
    std::optional<std::int64_t> DeadlineUs() const;

  private:
    enum class Stage { Idle, Stray, InFrame, Resync };

    void Take(unsigned char byte, std::int64_t arrivedUs, std::int64_t earliestUs);
    void StartPiece(unsigned char byte, std::int64_t arrivedUs, std::int64_t earliestUs);
    void Emit(DecodedFrame::Kind kind);
    void Fail(std::string problem);  // the pending frame turns invalid; resync follows

    Output output_;
    Stage stage_ = Stage::Idle;
    DecodedFrame pending_;
    std::size_t expectedLength_ = 0;
    DecodedFrame::Kind expectedKind_ = DecodedFrame::Kind::Invalid;
};

}  // namespace device_link
