// Encoding and chunking a caption: the work a send does before the first byte goes out.

#include <benchmark/benchmark.h>

#include <string>

#include "device_link/CaptionText.h"
#include "device_link/FrameSender.h"

using device_link::FrameSink;
using device_link::SendCaptionText;
using device_link::SendFrame;

namespace {

class CountingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        benchmark::DoNotOptimize(bytes);
        bytes_ += length;
        return true;
    }
    void Pause(unsigned) override {}  // the pauses are the controller's, not our cost
    long bytes_ = 0;
};

void EncodeAndChunkCaption(benchmark::State& state, std::string text) {
    CountingSink sink;
    for (auto _ : state) {
        SendCaptionText(sink, text);
    }
    state.SetBytesProcessed(sink.bytes_);
}

std::string Repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

BENCHMARK_CAPTURE(EncodeAndChunkCaption, Latin99Units, Repeat("W", 99));
BENCHMARK_CAPTURE(EncodeAndChunkCaption, Chinese99Units, Repeat("墙", 99));
BENCHMARK_CAPTURE(EncodeAndChunkCaption, Latin500Units, Repeat("W", 500));

}  // namespace
