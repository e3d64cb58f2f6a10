#pragma once

// A wall model fed through the decoder, for tests of what the wall makes of frames and of
// how it shows them. Header-only: only suites that use it need the device link.

#include <string>
#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/FrameDecoder.h"
#include "device_link/Frames.h"
#include "device_link/WallState.h"
#include "support/Bytes.h"

namespace testing_support {

// Frames through the decoder into a model, each arriving at the time given.
class FedWall {
  public:
    FedWall()
        : decoder_([this](device_link::DecodedFrame&& f) {
              records.push_back(model.Apply(std::move(f)));
          }) {}
    void Receive(const Bytes& bytes, std::int64_t atMs) { decoder_.Feed(bytes, atMs * 1000); }
    // Bytes known only to have come between the two times.
    void ReceiveBetween(const device_link::Frame& frame, std::int64_t earliestUs,
                        std::int64_t latestUs) {
        decoder_.Feed(Bytes(frame.bytes().begin(), frame.bytes().end()), latestUs, earliestUs);
    }
    void Receive(const device_link::Frame& frame, std::int64_t atMs) {
        Receive(Bytes(frame.bytes().begin(), frame.bytes().end()), atMs);
    }
    void End() { decoder_.Finish(); }

    device_link::WallModel model;
    std::vector<device_link::FrameRecord> records;

  private:
    device_link::FrameDecoder decoder_;
};

inline device_link::Frame Chunk(int number, const Bytes& text) {
    unsigned char ten[10];
    for (std::size_t i = 0; i < 10; ++i) {
        ten[i] = i < text.size() ? text[i] : 0xFF;
    }
    return device_link::CaptionChunkFrame(number, ten);
}

// A text's UTF-16LE bytes through the panel's own encoder, as the panel sends them.
inline Bytes PanelCaptionBytes(const std::string& text) {
    Bytes out(1000, 0xFF);
    out.resize(static_cast<std::size_t>(
        device_link::ParseHexBytes(device_link::EncodeCaptionHex(text), out)));
    return out;
}

}  // namespace testing_support
