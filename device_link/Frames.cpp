#include "device_link/Frames.h"

#include <algorithm>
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

std::optional<Frame> FrameFromBytes(std::span<const unsigned char> bytes) {
    if (bytes.size() <= frame::kCodeOffset || bytes[0] != frame::kStart ||
        bytes[frame::kLengthOffset] != bytes.size()) {
        return std::nullopt;
    }
    const CommandInfo* info = FindCommand(bytes[frame::kCodeOffset]);
    if (info == nullptr ||
        static_cast<std::size_t>(frame::LayoutLength(info->layout)) != bytes.size()) {
        return std::nullopt;
    }
    // Built again from its fields by the builders every sender uses, then compared whole:
    // only bytes a sender of ours could have made pass.
    std::optional<Frame> built;
    switch (info->layout) {
        case Layout::Command:
            built = CommandFrame(info->command, bytes[frame::kParameterOffset]);
            break;
        case Layout::Rect: {
            std::array<std::int32_t, 4> values{};
            for (std::size_t i = 0; i < values.size(); ++i) {
                values[i] = bytes[frame::kRectValuesOffset + 2 * i] * 256 +
                            bytes[frame::kRectValuesOffset + 2 * i + 1];
            }
            built = RectFrame(info->command, values);
            break;
        }
        case Layout::CaptionChunk:
            built =
                CaptionChunkFrame(bytes[frame::kChunkNumberOffset],
                                  bytes.subspan<frame::kChunkTextOffset, frame::kChunkTextBytes>());
            break;
    }
    if (!built ||
        !std::equal(bytes.begin(), bytes.end(), built->bytes().begin(), built->bytes().end())) {
        return std::nullopt;
    }
    return built;
}
}  // namespace device_link
