// The wall's decoder and state model on any byte stream, arriving in any bursts with any
// gaps: no crash, every byte in exactly one piece in the order it came, every frame of its
// layout's shape, and JSON lines that are well-formed UTF-8 with nothing left unescaped.
//
// The input is a run of bursts: a byte whose low 5 bits give the burst's length, a byte of
// milliseconds of silence before it, then the burst's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device_link/FrameDecoder.h"
#include "device_link/Frames.h"
#include "device_link/WallState.h"
#include "tests/fuzz/FuzzCheck.h"
#include "wall/Formats.h"

using device_link::DecodedFrame;
using device_link::Frame;
using device_link::FrameDecoder;
using device_link::FrameRecord;
using device_link::Layout;
using device_link::WallModel;

namespace {

// A well-formed UTF-8 text with no raw control character: what a JSON line must be.
bool CleanJsonText(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20) {
            return false;
        }
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Text a terminal shows as it is: clean as a JSON line, and no DEL or C1 control either,
// which some terminals take as the start of a control sequence.
bool CleanTerminalText(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (c == 0x7F || c1) {
            return false;
        }
    }
    return CleanJsonText(text);
}

void CheckShape(const DecodedFrame& f) {
    FUZZ_CHECK(!f.bytes.empty());
    FUZZ_CHECK(f.startUs <= f.endUs);
    if (f.kind == DecodedFrame::Kind::Invalid) {
        FUZZ_CHECK(f.command == nullptr && !f.problem.empty());
        return;
    }
    FUZZ_CHECK(f.command != nullptr && f.bytes[0] == 0xFF && f.bytes[1] == f.bytes.size());
    FUZZ_CHECK(f.bytes[2] == static_cast<unsigned char>(f.command->command));
    switch (f.kind) {
        case DecodedFrame::Kind::Command:
            FUZZ_CHECK(f.bytes.size() == Frame::kCommandLength && f.bytes[7] == 0xFF);
            FUZZ_CHECK(f.command->layout == Layout::Command);
            break;
        case DecodedFrame::Kind::Rect:
            FUZZ_CHECK(f.bytes.size() == Frame::kRectLength && f.command->layout == Layout::Rect);
            break;
        case DecodedFrame::Kind::CaptionChunk:
            FUZZ_CHECK(f.bytes.size() == Frame::kCaptionChunkLength &&
                       f.command->layout == Layout::CaptionChunk);
            break;
        case DecodedFrame::Kind::Invalid:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> fed;
    std::vector<unsigned char> out;
    WallModel model;
    FrameDecoder decoder([&](DecodedFrame&& frame) {
        CheckShape(frame);
        out.insert(out.end(), frame.bytes.begin(), frame.bytes.end());
        const FrameRecord record = model.Apply(std::move(frame));
        FUZZ_CHECK(CleanJsonText(FrameJson(record)));
        FUZZ_CHECK(CleanTerminalText(LogLine(record)));
    });

    std::int64_t nowUs = 0;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::size_t length = data[i] & 0x1F;
        nowUs += std::int64_t{data[i + 1]} * 1000;
        i += 2;
        const std::size_t take = std::min(length, size - i);
        decoder.Tick(nowUs);
        if (const auto deadline = decoder.DeadlineUs()) {
            FUZZ_CHECK(*deadline > nowUs);  // a Tick at the deadline has run
        }
        decoder.Feed({data + i, take}, nowUs);
        fed.insert(fed.end(), data + i, data + i + take);
        i += take;
    }
    decoder.Finish();
    FUZZ_CHECK(!decoder.DeadlineUs());
    FUZZ_CHECK(out == fed);
    FUZZ_CHECK(CleanJsonText(StateJson(model.State())));
    return 0;
}
