#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "support/Bytes.h"
#include "support/PseudoTerminal.h"

namespace testing_support {

using SteadyTime = std::chrono::steady_clock::time_point;

// One frame as it came off the line: its bytes, split by the length in its second byte,
// and when its first byte arrived.
struct TimedFrame {
    Bytes bytes;
    SteadyTime arrived;
};

// Everything that reaches the wall's end of a line, with arrival times, read on a thread
// of its own while the test drives the program.
//
// Arrival times are taken when a burst of bytes has been read and the line has then been
// quiet for kQuietMs; a frame written byte by byte is one burst. They are therefore a
// little late, by about the same amount for every frame, which leaves the spacing of
// frames true to a few milliseconds: the reader's own timing is good to about one (its
// thread asks for real-time scheduling, which root is allowed), and the kernel passes
// bytes from a pseudo-terminal's slave to its master on a worker thread that a busy
// machine may run a little late.
class LineRecorder {
  public:
    static constexpr int kQuietMs = 2;

    explicit LineRecorder(PseudoTerminal& line);  // starts reading at once
    ~LineRecorder();                              // Stop()
    LineRecorder(const LineRecorder&) = delete;
    LineRecorder& operator=(const LineRecorder&) = delete;

    // Ends the reading. Hang the line up only after this: the reader uses it until then.
    void Stop();

    std::size_t Count();  // bytes so far
    Bytes AllBytes();
    // Waits until at least `total` bytes have come in all; false if they have not within
    // timeoutMs.
    bool WaitForCount(std::size_t total, int timeoutMs);
    // The bytes from `offset` on, split into frames by their length byte. A frame cut
    // short at the end, or a run that does not start with 0xFF, is one last "frame" with
    // the bytes that are left.
    std::vector<TimedFrame> FramesFrom(std::size_t offset);

  private:
    struct Burst {
        SteadyTime time;
        std::size_t offset;  // of its first byte in bytes_
    };
    void Read();

    // A lock that lends the reader's priority to whoever holds it, so that the test's
    // thread, holding it for a moment, cannot keep the reader waiting behind the program.
    class PriorityLock {
      public:
        PriorityLock();
        ~PriorityLock();
        void lock() { ::pthread_mutex_lock(&mutex_); }
        void unlock() { ::pthread_mutex_unlock(&mutex_); }

      private:
        pthread_mutex_t mutex_;
    };

    PseudoTerminal& line_;
    PriorityLock lock_;
    std::condition_variable_any arrived_;
    Bytes bytes_;
    std::vector<Burst> bursts_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// The frames' bytes and gaps, for failure messages: "+0ms FF 08 ...".
std::string DescribeFrames(const std::vector<TimedFrame>& frames);

}  // namespace testing_support
