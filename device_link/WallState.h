#pragma once

// What the controller would make of the frames it receives.
// Offers: WallModel, which applies decoded frames to a WallState (caption, colours, LED
// rectangles, merge/single, remote keys), puts caption text together from its chunks and
// flags frames that come sooner than the controller's pauses allow.
// Never reads the line, keeps a clock, prints or draws: frames and their times come from
// the caller, and how the state is shown (JSON lines, the frame log) is the wall program's.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/FrameDecoder.h"

namespace device_link {

struct WallRect {
    std::int16_t x = 0, y = 0, width = 0, height = 0;  // as the frame carries them

    bool operator==(const WallRect&) const = default;
};

// Values the controller has not been sent yet are empty: nothing tells what a real
// controller starts with.
struct WallState {
    bool captionOn = false;
    std::string captionText;  // UTF-8
    std::optional<unsigned char> captionSize;
    std::optional<unsigned char> captionPosition;
    std::optional<unsigned char> captionSpeed;
    std::optional<unsigned char> textColour;
    std::optional<unsigned char> backgroundColour;
    bool ledOn = false;
    std::optional<WallRect> scaler;
    std::optional<WallRect> cut;
    int mergeSingleCount = 0;  // the frame toggles; the wall's starting mode is unknown
    // The last kKeptKeys remote keys in order of arrival (MergeSingle not among them), and
    // how many came in all: a wall flooded with keys for days stays small.
    std::vector<Command> keys;
    std::uint64_t keyCount = 0;

    static constexpr std::size_t kKeptKeys = 64;
};

// One decoded piece with what the wall made of it.
struct FrameRecord {
    DecodedFrame frame;
    std::optional<std::int64_t> gapUs;  // since the previous piece ended; none for the first
    std::string meaning;                // "caption on", "text colour red", ...
    std::vector<std::string> warnings;  // an invalid piece's problem first
};

class WallModel {
  public:
    FrameRecord Apply(DecodedFrame&& frame);
    const WallState& State() const { return state_; }
    // Goes on from a state kept from before (a holder's saved state): the frames that led
    // to it are gone, so the caption's chunks start afresh and no gap is judged.
    void Restore(const WallState& state);

  private:
    std::string ApplyCommand(const DecodedFrame& frame, std::vector<std::string>& warnings);
    std::string ApplyChunk(const DecodedFrame& frame, std::vector<std::string>& warnings);

    WallState state_;
    // Caption text by chunk: slot n - 1 holds chunk n once it has come.
    std::vector<std::optional<std::array<unsigned char, 10>>> chunks_;
    int lastChunk_ = 0;
    std::optional<std::int64_t> previousEndUs_;
    std::int64_t previousEndEarliestUs_ = 0;
    unsigned previousPauseMs_ = 0;  // what the previous piece asks for; 0 after an invalid one
};

// UTF-16LE caption bytes as UTF-8, up to the first 0xFFFF unit (the fill after the text).
// A unit that cannot stand alone (an unpaired surrogate, a lone last byte) becomes U+FFFD.
std::string DecodeCaptionBytes(std::span<const unsigned char> bytes);

}  // namespace device_link
