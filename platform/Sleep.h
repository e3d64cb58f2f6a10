#pragma once

#include <chrono>
#include <functional>

namespace platform {

// The pause after a frame: returns no sooner than the given time. The pauses after frames
// go through here; the caller does not return before the pause is over, so frames never
// interleave.
void Sleep(unsigned milliseconds);

// Blocks the calling thread for the given time, whatever hook is installed.
void BlockingSleep(unsigned milliseconds);

// The clock pauses are measured on (CLOCK_MONOTONIC): a pause has an end fixed when it
// starts, so that waking up in steps never adds the steps' own lateness to it.
using PauseClock = std::chrono::steady_clock;
// Blocks the calling thread until `deadline` (at once when it has passed); a signal does
// not cut the wait short.
void SleepUntil(PauseClock::time_point deadline);

// Replaces the real sleep: the windows keep drawing during a pause this way, and tests
// record the pauses instead of waiting them out. An empty hook restores the real sleep.
using SleepHook = std::function<void(unsigned milliseconds)>;
void SetSleepHook(SleepHook hook);

}  // namespace platform
