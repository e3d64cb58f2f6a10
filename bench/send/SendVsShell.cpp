// How long one command takes from a standing start, lcdwall-send against the shell's own
// way of doing it (stty, then printf into the device): from starting the process to the
// last byte of the frame at the wall's end of a pseudo-terminal. The two take turns, so a
// busy moment of the machine falls on both alike. Prints the figures; asserts nothing.
//
//     lcdwall_send_bench [rounds]

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandWords.h"
#include "support/ChildProcess.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"

using device_link::Frame;
using device_link::ParseCommandWords;
using device_link::WordParse;

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr int kArrivalLimitMs = 5000;

// The frame's bytes as the command words give them.
std::vector<unsigned char> CaptionOnFrame() {
    const std::string_view words[] = {"caption-on"};
    const WordParse parse = ParseCommandWords(words);
    const Frame& frame = *parse.commands.at(0).frame;
    return {frame.data(), frame.data() + frame.length()};
}

// printf's octal escapes for the bytes ('\xHH' is not in POSIX printf, nor in dash's).
std::string OctalEscapes(const std::vector<unsigned char>& bytes) {
    std::string text;
    for (const unsigned char b : bytes) {
        char escape[6];
        std::snprintf(escape, sizeof escape, "\\%03o", b);
        text += escape;
    }
    return text;
}

// Starts the command and reads the far end until `count` bytes have come; the time from
// the start to the last of them in microseconds, or -1 when they did not all come.
double TimeToLastByte(PseudoTerminal& wall, const std::vector<std::string>& argv,
                      std::size_t count) {
    ChildOptions options;
    options.argv = argv;
    const Clock::time_point start = Clock::now();
    ChildProcess child(options);
    std::size_t got = 0;
    Clock::time_point last = start;
    while (got < count) {
        pollfd fd{wall.MasterFd(), POLLIN, 0};
        const int left = kArrivalLimitMs -
                         static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Clock::now() - start)
                                              .count());
        if (left <= 0 || ::poll(&fd, 1, left) <= 0) {
            break;
        }
        unsigned char buffer[64];
        const ssize_t n = ::read(wall.MasterFd(), buffer, sizeof buffer);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            last = Clock::now();
        }
    }
    const std::optional<ExitStatus> status = child.WaitForExit(kArrivalLimitMs);
    if (got != count || !status || !status->Clean()) {
        return -1;
    }
    return std::chrono::duration<double, std::micro>(last - start).count();
}

struct Figures {
    double median, best, p90, worst;
};
Figures Summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(q * times.size()))];
    };
    return {at(0.5), times.front(), at(0.9), times.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    PseudoTerminal wall;
    PortsDir ports;
    ports.Link("com1", wall.SlavePath());
    const std::vector<unsigned char> frame = CaptionOnFrame();
    const std::string device = wall.SlavePath();

    const std::vector<std::string> send = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1", "caption-on"};
    const std::vector<std::string> shell = {
        "/bin/sh", "-c",
        "stty -F " + device + " 115200 raw && printf '" + OctalEscapes(frame) + "' > " + device};

    std::vector<double> sendTimes;
    std::vector<double> shellTimes;
    for (int i = 0; i < rounds; ++i) {
        const double a = TimeToLastByte(wall, send, frame.size());
        const double b = TimeToLastByte(wall, shell, frame.size());
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "round %d: the frame did not arrive whole (%s)\n", i + 1,
                         a < 0 ? "lcdwall-send" : "sh");
            return 1;
        }
        sendTimes.push_back(a);
        shellTimes.push_back(b);
    }

    std::printf(
        "Start to the last byte of one 8-byte frame on a pseudo-terminal, %d rounds "
        "each, taking turns\n",
        rounds);
    std::printf("%-36s %10s %10s %10s %10s\n", "", "median", "best", "90%", "worst");
    const auto row = [](const char* name, const Figures& f) {
        std::printf("%-36s %8.0f us %8.0f us %8.0f us %8.0f us\n", name, f.median, f.best, f.p90,
                    f.worst);
    };
    const Figures a = Summarise(sendTimes);
    const Figures b = Summarise(shellTimes);
    row("lcdwall-send --port COM1 caption-on", a);
    row("sh -c 'stty ... raw && printf ...'", b);
    std::printf("lcdwall-send / shell, median: %.2f\n", a.median / b.median);
    return 0;
}
