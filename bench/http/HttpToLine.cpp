// lcdwall-serve's HTTP side as a client meets it: from opening a connection for a POST of
// one command to the last byte of its frame at the wall's end of a pseudo-terminal, over
// many requests; and how soon a command's event reaches each of many connected pages.
// Runs the real lcdwall-serve (build Release for figures). Prints figures; asserts nothing.
//
//     lcdwall_http_bench [requests] [pages]

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_link/CommandWords.h"
#include "support/ChildProcess.h"
#include "support/HttpClient.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr int kStartMs = 20000;
constexpr int kArrivalLimitMs = 5000;
// Between requests the line is left idle for longer than the controller's pause, so that
// each request meets an idle line and the figure is the path's own, not the queue's.
constexpr int kIdleBetweenMs = 150;
constexpr int kEventRounds = 20;

std::size_t FrameLength(const char* words) {
    const std::string_view list[] = {words};
    return static_cast<std::size_t>(ParseCommandWords(list).commands.at(0).frame->length());
}

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Print(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::printf("%s: %zu samples, median %.2f ms, best %.2f ms, worst %.2f ms\n", what, us.size(),
                us[us.size() / 2] / 1000, us.front() / 1000, us.back() / 1000);
}

// Reads the master until `count` bytes came; when the last one came, or nullopt.
std::optional<Clock::time_point> LastByte(PseudoTerminal& wall, std::size_t count) {
    std::size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kArrivalLimitMs);
    while (got < count && Clock::now() < deadline) {
        pollfd p{wall.MasterFd(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            unsigned char buffer[256];
            const ssize_t n = ::read(wall.MasterFd(), buffer, sizeof buffer);
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    return got >= count ? std::optional(Clock::now()) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pages = argc > 2 ? std::atoi(argv[2]) : 20;
    PortsDir ports;
    PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    TempDir scratch;
    ChildOptions options;
    options.argv = {LCDWALL_SERVE_EXECUTABLE, "--port", "COM1", "--http", "127.0.0.1:0"};
    options.stderrPath = scratch.File("stderr");
    ChildProcess serve(options);
    int port = 0;
    for (const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
         port == 0 && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string log = ReadFileBytes(scratch.File("stderr"));
        const std::size_t at = log.find("serving on http://127.0.0.1:");
        port = at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 28);
    }
    if (port == 0) {
        std::fprintf(stderr, "lcdwall-serve did not start\n");
        return 1;
    }

    // 1. A POST of one command, on a new connection, to the frame's last byte on the line.
    const std::size_t frameBytes = FrameLength("caption-on");
    const std::string post =
        "POST /api/ports/COM1/commands HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
        "Connection: close\r\n\r\ncaption-on\n";
    std::vector<double> toLine;
    std::vector<double> toAnswer;
    for (int i = 0; i < requests; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleBetweenMs));
        const Clock::time_point start = Clock::now();
        const int fd = ConnectLoopback(port);
        ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
        const std::optional<Clock::time_point> last = LastByte(wall, frameBytes);
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kArrivalLimitMs) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            toAnswer.push_back(Microseconds(Clock::now() - start));
        }
        ::close(fd);
        if (last) {
            toLine.push_back(Microseconds(*last - start));
        }
    }
    Print("HTTP POST to last byte on the line", toLine);
    Print("HTTP POST to its answer (after the frame's 100 ms pause)", toAnswer);

    // 2. Pages connected to the event stream: a command's event at each of them.
    std::vector<int> streams;
    const std::string get =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    for (int i = 0; i < pages; ++i) {
        streams.push_back(ConnectLoopback(port));
        ::send(streams.back(), get.data(), get.size(), MSG_NOSIGNAL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int fd : streams) {  // the heads and the retry line
        char buffer[1024];
        while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    std::vector<double> toPages;
    std::vector<double> toLastPage;
    std::vector<double> afterFrame;
    std::vector<double> spread;  // first page to last page in a round: the fan-out's own cost
    int missed = 0;
    for (int round = 0; round < kEventRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleBetweenMs));
        const Clock::time_point start = Clock::now();
        const int fd = ConnectLoopback(port);
        ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
        const std::optional<Clock::time_point> frameOut = LastByte(wall, frameBytes);
        double slowest = 0;
        double fastest = 1e12;
        for (int stream : streams) {
            std::string got;
            const auto deadline = Clock::now() + std::chrono::milliseconds(kArrivalLimitMs);
            while (got.find("\n\n") == std::string::npos && Clock::now() < deadline) {
                pollfd p{stream, POLLIN, 0};
                char buffer[1024];
                if (::poll(&p, 1, 100) > 0) {
                    const ssize_t n = ::recv(stream, buffer, sizeof buffer, 0);
                    got.append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
                }
            }
            if (got.find("event: command") == std::string::npos) {
                ++missed;
                continue;
            }
            const double us = Microseconds(Clock::now() - start);
            toPages.push_back(us);
            slowest = std::max(slowest, us);
            fastest = std::min(fastest, us);
            if (frameOut) {
                afterFrame.push_back(Microseconds(Clock::now() - *frameOut));
            }
        }
        toLastPage.push_back(slowest);
        spread.push_back(slowest - fastest);
        char buffer[512];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kArrivalLimitMs) > 0) {
            ::recv(fd, buffer, sizeof buffer, 0);
        }
        ::close(fd);
    }
    char what[128];
    std::snprintf(what, sizeof what, "POST to its event at each of %d pages", pages);
    Print(what, toPages);
    std::snprintf(what, sizeof what, "POST to its event at the last of %d pages", pages);
    Print(what, toLastPage);
    std::snprintf(what, sizeof what, "last byte on the line to its event at each of %d pages",
                  pages);
    Print(what, afterFrame);
    std::snprintf(what, sizeof what, "first to last of %d pages in one round", pages);
    Print(what, spread);
    std::printf("events missed: %d\n", missed);
    for (int fd : streams) {
        ::close(fd);
    }
    serve.Stop(5000);
    return 0;
}
