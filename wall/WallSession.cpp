#include "wall/WallSession.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kReadsPerWakeUp = 16;
// A wait for the line that lasted this long ended because bytes arrived.
constexpr std::int64_t kWokenAfterUs = 200;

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
      origin_(std::chrono::steady_clock::now()) {}

std::int64_t WallSession::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 origin_)
        .count();
}

void WallSession::Waiting() {
    waitingSinceUs_ = NowUs();
}

WallSession::ReadOutcome WallSession::ReadAvailable() {
    const std::int64_t wakeUs = NowUs();
    // Bytes that woke a reader waiting for them arrived just then. Bytes found waiting
    // (they came while it was busy) are known only to have come since it last saw the line
    // empty; the decoder is told so, and the gaps it measures carry that uncertainty.
    const bool woken = waitingSinceUs_ && wakeUs - *waitingSinceUs_ >= kWokenAfterUs;
    waitingSinceUs_.reset();
    std::int64_t earliestUs = woken ? wakeUs : lastEmptyUs_;
    bool first = true;
    unsigned char buffer[4096];
    // A line that never falls silent would otherwise keep the caller here for good, deaf
    // to its signals and timers; what is left is read on the next wake-up.
    for (int reads = 0; reads < kReadsPerWakeUp; ++reads) {
        const std::int64_t beforeUs = NowUs();
        const ssize_t n =
            reader_ ? reader_(buffer, sizeof buffer) : ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            const std::int64_t arrivedUs = first ? wakeUs : NowUs();
            decoder_.Feed({buffer, static_cast<std::size_t>(n)}, arrivedUs, earliestUs);
            // What the next read finds came after this one took what there was.
            earliestUs = beforeUs;
            first = false;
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
