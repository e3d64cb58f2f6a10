// lcdwall-serve's HTTP side as a client meets it: from opening a connection for a POST of
// one command to the last byte of its frame at the wall's end of a pseudo-terminal, over
// many requests; how soon a command's event, and the wall's state it changed, reach each
// of many connected pages; each answer on one kept-alive connection (the web remote's
// clicks); and slow clients: bodies sent one byte every 2 s, with the token and without,
// beside a normal GET.
// Runs the real lcdwall-serve (build Release for figures). Prints figures; asserts nothing.
//
//     lcdwall_http_bench [requests] [pages] [slow clients]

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

using device_link::ParseCommandWords;

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr int kStartMs = 20000;
constexpr int kArrivalLimitMs = 5000;
// Between requests the line is left idle for longer than the controller's pause, so that
// each request meets an idle line and the figure is the path's own, not the queue's.
constexpr int kIdleBetweenMs = 150;
constexpr int kEventRounds = 20;
constexpr int kSlowByteEveryMs = 2000;
constexpr int kSlowBodyBytes = 64;
constexpr int kSlowRunMs = 12000;
constexpr int kGetsAmongSlowClients = 20;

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

// Reads one whole answer (head and Content-Length bytes) off `fd`; false on close or
// after limitMs.
bool ReadAnswer(int fd, int limitMs = kArrivalLimitMs) {
    std::string in;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const std::size_t end = in.find("\r\n\r\n");
        const std::size_t length = in.find("\r\nContent-Length: ");
        if (end != std::string::npos && length != std::string::npos &&
            in.size() >= end + 4 + std::strtoull(in.c_str() + length + 18, nullptr, 10)) {
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        char buffer[4096];
        if (Clock::now() >= deadline || ::poll(&p, 1, 100) < 0) {
            return false;
        }
        if (p.revents != 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            in.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

// Clients that send a head and then one byte of their body every 2 s, beside GETs of
// another client on new connections: how long each GET takes, and how long each slow
// client keeps its connection (until it is answered and closed).
void SlowClients(int port, const std::string& head, int count, const std::string& get,
                 const char* who) {
    std::vector<int> slow;
    std::vector<Clock::time_point> started;
    for (int i = 0; i < count; ++i) {
        const int fd = ConnectLoopback(port);
        if (fd < 0) {
            break;
        }
        started.push_back(Clock::now());
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::vector<double> gets;
    std::vector<double> held(slow.size(), -1);
    Clock::time_point nextByte = Clock::now() + std::chrono::milliseconds(kSlowByteEveryMs);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kSlowRunMs);
    int getsLeft = kGetsAmongSlowClients;
    while (Clock::now() < end) {
        if (getsLeft > 0) {
            --getsLeft;
            const Clock::time_point start = Clock::now();
            const int fd = ConnectLoopback(port);
            ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
            // Beyond the workers, a GET waits for one: counted however long it takes.
            if (ReadAnswer(fd, kSlowRunMs)) {
                gets.push_back(Microseconds(Clock::now() - start));
            }
            ::close(fd);
        }
        std::vector<pollfd> fds;
        for (const int fd : slow) {
            fds.push_back({fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 100);
        for (std::size_t i = 0; i < slow.size(); ++i) {
            char buffer[1024];
            if (held[i] < 0 && fds[i].revents != 0 &&
                ::recv(slow[i], buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                held[i] = Microseconds(Clock::now() - started[i]);
            }
        }
        if (Clock::now() >= nextByte) {
            nextByte += std::chrono::milliseconds(kSlowByteEveryMs);
            for (std::size_t i = 0; i < slow.size(); ++i) {
                if (held[i] < 0) {
                    ::send(slow[i], "#", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
        }
    }
    std::vector<double> closed;
    int stillOpen = 0;
    for (std::size_t i = 0; i < slow.size(); ++i) {
        held[i] >= 0 ? closed.push_back(held[i]) : static_cast<void>(++stillOpen);
        ::close(slow[i]);
    }
    char what[160];
    std::snprintf(what, sizeof what, "GET among %d slow bodies %s", count, who);
    Print(what, gets);
    std::snprintf(what, sizeof what, "a slow body %s: connect to closed", who);
    Print(what, closed);
    std::printf("slow bodies %s still open after %d s: %d of %zu\n", who, kSlowRunMs / 1000,
                stillOpen, slow.size());
}

long ResidentKiB(pid_t pid) {
    const std::string status = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pages = argc > 2 ? std::atoi(argv[2]) : 20;
    const int slowClients = argc > 3 ? std::atoi(argv[3]) : 100;
    PortsDir ports;
    PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    TempDir scratch;
    ChildOptions options;
    options.argv = {LCDWALL_SERVE_EXECUTABLE, "--port", "COM1", "--http", "127.0.0.1:0"};
    options.stderrPath = scratch.File("stderr");
    ChildProcess serve(options);
    int port = 0;
    std::string token;  // the one it made and logs
    for (const auto deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
         token.empty() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string log = ReadFileBytes(scratch.File("stderr"));
        const std::size_t at = log.find("serving on http://127.0.0.1:");
        port = at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 28);
        const std::size_t tokenAt = log.find("?token=");
        const std::size_t tokenEnd = log.find('\n', tokenAt);
        if (tokenAt != std::string::npos && tokenEnd != std::string::npos) {
            token = log.substr(tokenAt + 7, tokenEnd - tokenAt - 7);
        }
    }
    if (port == 0 || token.empty()) {
        std::fprintf(stderr, "lcdwall-serve did not start\n");
        return 1;
    }
    std::printf("lcdwall-serve resident at start: %ld KiB\n", ResidentKiB(serve.Pid()));
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string bearer = "Authorization: Bearer " + token + "\r\n";

    // 1. A POST of one command, on a new connection, to the frame's last byte on the line.
    const std::size_t frameBytes = FrameLength("caption-on");
    const std::string post =
        "POST /api/ports/COM1/commands HTTP/1.1\r\n" + host + bearer +
        "Content-Type: text/plain\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
        "caption-on\n";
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
    const std::string get = "GET /api/events HTTP/1.1\r\n" + host + bearer + "\r\n";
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
    std::vector<double> stateAfterFrame;  // the wall's state changed, told to each page
    std::vector<double> spread;  // first page to last page in a round: the fan-out's own cost
    int missed = 0;
    for (int round = 0; round < kEventRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleBetweenMs));
        const Clock::time_point start = Clock::now();
        const int fd = ConnectLoopback(port);
        ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
        const std::optional<Clock::time_point> frameOut = LastByte(wall, frameBytes);
        // Every page is read at once, each arrival timed as it comes: the state event
        // (right after the frame) and the command's (after its pause).
        std::vector<std::string> got(streams.size());
        std::vector<std::optional<Clock::time_point>> stateAt(streams.size());
        std::vector<std::optional<Clock::time_point>> commandAt(streams.size());
        const auto deadline = Clock::now() + std::chrono::milliseconds(kArrivalLimitMs);
        const auto allIn = [&] {
            return std::all_of(commandAt.begin(), commandAt.end(),
                               [](const auto& at) { return at.has_value(); });
        };
        while (!allIn() && Clock::now() < deadline) {
            std::vector<pollfd> fds;
            for (int stream : streams) {
                fds.push_back({stream, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) {
                continue;
            }
            const Clock::time_point now = Clock::now();
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::recv(streams[i], buffer, sizeof buffer, 0);
                got[i].append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
                if (!stateAt[i] && got[i].find("event: state") != std::string::npos) {
                    stateAt[i] = now;
                }
                if (!commandAt[i] && got[i].find("event: command") != std::string::npos) {
                    commandAt[i] = now;
                }
            }
        }
        double slowest = 0;
        double fastest = 1e12;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (frameOut && stateAt[i]) {
                stateAfterFrame.push_back(Microseconds(*stateAt[i] - *frameOut));
            }
            if (!commandAt[i]) {
                ++missed;
                continue;
            }
            const double us = Microseconds(*commandAt[i] - start);
            toPages.push_back(us);
            slowest = std::max(slowest, us);
            fastest = std::min(fastest, us);
            if (frameOut) {
                afterFrame.push_back(Microseconds(*commandAt[i] - *frameOut));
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
    std::snprintf(what, sizeof what, "last byte on the line to its state event at each of %d pages",
                  pages);
    Print(what, stateAfterFrame);
    std::snprintf(what, sizeof what, "first to last of %d pages in one round", pages);
    Print(what, spread);
    std::printf("events missed: %d\n", missed);
    for (int fd : streams) {
        ::close(fd);
    }

    // 3. The web remote's clicks: one kept-alive connection, an answer after another.
    const std::string list = "GET /api/ports HTTP/1.1\r\n" + host + bearer + "\r\n";
    std::vector<double> keptAlive;
    const int kept = ConnectLoopback(port);
    for (int i = 0; i < requests; ++i) {
        const Clock::time_point start = Clock::now();
        ::send(kept, list.data(), list.size(), MSG_NOSIGNAL);
        if (!ReadAnswer(kept)) {
            break;
        }
        if (i > 0) {  // the first is on a new connection, which never waited
            keptAlive.push_back(Microseconds(Clock::now() - start));
        }
    }
    ::close(kept);
    Print("GET after GET on one kept-alive connection, to the whole answer", keptAlive);

    // 4. Slow bodies, one byte every 2 s: with the token (cut off at the request's 5 s),
    // and without it (refused from the head). Beyond the workers, a GET waits for one.
    const std::string slowBody =
        "POST /api/ports/COM1/commands HTTP/1.1\r\n" + host +
        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(kSlowBodyBytes) + "\r\n";
    const std::string getPorts =
        "GET /api/ports HTTP/1.1\r\n" + host + bearer + "Connection: close\r\n\r\n";
    SlowClients(port, slowBody + bearer + "\r\n#", slowClients, getPorts, "with the token");
    SlowClients(port, slowBody + "\r\n#", slowClients, getPorts, "without a token");
    SlowClients(port, slowBody + bearer + "\r\n#", 2 * slowClients, getPorts,
                "with the token, more than the workers");

    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::printf("lcdwall-serve resident after all this: %ld KiB\n", ResidentKiB(serve.Pid()));
    serve.Stop(5000);
    return 0;
}
