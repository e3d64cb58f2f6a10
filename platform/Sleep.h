#pragma once

#include <functional>

namespace platform {

// The pause after a frame: returns no sooner than the given time. The pauses after frames
// go through here; the caller does not return before the pause is over, so frames never
// interleave.
void Sleep(unsigned milliseconds);

// Blocks the calling thread for the given time, whatever hook is installed.
void BlockingSleep(unsigned milliseconds);

// Replaces the real sleep: the windows keep drawing during a pause this way, and tests
// record the pauses instead of waiting them out. An empty hook restores the real sleep.
using SleepHook = std::function<void(unsigned milliseconds)>;
void SetSleepHook(SleepHook hook);

}  // namespace platform
