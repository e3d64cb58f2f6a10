#include "platform/Deadline.h"

#include <poll.h>

#include <cerrno>
#include <limits>

namespace platform {

int Deadline::PollMs() const {
    if (IsNever()) {
        return -1;
    }
    const auto left = at_ - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll() takes an int; a limit beyond it (some 24 days) is waited in turns.
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                : static_cast<int>(ms);
}

short PollUntil(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, deadline.PollMs());
        if (ready > 0) {
            return entry.revents;
        }
        if (ready == 0 && !deadline.IsNever() && !deadline.Passed()) {
            continue;  // a limit longer than poll() takes: the next turn
        }
        if (ready == 0 || errno != EINTR || deadline.Passed()) {
            return 0;
        }
    }
}

}  // namespace platform
