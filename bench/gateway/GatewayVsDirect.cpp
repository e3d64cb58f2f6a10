// What a network gateway costs the wall's line, measured on the serial side behind
// Debian's ser2net (127.0.0.1, in front of a pseudo-terminal), beside the same thing on a
// pseudo-terminal opened directly, in one run:
//  - command to last byte: from handing an 8-byte frame to the port (what a click does)
//    to its last byte read at the wall's end; the three lines take turns, so a busy moment
//    of the machine falls on all alike;
//  - frame spacing: a message of commands and caption chunks with the controller's pauses,
//    the gap between frames as they arrive minus the pause the frame before them needs.
// Prints the figures and the targets beside them; asserts nothing.
//
//     lcdwall_gateway_bench [rounds]

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_link/CommandTable.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "device_link/Serialport.h"
#include "support/LineRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

using device_link::CaptionChunkFrame;
using device_link::Command;
using device_link::CommandFrame;
using device_link::Frame;
using device_link::kControllerBaudRate;
using device_link::RectFrame;
using device_link::SendFrame;
using device_link::TSerialPort;

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;
using Accepter = Ser2net::Accepter;

constexpr int kArrivalLimitMs = 5000;
constexpr double kLatencyTargetMs = 2.0;  // within this of the direct line
constexpr double kSpacingTargetMs = 1.0;  // median gap within this above its pause

struct Line {
    explicit Line(const char* name_) : name(name_) {}
    const char* name;
    std::unique_ptr<PseudoTerminal> wall;
    std::unique_ptr<Ser2net> gateway;  // none for the direct line
    std::string device;
    TSerialPort port;
    std::vector<double> latencyUs;
};

// Reads the wall's end until `count` bytes have come; when the last came, or nullopt.
bool ReadUntil(PseudoTerminal& wall, std::size_t count, Clock::time_point& last) {
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kArrivalLimitMs);
    unsigned char buffer[256];
    while (got < count) {
        pollfd p{wall.MasterFd(), POLLIN, 0};
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) {
            return false;
        }
        const ssize_t n = ::read(wall.MasterFd(), buffer, sizeof buffer);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            last = Clock::now();
        }
    }
    return true;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[at];
}

// Sends `frames` with their pauses through the port and returns, by the pause of the frame
// before, each arrival gap minus that pause, in milliseconds.
std::map<unsigned, std::vector<double>> SpacingExcess(Line& line,
                                                      const std::vector<Frame>& frames) {
    LineRecorder recorder(*line.wall);
    std::size_t total = 0;
    for (const Frame& f : frames) {
        ::SendFrame(line.port, f.data(), f.length());
        std::this_thread::sleep_for(std::chrono::milliseconds(f.PauseMs()));
        total += static_cast<std::size_t>(f.length());
    }
    std::map<unsigned, std::vector<double>> excess;
    if (!recorder.WaitForCount(total, kArrivalLimitMs)) {
        std::fprintf(stderr, "%s: the frames did not all arrive\n", line.name);
        return excess;
    }
    const std::vector<TimedFrame> arrived = recorder.FramesFrom(0);
    for (std::size_t i = 1; i < arrived.size() && i < frames.size(); ++i) {
        const double gapMs =
            std::chrono::duration<double, std::milli>(arrived[i].arrived - arrived[i - 1].arrived)
                .count();
        excess[frames[i - 1].PauseMs()].push_back(gapMs - frames[i - 1].PauseMs());
    }
    recorder.Stop();
    return excess;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    TempDir locks;
    ::setenv("LCDWALL_LOCK_DIR", locks.Path().c_str(), 1);

    std::array<Line, 3> lines = {Line{"direct pty"}, Line{"ser2net raw tcp"},
                                 Line{"ser2net rfc2217"}};
    for (Line& line : lines) {
        line.wall = std::make_unique<PseudoTerminal>();
    }
    lines[0].device = lines[0].wall->SlavePath();
    lines[1].gateway = std::make_unique<Ser2net>(*lines[1].wall);
    lines[1].device = lines[1].gateway->Address(Accepter::RawTcp);
    lines[2].gateway = std::make_unique<Ser2net>(*lines[2].wall);
    lines[2].device = lines[2].gateway->Address(Accepter::Rfc2217);
    for (Line& line : lines) {
        if (!line.port.OpenDevice(line.device, kControllerBaudRate)) {
            std::fprintf(stderr, "%s: %s did not open\n", line.name, line.device.c_str());
            return 1;
        }
    }

    // Command to last byte, the lines taking turns.
    const Frame command = CommandFrame(Command::KeyOk);
    for (int r = 0; r < rounds; ++r) {
        for (Line& line : lines) {
            const Clock::time_point start = Clock::now();
            Clock::time_point last = start;
            ::SendFrame(line.port, command.data(), command.length());
            if (!ReadUntil(*line.wall, static_cast<std::size_t>(command.length()), last)) {
                std::fprintf(stderr, "%s: a frame did not arrive\n", line.name);
                return 1;
            }
            line.latencyUs.push_back(
                std::chrono::duration<double, std::micro>(last - start).count());
        }
        // Idle between rounds, as between clicks.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("Command to last byte on the serial side, %d rounds (microseconds)\n", rounds);
    std::printf("  %-18s %9s %9s %9s %12s\n", "line", "median", "p95", "max", "vs direct");
    const double directMedian = Percentile(lines[0].latencyUs, 0.5);
    bool met = true;
    for (const Line& line : lines) {
        const double median = Percentile(line.latencyUs, 0.5);
        std::printf("  %-18s %9.0f %9.0f %9.0f %+11.0f\n", line.name, median,
                    Percentile(line.latencyUs, 0.95), Percentile(line.latencyUs, 1.0),
                    median - directMedian);
        met = met && (median - directMedian) / 1000.0 <= kLatencyTargetMs;
    }
    std::printf("  target: median within %.0f ms of the direct line: %s\n\n", kLatencyTargetMs,
                met ? "met" : "MISSED");

    // Frame spacing: commands (100 ms after each) and caption chunks (200 ms after each).
    std::vector<Frame> message;
    const unsigned char text[Frame::kCaptionChunkTextBytes] = {'a',  0,    'b',  0,    0xFF,
                                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    constexpr int kMessageRepeats = 10;  // 40 frames, 39 gaps, about 6 s per line
    for (int i = 0; i < kMessageRepeats; ++i) {
        message.push_back(CommandFrame(Command::CaptionOn, device_link::parameter::kCaptionOn));
        message.push_back(RectFrame(Command::LedCut, {-1, 0, 1920, 1080}));
        message.push_back(CaptionChunkFrame(i + 1, text));
        message.push_back(CaptionChunkFrame(i + 2, text));
    }
    std::printf("Frame spacing: arrival gap minus the pause before it, %zu gaps (ms)\n",
                message.size() - 1);
    std::printf("  %-18s %6s %5s %8s %8s %8s %8s\n", "line", "pause", "gaps", "min", "median",
                "p95", "max");
    bool spaced = true;
    for (Line& line : lines) {
        const auto byPause = SpacingExcess(line, message);
        spaced = spaced && !byPause.empty();
        for (const auto& [pause, excess] : byPause) {
            std::printf("  %-18s %6u %5zu %8.2f %8.2f %8.2f %8.2f\n", line.name, pause,
                        excess.size(), Percentile(excess, 0), Percentile(excess, 0.5),
                        Percentile(excess, 0.95), Percentile(excess, 1.0));
            spaced = spaced && Percentile(excess, 0.5) <= kSpacingTargetMs;
        }
    }
    std::printf("  target: median within +%.0f ms of each pause: %s\n", kSpacingTargetMs,
                spaced ? "met" : "MISSED");
    for (Line& line : lines) {
        line.port.Close();
    }
    return met && spaced ? 0 : 2;
}
