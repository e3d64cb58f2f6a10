#include "wall/WallSession.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kReadsPerWakeUp = 16;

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

WallSession::ReadOutcome WallSession::ReadAvailable() {
    unsigned char buffer[4096];
    // A line that never falls silent would otherwise keep the caller here for good, deaf
    // to its signals and timers; what is left is read on the next wake-up.
    for (int reads = 0; reads < kReadsPerWakeUp; ++reads) {
        const ssize_t n =
            reader_ ? reader_(buffer, sizeof buffer) : ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            decoder_.Feed({buffer, static_cast<std::size_t>(n)}, NowUs());
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadOutcome::More;
        }
        // 0 or an error such as EIO: the device has gone or hung up.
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
