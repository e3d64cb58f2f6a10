#include "platform/WakeClock.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

// A wait that lasted this long ended because bytes arrived.
constexpr std::int64_t kWokenAfterUs = 200;

// Where the kernel counts, for the calling thread, the time it spent ready to run but
// waiting for a processor: "<run ns> <run delay ns> <slices>".
constexpr const char* kSchedulerStatistics = "/proc/thread-self/schedstat";

}  // namespace

WakeClock::WakeClock(std::chrono::steady_clock::time_point origin) : origin_(origin) {}

WakeClock::~WakeClock() {
    if (schedstatFd_ >= 0) {
        ::close(schedstatFd_);
    }
}

std::int64_t WakeClock::NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 origin_)
        .count();
}

bool WakeClock::ReadSchedulerStatistics(ThreadCounts& counts) {
    if (schedstatFd_ < 0) {
        // Opened by the thread that reads: "thread-self" is whoever opens it.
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
    counts.ranUs = static_cast<std::int64_t>(ranNs / 1000);
    counts.runDelayUs = static_cast<std::int64_t>(delayNs / 1000);
    return true;
}

WakeClock::ThreadCounts WakeClock::Read(bool timeFirst) {
    ThreadCounts counts;
    if (timeFirst) {
        counts.atUs = NowUs();
    }
    rusage usage{};
    counts.counted = ReadSchedulerStatistics(counts) && ::getrusage(RUSAGE_THREAD, &usage) == 0;
    counts.slept = usage.ru_nvcsw;
    if (!timeFirst) {
        counts.atUs = NowUs();
    }
    return counts;
}

void WakeClock::Waiting() {
    // The counts first and the time last, and the other way round on waking: whatever
    // happens to the thread between the two times shows in the counts.
    waitingSince_ = Read(false);
}

std::int64_t WakeClock::WokeEarliestUs(std::int64_t lastEmptyUs) {
    const ThreadCounts woke = Read(true);
    const std::optional<ThreadCounts> since = std::exchange(waitingSince_, std::nullopt);
    std::int64_t earliestUs = lastEmptyUs;
    if (since && woke.counted && since->counted) {
        const long slept = woke.slept - since->slept;
        if (slept == 1) {
            const std::int64_t awakeUs = std::max<std::int64_t>(
                (woke.ranUs - since->ranUs) + (woke.runDelayUs - since->runDelayUs), 0);
            earliestUs = std::max(since->atUs, woke.atUs - awakeUs);
        } else if (slept > 1) {
            earliestUs = since->atUs;
        }
    } else if (since && woke.atUs - since->atUs >= kWokenAfterUs) {
        earliestUs = since->atUs;  // it waited, and the bytes came at some moment meanwhile
    }
    return earliestUs;
}

}  // namespace platform
