#pragma once

#include <functional>

namespace platform {

// Blocks the calling thread for the given time. The program's pauses after frames go
// through here; they hold the window thread on purpose, so that frames never interleave.
void Sleep(unsigned milliseconds);

// Replaces the real sleep, so tests can record the pauses instead of waiting them out.
// An empty hook restores the real sleep.
using SleepHook = std::function<void(unsigned milliseconds)>;
void SetSleepHook(SleepHook hook);

}  // namespace platform
