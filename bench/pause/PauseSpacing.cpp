// Frame spacing as the window makes it: frames through TSerialPort to a pseudo-terminal,
// each followed by its pause taken as the window takes it (the live pause: an event loop
// runs meanwhile), and each frame's first byte timed at the far end on a thread of its own.
// Prints, for the pause after a command (100 ms) and after a caption chunk (200 ms), how
// much longer than the pause the gaps between frame starts were: median, smallest and
// largest. Not a test: the figures depend on the machine and its load.
//
//   lcdwall_pause_figures [frames per kind, default 100]
// Exit status: 0 the target below met, 2 missed, 1 a failure to measure.

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/LivePause.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "device_link/Serialport.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"

using device_link::CaptionChunkFrame;
using device_link::Command;
using device_link::CommandFrame;
using device_link::Frame;
using device_link::kControllerBaudRate;
using device_link::PortSink;
using device_link::SendAndPause;
using device_link::SendFrame;
using device_link::TSerialPort;

namespace {

using Clock = std::chrono::steady_clock;

// The port as every sender has it, noting when each frame's write began.
class TimedPortSink : public PortSink {
  public:
    using PortSink::PortSink;
    bool SendFrame(const unsigned char* bytes, int length) override {
        starts.push_back(Clock::now());
        return PortSink::SendFrame(bytes, length);
    }
    std::vector<Clock::time_point> starts;  // when each frame's write began
};

// The arrival of each frame's first byte, read as soon as it comes.
class Arrivals {
  public:
    explicit Arrivals(int fd) : fd_(fd), reader_([this] { Read(); }) {}
    ~Arrivals() {
        stopping_ = true;
        reader_.join();
    }
    std::vector<Clock::time_point> Starts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

  private:
    void Read() {
        sched_param priority{};
        priority.sched_priority = 1;
        (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
        std::size_t at = 0;      // the next byte's place in its frame
        std::size_t length = 0;  // the frame's length, from its second byte
        while (!stopping_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) {
                continue;
            }
            const Clock::time_point now = Clock::now();
            unsigned char buffer[256];
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < got; ++i) {
                if (at == 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    starts_.push_back(now);
                } else if (at == 1) {
                    length = buffer[i];
                }
                ++at;
                if (at > 1 && at >= length) {
                    at = 0;
                }
            }
        }
    }

    int fd_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Clock::time_point> starts_;
    std::thread reader_;
};

// The target the figures tool holds the whole program to: never below the pause, the median
// at most 1 ms over it and the worst at most 3 ms (on an idle machine).
constexpr double kMedianOverMs = 1.0;
constexpr double kWorstOverMs = 3.0;

bool Print(const char* what, unsigned pauseMs, std::vector<double> overMs) {
    std::sort(overMs.begin(), overMs.end());
    const double median = overMs[overMs.size() / 2];
    const bool met =
        overMs.front() >= 0 && median <= kMedianOverMs && overMs.back() <= kWorstOverMs;
    std::printf(
        "%-24s %3u ms pause, %3zu gaps: over it by median %+.2f ms, least %+.2f, most %+.2f  %s\n",
        what, pauseMs, overMs.size(), median, overMs.front(), overMs.back(), met ? "PASS" : "FAIL");
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 100;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    app::InstallLivePause();

    testing_support::PseudoTerminal wall;
    testing_support::PortsDir ports;
    ports.Link("com1", wall.SlavePath());
    TSerialPort port;
    if (!port.Open(1, kControllerBaudRate)) {
        std::fprintf(stderr, "the pseudo-terminal did not open as com1\n");
        return 1;
    }
    Arrivals arrivals(wall.MasterFd());
    TimedPortSink sink(port);
    const Frame command = CommandFrame(Command::CaptionOn, 1);
    const unsigned char text[Frame::kCaptionChunkTextBytes] = {'H', 0, 'i', 0};
    const Frame chunk = CaptionChunkFrame(1, text);

    // Run from the event loop, as a click's handler is.
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < frames; ++i) {
            SendAndPause(sink, command);
        }
        for (int i = 0; i < frames; ++i) {
            SendAndPause(sink, chunk);
        }
        QTimer::singleShot(300, &application, &QApplication::quit);
    });
    application.exec();

    // The gaps over each pause: between frames written, as the program sees them, and
    // between frames arrived, as the wall does (that side adds its own reader's lateness).
    const auto overPauses = [&](const std::vector<Clock::time_point>& starts, bool commands) {
        std::vector<double> over;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            const bool afterCommand = i < static_cast<std::size_t>(frames);
            if ((commands && afterCommand) || (!commands && i > static_cast<std::size_t>(frames))) {
                const double gapMs =
                    std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count();
                over.push_back(gapMs - (commands ? command.PauseMs() : chunk.PauseMs()));
            }
        }
        return over;
    };
    const std::vector<Clock::time_point> arrived = arrivals.Starts();
    if (arrived.size() != static_cast<std::size_t>(2 * frames) ||
        sink.starts.size() != static_cast<std::size_t>(2 * frames)) {
        std::fprintf(stderr, "%zu frames arrived of %d\n", arrived.size(), 2 * frames);
        return 1;
    }
    bool met = true;
    met &= Print("Frame spacing, written", command.PauseMs(), overPauses(sink.starts, true));
    met &= Print("Chunk spacing, written", chunk.PauseMs(), overPauses(sink.starts, false));
    met &= Print("Frame spacing, arrived", command.PauseMs(), overPauses(arrived, true));
    met &= Print("Chunk spacing, arrived", chunk.PauseMs(), overPauses(arrived, false));
    return met ? 0 : 2;
}
