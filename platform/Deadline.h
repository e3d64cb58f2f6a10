#pragma once

// The end of a bounded wait, and the one wait on a descriptor that keeps to it. Every wait
// with a limit (a write to the line, a gateway's answer, the share socket) counts down to a
// Deadline fixed when the wait began, so that a wait resumed after a signal or a partial
// write never starts its limit over.

#include <chrono>

namespace platform {

class Deadline {
  public:
    // The monotonic clock: a change of the wall-clock time neither ends nor stretches a wait.
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Clock::time_point at) : at_(at) {}
    // `wait` from now; a negative wait has passed already.
    static Deadline After(std::chrono::milliseconds wait) { return Deadline(Clock::now() + wait); }
    // No limit: the wait lasts until what it waits for comes.
    static Deadline Never() { return Deadline(Clock::time_point::max()); }

    Clock::time_point At() const { return at_; }
    bool IsNever() const { return at_ == Clock::time_point::max(); }
    // The whole milliseconds left, rounded up so that a wait never ends early; 0 once the
    // deadline has passed, -1 for Never (what poll() takes for "no limit").
    int PollMs() const;
    bool Passed() const { return !IsNever() && PollMs() == 0; }

  private:
    Clock::time_point at_;
};

// Waits for `events` on the descriptor until the deadline; a signal does not end the wait
// early. The poll's revents, or 0 when the time ran out or the wait itself failed.
short PollUntil(int fd, short events, Deadline deadline);

}  // namespace platform
