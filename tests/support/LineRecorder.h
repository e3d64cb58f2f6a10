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
// and when its first byte arrived: no later than `arrived` (the read that found it) and no
// sooner than `earliest` (when the reader was woken for it, or last saw the line empty).
struct TimedFrame {
    Bytes bytes;
    SteadyTime arrived;
    SteadyTime earliest;
};

// The longest the gap from `before`'s first byte to `after`'s can have been, in whole
// milliseconds: for checks that frames did not come too soon after each other, which a
// reader that ran late for the first of them must not fail.
long long LongestGapMs(const TimedFrame& before, const TimedFrame& after);
// The shortest it can have been: for checks that a gap was not stretched.
long long ShortestGapMs(const TimedFrame& before, const TimedFrame& after);

// Everything that reaches the wall's end of a line, with arrival times, read on a thread
// of its own while the test drives the program.
//
// Each read is stamped with the moment it found its bytes, and with the earliest moment
// they can have come (platform::WakeClock: the reader's thread asks the kernel how long it
// waited for a processor after the bytes woke it). Between the two lies the arrival, to
// within the reader's own timing (about a millisecond: its thread asks for real-time
// scheduling, which root is allowed). What the stamps cannot see is the kernel passing
// bytes from a pseudo-terminal's slave to its master on a worker thread that a busy
// machine may run a little late.
class LineRecorder {
  public:
    // The longest one wait for the line lasts, so that Stop() is heard.
    static constexpr int kWaitMs = 20;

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
        SteadyTime earliest;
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

// How late one frame may be passed on. The kernel passes what is written to a
// pseudo-terminal on to its other end from a worker thread, which a two-core machine busy
// with two programs under test has been seen to run over 20 ms late for one frame and not
// for the next: a delay the stamps cannot see. So each gap is checked only against this
// lag, which still catches a missing pause; the span of a run of frames, whose error lies
// only at its first end, is checked against the sum of its pauses, which catches a pause
// short by two milliseconds over a run of twenty frames.
constexpr int kDeliveryLagMs = 40;

// Checks that each frame came no sooner than the pause after the one before it
// (`pauseAfterMs[i]` follows `frames[i]`) and the run of them no sooner than all those
// pauses, both to within kDeliveryLagMs.
void ExpectPausesKept(const std::vector<TimedFrame>& frames, const std::vector<long>& pauseAfterMs);

// The frames' bytes and gaps, for failure messages: "+0ms FF 08 ...".
std::string DescribeFrames(const std::vector<TimedFrame>& frames);

}  // namespace testing_support
