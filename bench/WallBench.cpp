// What reading the line back costs the virtual wall: decoding alone, and decoding with the
// state model and the JSON line that --json prints, per frame of a panel's typical mix.
#include <benchmark/benchmark.h>

#include <vector>

#include "device_link/FrameDecoder.h"
#include "device_link/Frames.h"
#include "device_link/WallState.h"
#include "wall/Formats.h"

using device_link::CaptionChunkFrame;
using device_link::Command;
using device_link::CommandFrame;
using device_link::DecodedFrame;
using device_link::Frame;
using device_link::FrameDecoder;
using device_link::RectFrame;
using device_link::WallModel;

namespace {

// A session's mix: commands, both rectangles and the chunks of a caption.
std::vector<unsigned char> SessionBytes(int& frames) {
    // Six frames of the session's kinds: three commands with parameters, the scaler and cut
    // rectangles, and a key command with none. The caption chunks are added after them.
    std::vector<Frame> mix = {
        CommandFrame(Command::CaptionOn, device_link::parameter::kCaptionOn),
        CommandFrame(Command::CaptionSize, device_link::parameter::kSizeLarge),
        CommandFrame(Command::CaptionTextColour, device_link::parameter::kViolet),
        RectFrame(Command::LedScaler, {960, 540, 960, 540}),
        RectFrame(Command::LedCut, {-1, 600, 960, 600}),
        CommandFrame(Command::KeyOk),
    };
    const unsigned char text[10] = {0x2D, 0x4E, 0x87, 0x65, 0x57, 0x00, 0x65, 0x00, 0x6C, 0x00};
    // The same ten bytes go into chunks 1 to 4, so the mix holds ten frames in all.
    for (int i = 1; i <= 4; ++i) {
        mix.push_back(CaptionChunkFrame(i, text));
    }
    std::vector<unsigned char> bytes;
    for (const Frame& f : mix) {
        bytes.insert(bytes.end(), f.bytes().begin(), f.bytes().end());
    }
    // The caller's count, ten here, sets the items reported per iteration.
    frames = static_cast<int>(mix.size());
    return bytes;
}

void BM_DecodeFrames(benchmark::State& state) {
    int frames = 0;
    const std::vector<unsigned char> bytes = SessionBytes(frames);
    std::size_t decoded = 0;
    // The callback only sums the decoded bytes; DoNotOptimize on that sum keeps the decoding from
    // being dropped.
    FrameDecoder decoder([&](DecodedFrame&& f) { decoded += f.bytes.size(); });
    std::int64_t t = 0;
    for (auto _ : state) {
        // Each Feed gets a time 1000000 past the last, so the times handed to the decoder only
        // ever go up.
        decoder.Feed(bytes, t += 1000000);
    }
    benchmark::DoNotOptimize(decoded);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_DecodeFrames);

void BM_DecodeApplyAndPrintJson(benchmark::State& state) {
    int frames = 0;
    const std::vector<unsigned char> bytes = SessionBytes(frames);
    // One model serves all iterations: each pass applies the same session to the state left by the
    // pass before.
    WallModel model;
    std::size_t printed = 0;
    FrameDecoder decoder(
        [&](DecodedFrame&& f) { printed += FrameJson(model.Apply(std::move(f))).size(); });
    std::int64_t t = 0;
    for (auto _ : state) {
        decoder.Feed(bytes, t += 1000000);
    }
    benchmark::DoNotOptimize(printed);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_DecodeApplyAndPrintJson);

}  // namespace
