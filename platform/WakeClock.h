#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// When bytes that a thread waited for reached it, bounded from below.
//
// A reader that waits for bytes (poll) is woken as they arrive, but runs only once it gets
// a processor: on a busy machine, or one waking from idle, that can be milliseconds later,
// and more bytes may arrive meanwhile. Taken for the moment it ran, a burst before a gap
// would seem to end that much later than it did, and the gap to be that much shorter. The
// kernel counts, for the thread, the times it slept, and the time it has run and waited
// for a processor: when it slept just once (in the wait), it woke no sooner than those two
// before it looked at the clock, and the bytes came no sooner than it woke. When it slept
// more than once (stopped by a signal, say), they came at some moment since it began to
// wait. Bytes found without sleeping (they came while it was busy) are known only to have
// come since it last saw the line empty.
//
// One per reading thread, used on that thread only.
class WakeClock {
  public:
    explicit WakeClock(std::chrono::steady_clock::time_point origin);
    ~WakeClock();
    WakeClock(const WakeClock&) = delete;
    WakeClock& operator=(const WakeClock&) = delete;

    // Microseconds since the origin.
    std::int64_t NowUs() const;
    // The thread is about to wait for its line.
    void Waiting();
    // The thread runs again and is about to read. The earliest moment what it reads now
    // can have arrived, given when it last saw nothing waiting (`lastEmptyUs`).
    std::int64_t WokeEarliestUs(std::int64_t lastEmptyUs);

  private:
    // The time, with what the kernel counts for the thread: how long it has run, how long
    // it has waited for a processor while ready to run, and how often it has given up its
    // processor of its own accord (to sleep).
    struct ThreadCounts {
        std::int64_t atUs = 0;
        bool counted = false;  // the counts below could be read
        std::int64_t ranUs = 0;
        std::int64_t runDelayUs = 0;
        long slept = 0;
    };
    ThreadCounts Read(bool timeFirst);
    bool ReadSchedulerStatistics(ThreadCounts& counts);

    std::chrono::steady_clock::time_point origin_;
    std::optional<ThreadCounts> waitingSince_;
    int schedstatFd_ = -1;  // the thread's scheduler statistics, once opened
};

}  // namespace platform
