#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device_link/CommandTable.h"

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

// A rectangle value on the line: the low 16 bits of its two's-complement form, high byte
// first, so that -1 reaches the controller as FF FF. Values past 16 bits lose their upper
// bits.
std::array<unsigned char, 2> RectValueBytes(std::int32_t value);
