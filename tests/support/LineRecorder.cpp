/*
 * Records everything arriving on a pseudo-terminal master, using a reader thread that the
 * constructor starts and that Stop or the destructor ends. Each read appends its bytes to bytes_
 * and a Burst to bursts_ while holding a priority-inheriting lock, then wakes WaitForCount. Each
 * burst is stamped with the time of the read and the earliest time its bytes can have come.
 * FramesFrom later cuts the bytes into frames by their length byte and gives each frame the stamps
 * of the burst holding its first byte. The free functions turn pairs of stamps into bounds on gaps
 * and check pauses against those bounds.
 */
#include "support/LineRecorder.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/WakeClock.h"

namespace testing_support {

LineRecorder::PriorityLock::PriorityLock() {
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    ::pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    ::pthread_mutex_init(&mutex_, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
}

LineRecorder::PriorityLock::~PriorityLock() {
    ::pthread_mutex_destroy(&mutex_);
}

LineRecorder::LineRecorder(PseudoTerminal& line) : line_(line) {
    // The thread starts only in the constructor's body, after every member it uses has been built.
    reader_ = std::thread([this] { Read(); });
}

LineRecorder::~LineRecorder() {
    Stop();
}

void LineRecorder::Stop() {
    // The reader checks this flag after each poll, which lasts at most kWaitMs, so join returns
    // soon after.
    stopping_ = true;
    if (reader_.joinable()) {
        reader_.join();
    }
}

void LineRecorder::Read() {
    sched_param priority{};
    priority.sched_priority = 1;
    // Without the privilege this fails and the thread reads at normal priority.
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
    const SteadyTime origin = std::chrono::steady_clock::now();
    platform::WakeClock clock(origin);
    const auto at = [&](std::int64_t us) { return origin + std::chrono::microseconds(us); };
    // Time in microseconds since origin of the last read that found the line empty; bytes found
    // after the next wake cannot have come before it.
    std::int64_t lastEmptyUs = 0;
    const int fd = line_.MasterFd();
    while (!stopping_) {
        pollfd entry{fd, POLLIN, 0};
        clock.Waiting();
        // A timeout (0) or an interrupted poll (-1) just loops back to check stopping_.
        if (::poll(&entry, 1, kWaitMs) <= 0) {
            continue;
        }
        std::int64_t earliestUs = clock.WokeEarliestUs(lastEmptyUs);
        // Drains the line. The master is non-blocking, so a read with nothing left returns 0 or
        // fails, and that ends the loop.
        for (;;) {
            const std::int64_t beforeUs = clock.NowUs();
            unsigned char chunk[4096];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0) {
                if (got < 0 && errno == EIO) {
                    // No slave is open (yet, or any more): the master reports a hang-up at
                    // once, so wait a little instead of spinning.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // The line was empty at beforeUs, so whatever the next wake finds came no sooner
                // than this.
                lastEmptyUs = beforeUs;
                break;
            }
            const std::int64_t readUs = clock.NowUs();
            std::lock_guard<PriorityLock> lock(lock_);
            // Each burst records the offset of its first byte. Appending keeps bursts_ sorted by
            // offset, which the binary search in FramesFrom needs.
            bursts_.push_back({at(readUs), at(earliestUs), bytes_.size()});
            bytes_.insert(bytes_.end(), chunk, chunk + got);
            arrived_.notify_all();
            // What the next read finds came after this one took what there was.
            earliestUs = beforeUs;
        }
    }
}

std::size_t LineRecorder::Count() {
    std::lock_guard<PriorityLock> lock(lock_);
    return bytes_.size();
}

Bytes LineRecorder::AllBytes() {
    std::lock_guard<PriorityLock> lock(lock_);
    return bytes_;
}

bool LineRecorder::WaitForCount(std::size_t total, int timeoutMs) {
    std::unique_lock<PriorityLock> lock(lock_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return bytes_.size() >= total; });
}

std::vector<TimedFrame> LineRecorder::FramesFrom(std::size_t offset) {
    std::lock_guard<PriorityLock> lock(lock_);
    auto burstOf = [&](std::size_t at) {
        // upper_bound finds the first burst starting after `at`, and the burst before it holds
        // `at`. With bursts at offsets 0, 8 and 20, byte 10 belongs to the burst at 8. There
        // always is such a burst, because the first one starts at offset 0.
        auto burst = std::upper_bound(bursts_.begin(), bursts_.end(), at,
                                      [](std::size_t a, const Burst& b) { return a < b.offset; });
        return *std::prev(burst);
    };
    std::vector<TimedFrame> frames;
    std::size_t at = offset;
    while (at < bytes_.size()) {
        std::size_t length = bytes_.size() - at;
        // A frame starts with 0xFF and its second byte gives its whole length. A length below 2,
        // or one beyond what is left, makes the rest a single frame. For example, FF 08 with 20
        // bytes left gives 8 bytes, and FF 30 with 10 left gives all 10. The lower bound of 2 also
        // guarantees that `at` always advances.
        if (bytes_[at] == 0xFF && length >= 2 && bytes_[at + 1] >= 2 && bytes_[at + 1] <= length) {
            length = bytes_[at + 1];
        }
        const Burst burst = burstOf(at);
        frames.push_back({Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(at + length)),
                          burst.time, burst.earliest});
        at += length;
    }
    return frames;
}

long long LongestGapMs(const TimedFrame& before, const TimedFrame& after) {
    // Measures from the before frame's earliest stamp to the after frame's read stamp, which is
    // the widest the gap can have been.
    return std::chrono::duration_cast<std::chrono::milliseconds>(after.arrived - before.earliest)
        .count();
}

long long ShortestGapMs(const TimedFrame& before, const TimedFrame& after) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(after.earliest - before.arrived)
        .count();
}

void ExpectPausesKept(const std::vector<TimedFrame>& frames,
                      const std::vector<long>& pauseAfterMs) {
    long pausesMs = 0;
    // Stops at whichever runs out first, frames or pauses. With pauses of 100 and 100 and a lag of
    // 40, frame 1 must come at least 60 ms after frame 0, and frame 2 at least 160 ms after frame
    // 0.
    for (std::size_t i = 1; i < frames.size() && i - 1 < pauseAfterMs.size(); ++i) {
        pausesMs += pauseAfterMs[i - 1];
        EXPECT_GE(LongestGapMs(frames[i - 1], frames[i]), pauseAfterMs[i - 1] - kDeliveryLagMs)
            << "frame " << i << " came too soon after the one before:\n"
            << DescribeFrames(frames);
        EXPECT_GE(LongestGapMs(frames.front(), frames[i]), pausesMs - kDeliveryLagMs)
            << "frame " << i << " came sooner than all the pauses before it:\n"
            << DescribeFrames(frames);
    }
}

std::string DescribeFrames(const std::vector<TimedFrame>& frames) {
    std::string out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // These gaps are between read stamps only; they are for people reading the message, not
        // for the checks.
        const auto gap = i == 0 ? std::chrono::milliseconds(0)
                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                      frames[i].arrived - frames[i - 1].arrived);
        out += "  +" + std::to_string(gap.count()) + "ms " + HexText(frames[i].bytes) + "\n";
    }
    return out;
}

}  // namespace testing_support
