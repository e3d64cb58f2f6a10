#include "device_link/Frames.h"

namespace {

constexpr unsigned char kStart = 0xFF;
constexpr unsigned char kCommandTail[] = {0x00, 0x78, 0x79, 0xFF};

}  // namespace

Frame::Frame(int length, Command command) : length_(length) {
    bytes_[0] = kStart;
    bytes_[1] = static_cast<unsigned char>(length);
    bytes_[2] = static_cast<unsigned char>(command);
}

unsigned Frame::PauseMs() const {
    return length_ == kCaptionChunkLength ? kPauseAfterChunkMs : kPauseAfterCommandMs;
}

Frame CommandFrame(Command command, unsigned char parameter) {
    Frame frame(Frame::kCommandLength, command);
    frame.bytes_[3] = parameter;
    for (int i = 0; i < 4; ++i) {
        frame.bytes_[4 + i] = kCommandTail[i];
    }
    return frame;
}

std::array<unsigned char, 2> RectValueBytes(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
}

Frame RectFrame(Command command, const std::array<std::int32_t, 4>& values) {
    Frame frame(Frame::kRectLength, command);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto two = RectValueBytes(values[i]);
        frame.bytes_[3 + 2 * i] = two[0];
        frame.bytes_[4 + 2 * i] = two[1];
    }
    return frame;
}

Frame CaptionChunkFrame(int number, std::span<const unsigned char, 10> text) {
    Frame frame(Frame::kCaptionChunkLength, Command::CaptionTextChunk);
    frame.bytes_[3] = static_cast<unsigned char>(number);
    for (std::size_t i = 0; i < text.size(); ++i) {
        frame.bytes_[4 + i] = text[i];
    }
    return frame;
}
