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
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal must not cut a pause short: the controller needs the whole gap.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void SetSleepHook(SleepHook hook) {
    Hook() = std::move(hook);
}

}  // namespace platform
