/*
 * Records every byte a program writes to a pseudo-terminal, each with the time it was read. The
 * constructor opens the slave end itself and a wake pipe, then starts a reader thread that polls
 * both the master and the pipe. The destructor writes to the pipe so that this thread returns
 * before it is joined. The reader appends to bytes_ under mutex_ and notifies arrived_, which
 * WaitForCount and RealTime wait on, while Count and From copy out of the same vector under the
 * same lock.
 */
#include "figures/Line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "figures/Interrupt.h"

namespace figures {
namespace {

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

Line::Line() {
    slave_ = ::open(SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        // The error is built before close so that strerror reports the failure of open or pipe2,
        // not anything close might leave in errno; if open failed, pipe2 was never tried.
        const std::runtime_error error = SystemError("opening " + SlavePath());
        if (slave_ >= 0) {
            ::close(slave_);
        }
        throw error;
    }
    // The thread is started last, once every descriptor it polls is valid; if the constructor
    // throws before this, there is no thread to join.
    reader_ = std::thread([this] { Read(); });
}

Line::~Line() {
    const char stop = 1;
    // One byte makes the wake pipe readable, which Read takes as its stop; the write is retried if
    // a signal interrupts it.
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // Joined before the descriptors are closed, so the thread never polls a closed descriptor.
    reader_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(slave_);
}

bool Line::IsSetUp() const {
    const termios settings = pty_.SlaveTermios();
    // Raw here means no canonical mode, echo or signal keys, no output processing, and no XON/XOFF
    // or CR-to-NL on input.
    const bool raw = (settings.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
                     (settings.c_oflag & OPOST) == 0 && (settings.c_iflag & (IXON | ICRNL)) == 0;
    return raw && ::cfgetospeed(&settings) == B115200 && (settings.c_cflag & CSIZE) == CS8;
}

void Line::Read() {
    // Real-time priority where allowed (root): a machine busy with the program under
    // measurement must not make the stamps late. Without it the figures are upper bounds.
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    // Without the privilege the call fails and the thread keeps normal scheduling; this is
    // recorded, not thrown.
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        realTime_ = realTime;
    }
    // RealTime waits on the same condition variable for started_, so it cannot answer before this
    // point.
    arrived_.notify_all();

    for (;;) {
        pollfd entries[2] = {{pty_.MasterFd(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // No timeout: the thread sleeps until bytes arrive or the wake pipe is written.
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake end is checked first, so a stop wins even when bytes are still waiting on the
        // master.
        if (entries[1].revents != 0) {
            return;
        }
        unsigned char chunk[256];
        const ssize_t got = ::read(pty_.MasterFd(), chunk, sizeof chunk);
        // Every byte of the chunk shares this stamp; because the program writes one byte at a
        // time, a chunk usually holds one byte.
        const Clock::time_point now = Clock::now();
        // Nothing read: either the non-blocking read found no data or the far end hung up.
        if (got <= 0) {
            if ((entries[0].revents & (POLLHUP | POLLERR)) != 0) {
                // Nobody at the far end for the moment: wait rather than spin.
                ::usleep(1000);
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < got; ++i) {
                bytes_.push_back({chunk[i], now});
            }
        }
        arrived_.notify_all();
    }
}

std::size_t Line::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

bool Line::WaitForCount(std::size_t total, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (bytes_.size() >= total) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        lock.unlock();
        ThrowIfInterrupted();
        lock.lock();
        // The wait is capped at kInterruptSliceMs, so an interrupt is noticed even when no bytes
        // come; the loop rechecks the count after any wake-up.
        arrived_.wait_for(lock, std::min<Clock::duration>(
                                    deadline - now, std::chrono::milliseconds(kInterruptSliceMs)));
    }
}

bool Line::RealTime() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [&] { return started_; });
    return realTime_;
}

std::vector<TimedByte> Line::From(std::size_t offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An offset at or past the end gives an empty vector rather than an invalid range.
    if (offset >= bytes_.size()) {
        return {};
    }
    return {bytes_.begin() + static_cast<std::ptrdiff_t>(offset), bytes_.end()};
}

}  // namespace figures
