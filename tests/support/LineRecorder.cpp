#include "support/LineRecorder.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <mutex>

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
    reader_ = std::thread([this] { Read(); });
}

LineRecorder::~LineRecorder() {
    Stop();
}

void LineRecorder::Stop() {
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
    while (!stopping_) {
        const Bytes got = line_.ReadAvailable(kQuietMs);
        if (got.empty()) {
            continue;
        }
        const SteadyTime now = std::chrono::steady_clock::now();
        std::lock_guard<PriorityLock> lock(lock_);
        bursts_.push_back({now, bytes_.size()});
        bytes_.insert(bytes_.end(), got.begin(), got.end());
        arrived_.notify_all();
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
    auto arrivalOf = [&](std::size_t at) {
        auto burst = std::upper_bound(bursts_.begin(), bursts_.end(), at,
                                      [](std::size_t a, const Burst& b) { return a < b.offset; });
        return std::prev(burst)->time;
    };
    std::vector<TimedFrame> frames;
    std::size_t at = offset;
    while (at < bytes_.size()) {
        std::size_t length = bytes_.size() - at;
        if (bytes_[at] == 0xFF && length >= 2 && bytes_[at + 1] >= 2 && bytes_[at + 1] <= length) {
            length = bytes_[at + 1];
        }
        frames.push_back({Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes_.begin() + static_cast<std::ptrdiff_t>(at + length)),
                          arrivalOf(at)});
        at += length;
    }
    return frames;
}

std::string DescribeFrames(const std::vector<TimedFrame>& frames) {
    std::string out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto gap = i == 0 ? std::chrono::milliseconds(0)
                                : std::chrono::duration_cast<std::chrono::milliseconds>(
                                      frames[i].arrived - frames[i - 1].arrived);
        out += "  +" + std::to_string(gap.count()) + "ms " + HexText(frames[i].bytes) + "\n";
    }
    return out;
}

}  // namespace testing_support
