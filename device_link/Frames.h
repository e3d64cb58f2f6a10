#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "device_link/CommandTable.h"

namespace device_link {

// One frame as it goes on the line, in one of the layouts of the command table.
class Frame {
  public:
    static constexpr int kCommandLength = frame::kCommandLength;
    static constexpr int kRectLength = frame::kRectLength;
    static constexpr int kCaptionChunkLength = frame::kCaptionChunkLength;
    static constexpr int kCaptionChunkTextBytes = frame::kChunkTextBytes;

    const unsigned char* data() const { return bytes_.data(); }
    int length() const { return length_; }
    std::span<const unsigned char> bytes() const {
        return {bytes_.data(), static_cast<std::size_t>(length_)};
    }

    // The pause the controller needs after this frame.
    unsigned PauseMs() const;

  private:
    friend Frame CommandFrame(Command, unsigned char);
    friend Frame RectFrame(Command, const std::array<std::int32_t, 4>&);
    friend Frame CaptionChunkFrame(int, std::span<const unsigned char, frame::kChunkTextBytes>);
    Frame(int length, Command command);

    std::array<unsigned char, kCaptionChunkLength> bytes_{};
    int length_;
};

// FF 08 code parameter 00 78 79 FF
Frame CommandFrame(Command command, unsigned char parameter = parameter::kNone);

// FF 0B code, then the four values as two bytes each, high byte first.
Frame RectFrame(Command command, const std::array<std::int32_t, 4>& values);

// FF 0E 2A, the chunk number's low 8 bits, then ten bytes of caption text.
Frame CaptionChunkFrame(int number, std::span<const unsigned char, frame::kChunkTextBytes> text);

// The frame these bytes are, when they are exactly one frame of a command the controller
// knows, in its command's layout with that layout's fixed bytes; nullopt for anything else.
// The frame's bytes are then these bytes.
std::optional<Frame> FrameFromBytes(std::span<const unsigned char> bytes);

// A rectangle value on the line, high byte first: the high byte is the low 8 bits of
// value / 256 (the division truncating toward zero), the low byte the low 8 bits of the
// value. From 0 to 65535 that is the plain 16-bit form (960 is 03 C0). A negative value
// that is not a multiple of 256 gets a high byte one more than its two's complement would
// have: -1 is 00 FF, -300 is FF D4, while -256 is FF 00. Values past 16 bits lose their
// upper bits (65536 is 00 00).
std::array<unsigned char, 2> RectValueBytes(std::int32_t value);

}  // namespace device_link
