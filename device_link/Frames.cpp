#include "device_link/Frames.h"

namespace device_link {

Frame::Frame(int length, Command command) : length_(length) {
    bytes_[0] = frame::kStart;
    bytes_[frame::kLengthOffset] = static_cast<unsigned char>(length);
    bytes_[frame::kCodeOffset] = static_cast<unsigned char>(command);
}

unsigned Frame::PauseMs() const {
    return length_ == kCaptionChunkLength ? kPauseAfterChunkMs : kPauseAfterCommandMs;
}

Frame CommandFrame(Command command, unsigned char parameter) {
    Frame built(Frame::kCommandLength, command);
    built.bytes_[frame::kParameterOffset] = parameter;
    for (std::size_t i = 0; i < std::size(frame::kCommandTail); ++i) {
        built.bytes_[frame::kCommandTailOffset + i] = frame::kCommandTail[i];
    }
    return built;
}

std::array<unsigned char, 2> RectValueBytes(std::int32_t value) {
    // The high byte comes from a division, not a shift: it truncates toward zero, so for a
    // negative value that is not a multiple of 256 it is one more than the shift would
    // give. The controller has only ever been driven with these bytes.
    constexpr std::int32_t kHighByteDivisor = 256;
    const std::int32_t high = value / kHighByteDivisor;
    return {static_cast<unsigned char>(static_cast<std::uint32_t>(high) & 0xFFu),
            static_cast<unsigned char>(static_cast<std::uint32_t>(value) & 0xFFu)};
}

Frame RectFrame(Command command, const std::array<std::int32_t, 4>& values) {
    Frame built(Frame::kRectLength, command);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto two = RectValueBytes(values[i]);
        built.bytes_[frame::kRectValuesOffset + 2 * i] = two[0];
        built.bytes_[frame::kRectValuesOffset + 2 * i + 1] = two[1];
    }
    return built;
}

Frame CaptionChunkFrame(int number, std::span<const unsigned char, frame::kChunkTextBytes> text) {
    Frame built(Frame::kCaptionChunkLength, Command::CaptionTextChunk);
    built.bytes_[frame::kChunkNumberOffset] = static_cast<unsigned char>(number);
    for (std::size_t i = 0; i < text.size(); ++i) {
        built.bytes_[frame::kChunkTextOffset + i] = text[i];
    }
    return built;
}

}  // namespace device_link
