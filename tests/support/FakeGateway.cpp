/*
 * Runs a loopback TCP server on its own thread that stands in for a serial gateway. The
 * constructor binds a kernel-chosen port and starts Serve, which polls a wake pipe, the listening
 * socket and the one client, then accepts, reads or floods as each becomes ready. Test threads
 * never touch the sockets: they change atomics (flood target, reading) and write a byte to the
 * wake pipe, so that poll is entered again with new interest. Results flow the other way under
 * mutex_. Received bytes, negotiation and the client's end are published there and changed_ is
 * notified, and each Wait method blocks on it with a time bound.
 */
#include "support/FakeGateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

// Telnet (RFC 854) and COM-PORT-OPTION (RFC 2217) codes, as the gateway's side uses them.
constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kComPort = 44;
// A server reply carries the client's command code plus this offset. For example, SET-BAUDRATE 1
// is answered as 101, and the modem-state notification 7 goes out as 107.
constexpr unsigned char kServerOffset = 100;
constexpr unsigned char kFirstSetting = 1;  // SET-BAUDRATE
constexpr unsigned char kLastSetting = 5;   // SET-CONTROL
constexpr unsigned char kLastCommand = 12;  // PURGE-DATA
constexpr unsigned char kNotifyModemState = 7;
// Once a subnegotiation holds this many bytes, the Sb state stores no further ones.
constexpr std::size_t kMaxSubnegotiationBytes = 64;

constexpr std::size_t kNotificationBytes = 7;  // IAC SB 44 107 <state> IAC SE
// 9362 whole notifications make 65534 bytes, so the block ends on a notification boundary and any
// offset that is a multiple of 7 starts one.
constexpr std::size_t kFloodBlockBytes = kNotificationBytes * 9362;
constexpr std::size_t kReadChunkBytes = 65536;

// A small receive buffer (the kernel doubles it): its window shuts after about 2 KB once
// nobody reads. Not the smallest the kernel allows: with that, it advertises a window it
// has no room for, and drops small segments that were sent inside it.
constexpr int kSmallReceiveBufferBytes = 2048;

// Builds the repeating flood pattern by appending notifications back to back until the block
// reaches kFloodBlockBytes. Because that size is a multiple of 7, the block ends with no partial
// notification.
Bytes FloodBlock() {
    Bytes block;
    block.reserve(kFloodBlockBytes);
    for (std::size_t i = 0; block.size() < kFloodBlockBytes; ++i) {
        // A state byte that is never 0xFF, so that each notification keeps its size.
        const auto state = static_cast<unsigned char>(i % 0x80);
        block.insert(block.end(), {kIac, kSb, kComPort,
                                   static_cast<unsigned char>(kServerOffset + kNotifyModemState),
                                   state, kIac, kSe});
    }
    return block;
}

}  // namespace

// reading_ starts from the option; ReadWhatIsLeft can later switch it on.
FakeGateway::FakeGateway(Options options) : options_(options), reading_(options.reads) {
    // The socket is non-blocking, so Accept can loop until accept4 has no more pending
    // connections.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (!options_.reads) {
        // Before listening: the window is agreed on when the connection is made.
        ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &kSmallReceiveBufferBytes,
                     sizeof kSmallReceiveBufferBytes);
    }
    // The port is left zero so the kernel picks a free one; getsockname below reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listenFd_, 8), 0);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The wake pipe lets other threads break Serve out of its poll. Both ends are non-blocking, so
    // neither a full pipe nor the drain loop can block.
    int wake[2];
    EXPECT_EQ(::pipe2(wake, O_CLOEXEC | O_NONBLOCK), 0);
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // The thread starts last, once every descriptor it polls exists.
    thread_ = std::thread([this] { Serve(); });
}

FakeGateway::~FakeGateway() {
    // stop_ is set before the wake byte, so the woken loop sees it at its next check and exits.
    // The join must come before the closes, or the thread could poll closed descriptors.
    stop_ = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wakeWrite_, &byte, 1);
    thread_.join();
    if (client_ >= 0) {
        ::close(client_);
    }
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string FakeGateway::Address() const {
    return std::string(options_.rfc2217 ? "rfc2217" : "tcp") +
           "://127.0.0.1:" + std::to_string(port_);
}

void FakeGateway::Serve() {
    while (!stop_) {
        bool flooding = false;
        {
            const std::lock_guard hold(mutex_);
            // Flooding runs only after negotiation, and only while the target is ahead of what has
            // already gone.
            flooding = negotiated_ && flooded_ < floodTarget_;
        }
        pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}, {-1, 0, 0}};
        // A client that is not read is not looked at either: its end is for later.
        if (client_ >= 0 && (reading_ || flooding)) {
            fds[2] = {client_,
                      static_cast<short>((reading_ ? POLLIN : 0) | (flooding ? POLLOUT : 0)), 0};
        }
        // There is no timeout: only the wake pipe, a new connection or client readiness ends the
        // wait. A failing poll, for example on EINTR, just goes round again.
        if (::poll(fds, 3, -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            // Every wake byte is drained so that the next poll blocks again; several wakes
            // collapse into one pass.
            char drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents != 0) {
            Accept();
        }
        // Hang-up and error also go to ReadClient, where recv returns 0 or fails and EndClient
        // closes the socket.
        if (client_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && reading_) {
            ReadClient();
        }
        // client_ is checked again because ReadClient may have just ended the client.
        if (client_ >= 0 && (fds[2].revents & POLLOUT) != 0) {
            Flood();
        }
    }
}

// Because the listening socket is non-blocking, the loop takes every pending connection and stops
// when accept4 fails with EAGAIN.
void FakeGateway::Accept() {
    for (int fd;
         (fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        ++connections_;
        if (client_ >= 0) {
            ::close(fd);  // one client at a time
            continue;
        }
        client_ = fd;
        // A new client starts with a fresh Telnet reader and settings count, while received_ keeps
        // its bytes across clients.
        state_ = State::Data;
        settingsAnswered_ = 0;
        // These two flags are taken under the lock because waiting threads read them.
        const std::lock_guard hold(mutex_);
        negotiated_ = false;
        clientEnded_ = false;
    }
}

// Reads until the socket is empty. EINTR retries; a 0 from recv (peer closed) or a hard error ends
// the client.
void FakeGateway::ReadClient() {
    // This 64 KB buffer sits on the serving thread's stack.
    unsigned char buffer[kReadChunkBytes];
    for (;;) {
        const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
        if (n > 0) {
            TakeIn(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        EndClient();  // closed, or reset
        return;
    }
}

// Wakes every waiter, including ReadWhatIsLeft, which waits for clientEnded_.
void FakeGateway::EndClient() {
    ::close(client_);
    client_ = -1;
    const std::lock_guard hold(mutex_);
    clientEnded_ = true;
    changed_.notify_all();
}

// client_ is non-blocking and the return value is ignored. MSG_NOSIGNAL keeps a client that has
// gone from raising SIGPIPE.
void FakeGateway::Answer(const Bytes& reply) {
    ::send(client_, reply.data(), reply.size(), MSG_NOSIGNAL);  // a few bytes: room enough
}

// Data bytes are collected locally and appended to received_ under one lock at the end, so waiters
// see each recv's data all at once.
void FakeGateway::TakeIn(const unsigned char* bytes, std::size_t count) {
    // In raw mode the bytes go straight into received_, 0xFF included.
    if (!options_.rfc2217) {
        const std::lock_guard hold(mutex_);
        received_.insert(received_.end(), bytes, bytes + count);
        changed_.notify_all();
        return;
    }
    Bytes data;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        switch (state_) {
            case State::Data:
                if (b == kIac) {
                    state_ = State::Iac;
                } else {
                    data.push_back(b);
                }
                break;
            // After IAC, a second IAC is a doubled 0xFF in the data. WILL, WONT, DO and DONT
            // (251..254) wait for their option byte, SB starts a subnegotiation, and any other
            // command byte is dropped.
            case State::Iac:
                if (b == kIac) {
                    data.push_back(kIac);
                    state_ = State::Data;
                } else if (b >= kWill && b <= kDont) {
                    verb_ = b;
                    state_ = State::Verb;
                } else if (b == kSb) {
                    sb_.clear();
                    state_ = State::Sb;
                } else {
                    state_ = State::Data;
                }
                break;
            case State::Verb:
                // Everything asked for is agreed to, once: the client asks only once.
                if (verb_ == kWill) {
                    Answer({kIac, kDo, b});
                } else if (verb_ == kDo) {
                    Answer({kIac, kWill, b});
                }
                // WONT and DONT are consumed here without any reply.
                state_ = State::Data;
                break;
            // Inside SB, an IAC waits for the byte after it, which decides between a doubled 0xFF
            // and the end.
            case State::Sb:
                if (b == kIac) {
                    state_ = State::SbIac;
                } else if (sb_.size() < kMaxSubnegotiationBytes) {
                    sb_.push_back(b);
                }
                break;
            case State::SbIac:
                if (b == kIac) {
                    sb_.push_back(kIac);
                    state_ = State::Sb;
                    break;
                }
                state_ = State::Data;
                // Only COM-PORT-OPTION subnegotiations with a command code from 1 to 12 are
                // answered. Other subnegotiations, and any SB ended by a byte other than SE, are
                // dropped.
                if (b == kSe && sb_.size() >= 2 && sb_[0] == kComPort && sb_[1] >= kFirstSetting &&
                    sb_[1] <= kLastCommand) {
                    // Acknowledged as asked: the command's server code, the same value.
                    Bytes reply = {kIac, kSb, kComPort,
                                   static_cast<unsigned char>(sb_[1] + kServerOffset)};
                    // Parameters are echoed with 0xFF doubled again for the wire. For example, IAC
                    // SB 44 1 p1 p2 p3 p4 IAC SE is answered with IAC SB 44 101 p1 p2 p3 p4 IAC
                    // SE.
                    for (std::size_t k = 2; k < sb_.size(); ++k) {
                        reply.push_back(sb_[k]);
                        if (sb_[k] == kIac) {
                            reply.push_back(kIac);
                        }
                    }
                    reply.insert(reply.end(), {kIac, kSe});
                    Answer(reply);
                    // Settings 1 to 5 are counted per answer, not per distinct code. negotiated_
                    // becomes true when the count reaches five, for example after one each of
                    // SET-BAUDRATE through SET-CONTROL.
                    if (sb_[1] <= kLastSetting && ++settingsAnswered_ == kLastSetting) {
                        const std::lock_guard hold(mutex_);
                        negotiated_ = true;
                        changed_.notify_all();
                    }
                }
                break;
        }
    }
    const std::lock_guard hold(mutex_);
    received_.insert(received_.end(), data.begin(), data.end());
    changed_.notify_all();
}

// Sends from the block at flooded_ modulo its size until the target is reached or the socket is
// full; the next POLLOUT brings it back here.
void FakeGateway::Flood() {
    // The block is built once, on the first call.
    static const Bytes block = FloodBlock();
    const std::uint64_t target = floodTarget_;
    for (;;) {
        const std::uint64_t sent = flooded_.load();
        // Notifies so that WaitForFlood sees the target reached; the loop reaches here right after
        // the last send.
        if (sent >= target) {
            const std::lock_guard hold(mutex_);
            changed_.notify_all();
            return;
        }
        // Example: with 10 bytes sent and a target of 14, offset is 10 and length is min(65524, 4)
        // = 4. After 65534 bytes, the offset wraps back to 0.
        const std::size_t offset = static_cast<std::size_t>(sent % block.size());
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size() - offset, target - sent));
        const ssize_t n =
            ::send(client_, block.data() + offset, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A zero send, EAGAIN or EINTR returns to wait for the next POLLOUT; any other error ends
        // the client.
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                EndClient();
            }
            return;
        }
        flooded_ += static_cast<std::uint64_t>(n);
    }
}

void FakeGateway::StartFlood(std::uint64_t bytes) {
    // The target is what has gone so far plus the request rounded up to whole notifications, so 10
    // bytes becomes 14 and repeated calls add up. The wake byte then makes Serve poll again, this
    // time with POLLOUT.
    floodTarget_ =
        flooded_ + (bytes + kNotificationBytes - 1) / kNotificationBytes * kNotificationBytes;
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wakeWrite_, &byte, 1);
}

bool FakeGateway::WaitForNegotiation(int waitMs) {
    std::unique_lock hold(mutex_);
    // Returns true once negotiated_ is set and false after waitMs. It stays true for later calls,
    // because only Accept clears negotiated_, when a new client arrives.
    return changed_.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return negotiated_; });
}

Bytes FakeGateway::Received() {
    const std::lock_guard hold(mutex_);
    return received_;
}

bool FakeGateway::WaitForReceived(std::size_t count, int waitMs) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(waitMs),
                             [&] { return received_.size() >= count; });
}

bool FakeGateway::WaitForFlood(int waitMs) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(waitMs),
                             [&] { return flooded_.load() >= floodTarget_; });
}

Bytes FakeGateway::ReadWhatIsLeft(int waitMs) {
    // Switching reading_ on and waking Serve adds POLLIN for the client. The method then waits for
    // EndClient or the timeout, and returns whatever has arrived either way.
    reading_ = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wakeWrite_, &byte, 1);
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return clientEnded_; });
    return received_;
}

}  // namespace testing_support
