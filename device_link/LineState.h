#pragma once

// What a held line's frames have left on the wall, kept by its holder.
// Offers: LineState, fed each frame the line took whole (a frame cut short never reaches
// it), which runs it through the same FrameDecoder and WallModel as the virtual wall and
// stamps every value the frame set with the time and the kind of sender. Read from any
// thread under its own lock. The controller confirms nothing: this is what was last sent,
// never what the wall was seen to do.
// Never reads or writes a line, a file or a clock: bytes, senders and times come from the
// holder, and how the state is shown or saved is the server's business.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/FrameDecoder.h"
#include "device_link/WallState.h"

namespace device_link {

// When a value was last set and by which kind of sender (kSenderScript, kSenderWeb, ...).
struct StateStamp {
    std::int64_t atMs = 0;  // milliseconds since the epoch
    std::string by;
    bool restored = false;  // read back from a saved state, not set since this start

    bool operator==(const StateStamp&) const = default;
};

// The wall's state with a stamp for each value ever set (by its name in kStateValueNames).
struct KeptState {
    WallState wall;
    std::map<std::string, StateStamp, std::less<>> stamps;
};

// The values of a wall's state by name, in the order the virtual wall prints them.
inline constexpr std::array<std::string_view, 13> kStateValueNames = {
    "caption_on",    "caption_text", "caption_size",       "caption_position",
    "caption_speed", "text_colour",  "background_colour",  "led_on",
    "scaler",        "cut",          "merge_single_count", "keys",
    "key_count"};

// The names of the values a decoded frame sets; none for an invalid piece or a chunk 0.
std::vector<std::string_view> ValuesSetBy(const DecodedFrame& frame);

class LineState {
  public:
    LineState();
    LineState(const LineState&) = delete;
    LineState& operator=(const LineState&) = delete;

    // A frame the line took whole from a sender of kind `sender` at `atMs`. The names of
    // the values it set, in kStateValueNames order (empty when it set none).
    std::vector<std::string> Written(std::span<const unsigned char> frame, std::string_view sender,
                                     std::int64_t atMs);
    // Starts from a state saved before: every stamp is marked restored. The caption's
    // chunks are not kept, so a caption goes on from its next chunk 1.
    void Restore(const KeptState& saved);
    KeptState Snapshot() const;

  private:
    mutable std::mutex mutex_;
    WallModel model_;
    FrameDecoder decoder_;
    std::map<std::string, StateStamp, std::less<>> stamps_;
    std::vector<std::string_view> setNow_;  // what the frame being fed set
    std::int64_t clockUs_ = 0;              // the decoder's own clock: one step a frame
};

}  // namespace device_link
