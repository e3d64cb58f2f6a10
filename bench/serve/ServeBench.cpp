// lcdwall-serve's figures: a caption to many walls at once through one holder, and
// lcdwall-send through a holder beside lcdwall-send on a free port. Prints the figures;
// asserts nothing.
//
//     lcdwall_serve_bench [lines] [rounds]
//
// 1. lcdwall-serve holds `lines` pseudo-terminals (64 by default); one lcdwall-send call
//    sends a caption of twenty chunks and a command to all of them at once. On every line,
//    every gap from a frame's start to the next frame's start against the pause the first
//    one needs; lcdwall-serve's CPU time for the whole send; its resident memory before and
//    with every line's wall state kept (saved in a state folder); then its wake-ups and CPU
//    time over ten idle seconds.
// 2. From starting lcdwall-send to the last byte of one command's frame: through the holder
//    and straight to a free port, taking turns.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_link/CommandTable.h"
#include "support/ChildProcess.h"
#include "support/LineRecorder.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

using device_link::kPauseAfterChunkMs;
using device_link::kPauseAfterCommandMs;

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr int kLimitMs = 60000;
constexpr std::size_t kChunkBytes = 14;
constexpr std::size_t kCommandBytes = 8;
constexpr int kIdleSeconds = 10;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time (user + system, ms) and wake-ups (context switches, every thread) of a process.
struct Usage {
    double cpuMs = 0;
    long switches = 0;
};
Usage UsageOf(pid_t pid) {
    Usage usage;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    usage.cpuMs =
        1000.0 * static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                usage.switches += std::stol(line.substr(line.find(':') + 1));
            }
        }
    }
    return usage;
}

// The time each frame's first byte came, per line, as the tests' recorder takes it (a
// reader thread per line at real-time priority when allowed, the end of each burst).
std::vector<std::vector<Clock::time_point>> Record(
    std::vector<std::unique_ptr<LineRecorder>>& lines, const std::vector<std::size_t>& sizes) {
    std::size_t total = 0;
    for (const std::size_t size : sizes) {
        total += size;
    }
    std::vector<std::vector<Clock::time_point>> starts;
    for (const auto& line : lines) {
        starts.emplace_back();
        if (!line->WaitForCount(total, kLimitMs)) {
            continue;
        }
        for (const TimedFrame& frame : line->FramesFrom(0)) {
            starts.back().push_back(frame.arrived);
        }
    }
    return starts;
}

std::vector<double> Sorted(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values;
}
double At(const std::vector<double>& sorted, double q) {
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

// Start to the last byte of `count` bytes on `wall`, in ms; -1 when they did not all come.
double TimeToLastByte(PseudoTerminal& wall, const std::vector<std::string>& argv,
                      std::size_t count) {
    ChildOptions options;
    options.argv = argv;
    const Clock::time_point start = Clock::now();
    ChildProcess child(options);
    std::size_t got = 0;
    Clock::time_point last = start;
    while (got < count && Clock::now() - start < std::chrono::seconds(5)) {
        pollfd fd{wall.MasterFd(), POLLIN, 0};
        if (::poll(&fd, 1, 100) <= 0) {
            continue;
        }
        unsigned char buffer[64];
        const ssize_t n = ::read(wall.MasterFd(), buffer, sizeof buffer);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            last = Clock::now();
        }
    }
    const std::optional<ExitStatus> status = child.WaitForExit(kLimitMs);
    return got == count && status && status->Clean() ? Ms(last - start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t lineCount = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    TempDir scratch;
    ::setenv("LCDWALL_LOCK_DIR", scratch.Path().c_str(), 1);

    std::vector<std::unique_ptr<PseudoTerminal>> walls;
    std::vector<std::string> serve = {LCDWALL_SERVE_EXECUTABLE, "--state-dir",
                                      scratch.File("states")};
    std::vector<std::string> send = {LCDWALL_SEND_EXECUTABLE};
    for (std::size_t i = 0; i < lineCount; ++i) {
        walls.push_back(std::make_unique<PseudoTerminal>());
        serve.insert(serve.end(), {"--device", walls.back()->SlavePath()});
        send.insert(send.end(), {"--device", walls.back()->SlavePath()});
    }
    ChildOptions serveOptions;
    serveOptions.argv = serve;
    serveOptions.stderrPath = scratch.File("serve.stderr");
    ChildProcess holder(serveOptions);
    for (int waited = 0; waited < kLimitMs / 20; ++waited) {
        const std::string log = [&] {
            std::ifstream in(serveOptions.stderrPath);
            return std::string((std::istreambuf_iterator<char>(in)), {});
        }();
        std::size_t opened = 0;
        for (std::size_t at = log.find("open at"); at != std::string::npos;
             at = log.find("open at", at + 1)) {
            ++opened;
        }
        if (opened == lineCount) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its sockets listen
    const long residentAtStartKb = ResidentKb(holder.Pid());

    // 1. A caption of twenty chunks, then a command, to every line at once.
    const std::string caption(100, 'w');
    send.insert(send.end(), {"caption", caption, "caption-on"});
    std::vector<std::size_t> sizes(caption.size() * 2 / 10, kChunkBytes);
    sizes.push_back(kCommandBytes);
    std::vector<std::unique_ptr<LineRecorder>> recorders;
    for (const auto& wall : walls) {
        recorders.push_back(std::make_unique<LineRecorder>(*wall));
    }
    const Usage before = UsageOf(holder.Pid());
    ChildOptions sendOptions;
    sendOptions.argv = send;
    sendOptions.stderrPath = scratch.File("send.stderr");
    const Clock::time_point started = Clock::now();
    ChildProcess call(sendOptions);
    const auto starts = Record(recorders, sizes);
    const std::optional<ExitStatus> status = call.WaitForExit(kLimitMs);
    const double wholeMs = Ms(Clock::now() - started);
    const Usage after = UsageOf(holder.Pid());
    if (!status || !status->Clean()) {
        std::fprintf(stderr, "the group call failed\n");
        return 1;
    }
    std::vector<double> over;  // each gap minus the pause it had to keep
    std::size_t shortGaps = 0, incomplete = 0;
    std::vector<double> firstFrames;
    for (const auto& line : starts) {
        if (line.size() != sizes.size()) {
            ++incomplete;
            continue;
        }
        firstFrames.push_back(Ms(line.front() - started));
        for (std::size_t f = 1; f < line.size(); ++f) {
            const double pause =
                sizes[f - 1] == kChunkBytes ? kPauseAfterChunkMs : kPauseAfterCommandMs;
            const double gap = Ms(line[f] - line[f - 1]);
            over.push_back(gap - pause);
            shortGaps += gap < pause ? 1 : 0;
        }
    }
    const std::vector<double> sorted = Sorted(over);
    const std::vector<double> first = Sorted(firstFrames);
    std::printf(
        "lcdwall-serve holding %zu pseudo-terminals; one lcdwall-send call: a caption of "
        "%zu chunks and a command, to all of them at once\n",
        lineCount, sizes.size() - 1);
    std::printf("  lines that got every frame: %zu of %zu\n", lineCount - incomplete, lineCount);
    std::printf("  gaps measured: %zu; shorter than their pause: %zu\n", over.size(), shortGaps);
    if (!sorted.empty()) {
        std::printf(
            "  gap minus its pause: median %+.2f ms, best %+.2f ms, 90%% %+.2f ms, worst "
            "%+.2f ms\n",
            At(sorted, 0.5), sorted.front(), At(sorted, 0.9), sorted.back());
        std::printf("  first frame after the call started: first line %.1f ms, last line %.1f ms\n",
                    first.front(), first.back());
    }
    std::printf(
        "  whole call, start to exit: %.0f ms (one line's pauses: %u ms)\n", wholeMs,
        static_cast<unsigned>((sizes.size() - 1) * kPauseAfterChunkMs + kPauseAfterCommandMs));
    std::printf("  lcdwall-serve CPU time for the send: %.0f ms; its wake-ups: %ld\n",
                after.cpuMs - before.cpuMs, after.switches - before.switches);

    std::printf(
        "  lcdwall-serve resident: %ld KiB at start, %ld KiB with every line's wall state "
        "kept (and saved)\n",
        residentAtStartKb, ResidentKb(holder.Pid()));

    const Usage idleFrom = UsageOf(holder.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
    const Usage idleTo = UsageOf(holder.Pid());
    std::printf("  idle %d s afterwards: CPU %.0f ms, wake-ups %ld\n", kIdleSeconds,
                idleTo.cpuMs - idleFrom.cpuMs, idleTo.switches - idleFrom.switches);

    recorders.clear();  // the next part reads the first line itself

    // 2. One command through the holder, beside one straight to a free port.
    PseudoTerminal free;
    std::vector<double> through, direct;
    for (int i = 0; i < rounds; ++i) {
        const double a = TimeToLastByte(
            *walls[0], {LCDWALL_SEND_EXECUTABLE, "--device", walls[0]->SlavePath(), "caption-on"},
            kCommandBytes);
        const double b = TimeToLastByte(
            free, {LCDWALL_SEND_EXECUTABLE, "--device", free.SlavePath(), "caption-on"},
            kCommandBytes);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "round %d: the frame did not arrive whole\n", i + 1);
            return 1;
        }
        through.push_back(a);
        direct.push_back(b);
    }
    const std::vector<double> t = Sorted(through), d = Sorted(direct);
    std::printf(
        "lcdwall-send caption-on, start to the frame's last byte, %d rounds each, taking "
        "turns\n",
        rounds);
    std::printf(
        "  through lcdwall-serve: median %.2f ms, best %.2f ms, 90%% %.2f ms, worst %.2f ms\n",
        At(t, 0.5), t.front(), At(t, 0.9), t.back());
    std::printf(
        "  straight to a free port: median %.2f ms, best %.2f ms, 90%% %.2f ms, worst "
        "%.2f ms\n",
        At(d, 0.5), d.front(), At(d, 0.9), d.back());
    holder.Stop(5000);
    return 0;
}
