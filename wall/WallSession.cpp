#include "wall/WallSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

using device_link::DecodedFrame;

namespace {

constexpr int kReadsPerWakeUp = 16;
// A wait for the line that lasted this long ended because bytes arrived.
constexpr std::int64_t kWokenAfterUs = 200;

// Where the kernel counts, for the calling thread, the time it spent ready to run but
// waiting for a processor: "<run ns> <run delay ns> <slices>".
constexpr const char* kSchedulerStatistics = "/proc/thread-self/schedstat";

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

WallSession::~WallSession() {
    if (schedstatFd_ >= 0) {
        ::close(schedstatFd_);
    }
}

bool WallSession::ReadSchedulerStatistics(ThreadClock& clock) {
    if (schedstatFd_ < 0) {
        schedstatFd_ = ::open(kSchedulerStatistics, O_RDONLY | O_CLOEXEC);
        if (schedstatFd_ < 0) {
            return false;
        }
    }
    char text[96];
    const ssize_t got = ::pread(schedstatFd_, text, sizeof text - 1, 0);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    char* afterRun = nullptr;
    const unsigned long long ranNs = std::strtoull(text, &afterRun, 10);
    char* afterDelay = nullptr;
    const unsigned long long delayNs = std::strtoull(afterRun, &afterDelay, 10);
    if (afterRun == text || afterDelay == afterRun) {
        return false;
    }
    clock.ranUs = static_cast<std::int64_t>(ranNs / 1000);
    clock.runDelayUs = static_cast<std::int64_t>(delayNs / 1000);
    return true;
}

std::int64_t WallSession::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 origin_)
        .count();
}

WallSession::ThreadClock WallSession::ReadThreadClock(bool timeFirst) {
    ThreadClock clock;
    if (timeFirst) {
        clock.atUs = NowUs();
    }
    rusage usage{};
    clock.counted = ReadSchedulerStatistics(clock) && ::getrusage(RUSAGE_THREAD, &usage) == 0;
    clock.slept = usage.ru_nvcsw;
    if (!timeFirst) {
        clock.atUs = NowUs();
    }
    return clock;
}

void WallSession::Waiting() {
    // The counts first and the time last, and the other way round on waking: whatever
    // happens to the thread between the two times shows in the counts.
    waitingSince_ = ReadThreadClock(false);
}

WallSession::ReadOutcome WallSession::ReadAvailable() {
    const ThreadClock woke = ReadThreadClock(true);
    const std::optional<ThreadClock> since = std::exchange(waitingSince_, std::nullopt);
    const std::int64_t wakeUs = woke.atUs;
    // When the bytes read now arrived: no later than the read that finds them, and no
    // sooner than the moment the first of them woke the reader. A reader that waits for
    // them (poll) is woken as they arrive, but runs only once it gets a processor: on a
    // busy machine, or one waking from idle, that can be milliseconds later, and more
    // bytes may arrive meanwhile. Taken for the moment it ran, the frame before a gap
    // would seem to end that much later than it did, and the gap to be that much
    // shorter. The kernel counts, for the thread, the times it slept, and the time it has
    // run and waited for a processor: when it slept just once (in the poll), it woke no
    // sooner than those two before it looked at the clock, and the bytes came no sooner
    // than it woke. When it slept more than once (stopped by a signal, say), they came at
    // some moment since it began to wait. Bytes found without sleeping (they came while
    // it was busy) are known only to have come since it last saw the line empty. The
    // decoder is told both ends of each stretch, and the gaps it measures carry that
    // uncertainty.
    std::int64_t earliestUs = lastEmptyUs_;
    if (since && woke.counted && since->counted) {
        const long slept = woke.slept - since->slept;
        if (slept == 1) {
            const std::int64_t awakeUs = std::max<std::int64_t>(
                (woke.ranUs - since->ranUs) + (woke.runDelayUs - since->runDelayUs), 0);
            earliestUs = std::max(since->atUs, wakeUs - awakeUs);
        } else if (slept > 1) {
            earliestUs = since->atUs;
        }
    } else if (since && wakeUs - since->atUs >= kWokenAfterUs) {
        earliestUs = since->atUs;  // it waited, and the bytes came at some moment meanwhile
    }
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
