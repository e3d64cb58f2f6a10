/*
 * Keeps a non-blocking loopback listening socket together with every connection it has accepted,
 * and closes all of them on destruction. WaitForConnection repeats Accept and sleeps in poll
 * between tries until a connection arrives or the deadline passes. StillOpen drains a connection
 * without blocking, to tell a peer that still holds it from one that has closed.
 */
#include "support/SilentListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace testing_support {

SilentListener::SilentListener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    // If socket failed, fd_ is -1 and bind is skipped, so listening_ is false.
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                 ::listen(fd_, 8) == 0;
}

SilentListener::~SilentListener() {
    for (const int connection : connections_) {
        ::close(connection);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<int> SilentListener::Accept() {
    std::vector<int> taken;
    // Since fd_ is non-blocking, accept4 fails with EAGAIN once the queue is empty, which ends the
    // loop. The accepted sockets are blocking, which is why StillOpen reads with MSG_DONTWAIT.
    for (int connection; (connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        connections_.push_back(connection);
        taken.push_back(connection);
    }
    return taken;
}

int SilentListener::WaitForConnection(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<int> taken = Accept();
        if (!taken.empty()) {
            return taken.front();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return -1;
        }
        pollfd waiting{fd_, POLLIN, 0};
        ::poll(&waiting, 1, static_cast<int>(left));
    }
}

bool SilentListener::StillOpen(int connection) {
    char buffer[256];
    for (;;) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 means the peer closed, and EAGAIN means the connection is drained but
        // still open; any other error counts as closed.
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace testing_support
