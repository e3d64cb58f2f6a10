/*
 * Opens a pseudo-terminal master that the test reads and writes in place of the wall, while the
 * program under test opens the slave by its path. Reads and writes use the non-blocking master
 * together with poll and a deadline. The master gives EIO while no slave is open, and that is met
 * with a short sleep instead of a busy loop. HangUp closes the master, after which reads return
 * nothing. The slave's line settings are read and set through the master.
 */
#include "support/PseudoTerminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/Deadline.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
    // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) {
        throw SystemError("posix_openpt");
    }
    char name[128];
    // Close-on-exec keeps started programs from holding the master open. grantpt and unlockpt must
    // succeed before the slave can be opened, and ptsname_r gives its path.
    if (::fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK) != 0 ||
        ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        // The message is built before close, because close may change errno.
        const std::runtime_error error = SystemError("pseudo-terminal set-up");
        ::close(master_);
        throw error;
    }
    slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal() {
    HangUp();
}

std::vector<unsigned char> PseudoTerminal::ReadAvailable(int quietMs) {
    std::vector<unsigned char> bytes;
    // After a hang-up there is nothing to read, so the result is empty.
    if (master_ < 0) {
        return bytes;
    }
    auto quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
    while (platform::Deadline(quietUntil).PollMs() > 0) {
        pollfd entry{master_, POLLIN, 0};
        ::poll(&entry, 1, platform::Deadline(quietUntil).PollMs());
        unsigned char chunk[4096];
        // After a poll timeout this read fails with EAGAIN, and the loop re-checks the quiet
        // window.
        const ssize_t got = ::read(master_, chunk, sizeof chunk);
        if (got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
            // Every chunk restarts the quiet window. With quietMs of 300 and bytes at 0 and 200
            // ms, reading ends about 500 ms in.
            quietUntil = Clock::now() + std::chrono::milliseconds(quietMs);
        } else if (got < 0 && errno == EIO) {
            // No slave is open (yet, or any more): the master reports a hang-up at once,
            // so wait a little instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return bytes;
}

std::vector<unsigned char> PseudoTerminal::ReadExactly(std::size_t n, int timeoutMs) {
    std::vector<unsigned char> bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (master_ >= 0 && bytes.size() < n && platform::Deadline(deadline).PollMs() > 0) {
        pollfd entry{master_, POLLIN, 0};
        ::poll(&entry, 1, platform::Deadline(deadline).PollMs());
        unsigned char chunk[4096];
        // Never asks for more than is still missing, so later bytes stay on the line for the next
        // read.
        const std::size_t wanted = std::min(sizeof chunk, n - bytes.size());
        const ssize_t got = ::read(master_, chunk, wanted);
        if (got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        } else if (got < 0 && errno == EIO) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (bytes.size() != n) {
        // A non-fatal failure: the test goes on with the bytes that did come.
        ADD_FAILURE() << "expected " << n << " bytes from " << slavePath_ << " within " << timeoutMs
                      << " ms, got " << bytes.size();
    }
    return bytes;
}

void PseudoTerminal::Write(const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    // One deadline covers the whole write, not each chunk.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (done < bytes.size()) {
        const ssize_t put = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        // EAGAIN means the line is full and EINTR means the call was interrupted; both wait below
        // for room.
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            throw SystemError("write to " + slavePath_);
        }
        if (platform::Deadline(deadline).PollMs() == 0) {
            throw std::runtime_error("the line to " + slavePath_ + " takes no more bytes");
        }
        pollfd entry{master_, POLLOUT, 0};
        ::poll(&entry, 1, platform::Deadline(deadline).PollMs());
    }
}

void PseudoTerminal::HangUp() {
    if (master_ >= 0) {
        ::close(master_);
        // Marks the master closed, so a second HangUp, such as the destructor's, closes nothing
        // twice and ReadAvailable returns nothing.
        master_ = -1;
    }
}

termios PseudoTerminal::SlaveTermios() const {
    // On Linux the termios requests on a master act on its slave.
    termios settings{};
    if (::tcgetattr(master_, &settings) != 0) {
        throw SystemError("tcgetattr on the master of " + slavePath_);
    }
    return settings;
}

void PseudoTerminal::SetSlaveTermios(const termios& settings) {
    if (::tcsetattr(master_, TCSANOW, &settings) != 0) {
        throw SystemError("tcsetattr on the master of " + slavePath_);
    }
}

}  // namespace testing_support
