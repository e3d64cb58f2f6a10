#include "platform/Sleep.h"

#include <cerrno>
#include <ctime>
#include <utility>

namespace platform {
namespace {

SleepHook& Hook() {
    static SleepHook hook;
    return hook;
}

}  // namespace

void Sleep(unsigned milliseconds) {
    if (Hook()) {
        Hook()(milliseconds);
        return;
    }
    BlockingSleep(milliseconds);
}

void BlockingSleep(unsigned milliseconds) {
    SleepUntil(PauseClock::now() + std::chrono::milliseconds(milliseconds));
}

void SleepUntil(PauseClock::time_point deadline) {
    static_assert(PauseClock::is_steady);
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    const timespec end{static_cast<time_t>(sinceEpoch / 1000000000),
                       static_cast<long>(sinceEpoch % 1000000000)};
    // An absolute end: a signal must not cut a pause short (the controller needs the whole
    // gap), and resuming after one must not make it longer either.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}

void SetSleepHook(SleepHook hook) {
    Hook() = std::move(hook);
}

}  // namespace platform
