#include "wall/WallSession.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

using device_link::DecodedFrame;

namespace {

constexpr int kReadsPerWakeUp = 16;

bool HungUp(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

WallSession::WallSession(int fd, Listener listener, Reader reader)
    : fd_(fd),
      listener_(std::move(listener)),
      reader_(std::move(reader)),
      decoder_([this](DecodedFrame&& frame) { listener_(model_.Apply(std::move(frame))); }),
      clock_(std::chrono::steady_clock::now()) {}

WallSession::~WallSession() = default;

std::int64_t WallSession::NowUs() const {
    return clock_.NowUs();
}

void WallSession::Waiting() {
    clock_.Waiting();
}

WallSession::ReadOutcome WallSession::ReadAvailable() {
    // The decoder is told both ends of each stretch in which bytes can have come, and the
    // gaps it measures carry that uncertainty.
    std::int64_t earliestUs = clock_.WokeEarliestUs(lastEmptyUs_);
    unsigned char buffer[4096];
    // A line that never falls silent would otherwise keep the caller here for good, deaf
    // to its signals and timers; what is left is read on the next wake-up.
    for (int reads = 0; reads < kReadsPerWakeUp; ++reads) {
        const std::int64_t beforeUs = NowUs();
        const ssize_t n =
            reader_ ? reader_(buffer, sizeof buffer) : ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            decoder_.Feed({buffer, static_cast<std::size_t>(n)}, NowUs(), earliestUs);
            // What the next read finds came after this one took what there was.
            earliestUs = beforeUs;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            lastEmptyUs_ = beforeUs;
            return ReadOutcome::More;
        }
        // A raw terminal read with VMIN and VTIME at 0 returns 0 when nothing is waiting, and
        // so does one that has hung up: only the hang-up (or an error such as EIO) ends it.
        if (n == 0 && !HungUp(fd_)) {
            lastEmptyUs_ = beforeUs;
            return ReadOutcome::More;
        }
        Finish();
        return ReadOutcome::Ended;
    }
    return ReadOutcome::More;
}

void WallSession::Tick() {
    decoder_.Tick(NowUs());
}

int WallSession::MillisecondsUntilTick() const {
    const std::optional<std::int64_t> deadline = decoder_.DeadlineUs();
    if (!deadline) {
        return -1;
    }
    const std::int64_t left = *deadline - NowUs();
    // Rounded up, so a wake-up is never early and a pending piece is never polled for.
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

void WallSession::Finish() {
    decoder_.Finish();
}
