#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/PseudoTerminal.h"

namespace figures {

using Clock = std::chrono::steady_clock;

struct TimedByte {
    unsigned char value = 0;
    Clock::time_point arrived;
};

// The wall's end of a line: a pseudo-terminal whose master is read on a thread of its own
// the moment anything arrives, each read stamped as it returns. The program writes a frame
// one byte per write, so a byte's stamp is its own arrival, not that of a burst (the
// LineRecorder of the tests waits for the line to go quiet first).
class Line {
  public:
    Line();
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    const std::string& SlavePath() const { return pty_.SlavePath(); }
    // True once a program has made the line raw at 115200 baud, 8 bits.
    bool IsSetUp() const;

    std::size_t Count();
    // False if fewer than `total` bytes have come in all within timeoutMs.
    bool WaitForCount(std::size_t total, int timeoutMs);
    std::vector<TimedByte> From(std::size_t offset);
    // Whether the reading thread got real-time priority (it asks once it starts).
    bool RealTime();

  private:
    void Read();

    testing_support::PseudoTerminal pty_;
    // Held open so that the master never sees a hang-up between the program's opens.
    int slave_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<TimedByte> bytes_;
    bool started_ = false;
    bool realTime_ = false;
    std::thread reader_;
};

}  // namespace figures
