/*
 * Wraps an eventfd as a wake-up one thread can set for another, and waits on several descriptors
 * at once with poll, retrying whenever a signal interrupts the wait. Signal adds one to the
 * eventfd counter, which keeps Fd() readable until Clear reads the counter back to zero. A waiting
 * thread passes Fd() to WaitReadable or WaitFor together with its other descriptors, so that
 * either the wake-up or the other descriptors end the wait.
 */
#include "platform/Wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

Wakeup::~Wakeup() {
    ::close(fd_);
}

void Wakeup::Signal() {
    const std::uint64_t one = 1;
    // Only fails when the counter is full, and then it is readable already.
    [[maybe_unused]] const ssize_t put = ::write(fd_, &one, sizeof one);
}

void Wakeup::Clear() {
    // Without EFD_SEMAPHORE one read takes the whole counter and sets it to zero, so any number of
    // Signal calls need only one Clear; on a zero counter the non-blocking read fails instead of
    // blocking.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof count);
}

std::vector<bool> WaitReadable(std::span<const int> fds, int limitMs) {
    std::vector<pollfd> entries;
    for (const int fd : fds) {
        entries.push_back({fd, POLLIN, 0});
    }
    std::vector<bool> ready(fds.size(), false);
    int count;
    do {
        count = ::poll(entries.data(), entries.size(), limitMs);
    } while (count < 0 && errno == EINTR);
    // A count of zero (the time ran out) or below zero (an error other than EINTR) leaves every
    // entry false.
    for (std::size_t i = 0; count > 0 && i < entries.size(); ++i) {
        ready[i] = (entries[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return ready;
}

void WaitFor(std::span<Waited> entries, int limitMs) {
    std::vector<pollfd> polled;
    for (const Waited& entry : entries) {
        polled.push_back(
            {entry.fd, static_cast<short>(POLLIN | (entry.wantWrite ? POLLOUT : 0)), 0});
    }
    int count;
    do {
        count = ::poll(polled.data(), polled.size(), limitMs);
    } while (count < 0 && errno == EINTR);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // When nothing was found, every entry is reset, so flags from an earlier wait on the same
        // entries never remain set.
        const short found = count > 0 ? polled[i].revents : 0;
        entries[i].readable = (found & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        entries[i].writable = (found & POLLOUT) != 0;
    }
}

}  // namespace platform
