#include "platform/NetworkSerialApi.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Deadline.h"
#include "platform/NetworkAddress.h"
#include "platform/TelnetCodec.h"
#include "platform/UucpLock.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
namespace telnet = platform::telnet;

// TCP keep-alive: an idle connection is probed after kKeepIdleS, then every kKeepIntervalS,
// and given up after kKeepProbes unanswered probes: a gateway that vanished without a word
// (power cut, cable pulled) is noticed within about 5 s.
constexpr int kKeepIdleS = 2;
constexpr int kKeepIntervalS = 1;
constexpr int kKeepProbes = 3;
// Data the gateway has not acknowledged for this long ends the connection the same way.
constexpr unsigned kUnacknowledgedLimitMs = 5000;
// The socket reports room for writing only once every byte written has left for the
// gateway, so that a wait for a frame to leave sleeps on the socket like any other wait.
constexpr int kUnsentLowWaterBytes = 1;

// Where the socket has no low-water mark, the step of the wait for the gateway's
// acknowledgement of a frame.
constexpr int kAcknowledgementStepMs = 2;

// The data bits an RFC 2217 gateway is asked for at the open, as a local open sets its
// line; SetLineSettings asks again for any other.
constexpr int kOpenDataBits = 8;

// The address lock file: readable by all, so that any user's program can take its flock.
constexpr mode_t kAddressLockMode = 0644;

constexpr std::size_t kReceiveChunkBytes = 4096;
// Our answers to a gateway's option requests leave whole within this, or end the
// connection: a Telnet command cut short would garble everything after it.
constexpr int kReplyWithinMs = 100;
constexpr int kReceivesPerPump = 16;  // so a chattering gateway cannot keep a caller here
// What arrives is kept until read; the controller never speaks, so beyond this it is
// noise, and the oldest goes.
constexpr std::size_t kMaxInputBytes = 65536;
// Bytes written and not yet drained; a frame is far smaller. Beyond this they are sent at
// once, so a writer that never drains cannot grow the buffer without end.
constexpr std::size_t kMaxPendingBytes = 4096;

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

std::vector<Address> AddressesOf(const addrinfo* list) {
    std::vector<Address> addresses;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen <= sizeof(sockaddr_storage)) {
            Address address;
            std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            addresses.push_back(address);
        }
    }
    return addresses;
}

struct Resolved {
    std::vector<Address> addresses;
    OpenError error;
};

OpenError ResolverFailure(int code) {
    // EAI_AGAIN (no name server answered) is as good as no such name to an operator who
    // typed one; the trace keeps the difference.
    return {code == EAI_SYSTEM ? OpenFailure::Other : OpenFailure::CannotResolve,
            code == EAI_SYSTEM ? errno : 0};
}

// The host's addresses. A numeric host needs no resolver. A name is looked up on a thread
// of its own, because getaddrinfo() has no limit of its own: past the wait the lookup is
// left to finish by itself and what it finds is thrown away.
Resolved Resolve(const std::string& host, int port, int waitMs) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
        Resolved resolved{AddressesOf(list), {}};
        ::freeaddrinfo(list);
        return resolved;
    }

    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        Resolved result;
    };
    auto lookup = std::make_shared<Lookup>();
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    std::thread([lookup, host, service, hints] {
        addrinfo* found = nullptr;
        const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        Resolved result;
        if (code == 0) {
            result.addresses = AddressesOf(found);
            ::freeaddrinfo(found);
        } else {
            result.error = ResolverFailure(code);
        }
        const std::lock_guard<std::mutex> hold(lookup->mutex);
        lookup->result = std::move(result);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(lookup->mutex);
    if (!lookup->done.wait_for(hold, std::chrono::milliseconds(waitMs),
                               [&] { return lookup->finished; })) {
        return {{}, {OpenFailure::NoAnswer, ETIMEDOUT}};
    }
    if (lookup->result.error.failure == OpenFailure::None && lookup->result.addresses.empty()) {
        lookup->result.error = {OpenFailure::CannotResolve, 0};
    }
    return lookup->result;
}

std::string NumericHost(const Address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address.storage.ss_family == AF_INET6
                          ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr);
    ::inet_ntop(address.storage.ss_family, raw, text, sizeof text);
    return text;
}

// Takes the lock that keeps our other programs off this gateway port: -1 and EWOULDBLOCK
// when one of them holds it; -1 and another errno when the lock folder will not have us
// make the file, which (as with UUCP locks) leaves the address unguarded rather than
// unusable. A lock file that is there and that we may not open (another user's, unreadable
// to us; a link planted in its place) counts as held: nobody can tell it is not, and
// going ahead would put a second client on the gateway behind the holder's back.
int TakeAddressLock(const std::string& numericHost, int port, int& error) {
    const std::string path = UucpLockFolder() + "/" + NetworkLockName(numericHost, port);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Not created when it is there already: in a sticky folder open to all, the
        // kernel may refuse O_CREAT on another user's file (protected_regular). Never
        // through a link someone planted.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno != ENOENT) {
            const int why = errno;
            struct stat there {};
            // Something there that we may not open is held; a folder we may not look
            // into is one that will not have us.
            error = ::lstat(path.c_str(), &there) == 0 ? EWOULDBLOCK : why;
            return -1;
        }
        if (fd < 0) {
            fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kAddressLockMode);
            if (fd < 0 && errno == EEXIST) {
                continue;  // another program made it just now
            }
            if (fd < 0) {
                error = errno;
                return -1;
            }
            // Every program of ours must be able to open it, whoever made it and whatever
            // their umask (a service's is often 0077).
            ::fchmod(fd, kAddressLockMode);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            ::close(fd);
            return -1;
        }
        return fd;
    }
    error = EEXIST;
    return -1;
}

void SetSocketOptions(int fd) {
    const int on = 1;
    // Frames leave whole, at once: never held back for a later byte.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kUnsentLowWaterBytes,
                 sizeof kUnsentLowWaterBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnacknowledgedLimitMs,
                 sizeof kUnacknowledgedLimitMs);
}

// Connects to one address within the deadline: the socket, or -1 and why not.
int ConnectTo(const Address& address, Deadline deadline, OpenError& error) {
    const int fd =
        ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = {OpenFailure::Other, errno};
        return -1;
    }
    SetSocketOptions(fd);
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    if (result != 0 && errno == EINPROGRESS) {
        const short revents = PollUntil(fd, POLLOUT, deadline);
        if (revents == 0) {
            ::close(fd);
            error = {OpenFailure::NoAnswer, ETIMEDOUT};
            return -1;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        errno = soError;
        result = soError == 0 ? 0 : -1;
    }
    if (result != 0) {
        const int why = errno;
        ::close(fd);
        switch (why) {
            case ECONNREFUSED:
                error = {OpenFailure::ConnectionRefused, why};
                break;
            case ETIMEDOUT:
            case EHOSTUNREACH:
            case ENETUNREACH:
            case EHOSTDOWN:
                error = {OpenFailure::NoAnswer, why};
                break;
            default:
                error = {OpenFailure::Other, why};
        }
        return -1;
    }
    return fd;
}

// Whether every byte written to the socket has left for the gateway. The kernel counts the
// bytes not yet sent (SIOCOUTQNSD); where that question is not answered (qemu-user passes it
// on to no kernel), the low-water mark tells the same, since with it the socket reports room
// for writing only once nothing is left unsent. Without either, bytes the gateway has not
// acknowledged yet (SIOCOUTQ) count as unsent: later than they leave, never before. When
// nothing can tell, the bytes are the kernel's to send and count as gone: a connection that
// cannot take them is found by keep-alive and the unacknowledged limit, never waited on.
bool AllLeft(int fd) {
    int bytes = 0;
    if (::ioctl(fd, SIOCOUTQNSD, &bytes) == 0) {
        return bytes == 0;
    }
    int lowWater = 0;
    socklen_t length = sizeof lowWater;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, &length) == 0 &&
        lowWater == kUnsentLowWaterBytes) {
        pollfd entry{fd, POLLOUT, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT) != 0;
    }
    return ::ioctl(fd, SIOCOUTQ, &bytes) != 0 || bytes == 0;
}

}  // namespace

std::string NetworkLockName(const std::string& numericHost, int port) {
    std::string name = "LCK..net_";
    for (const char c : numericHost) {
        const bool plain =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
        name += plain ? c : '_';
    }
    return name + "_" + std::to_string(port);
}

std::vector<std::string> NetworkLockPaths(const std::string& address, int waitMs) {
    std::vector<std::string> paths;
    const std::optional<NetworkAddress> parsed = ParseNetworkAddress(address);
    if (!parsed) {
        return paths;
    }
    for (const Address& a : Resolve(parsed->host, parsed->port, waitMs).addresses) {
        std::string path = UucpLockFolder() + "/" + NetworkLockName(NumericHost(a), parsed->port);
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(std::move(path));
        }
    }
    return paths;
}

struct NetworkSerialApi::Connection {
    int fd = -1;
    int lockFd = -1;
    bool rfc2217 = false;
    telnet::Session session;
    telnet::ComPortAnswers answers;  // the latest of each, since the last Clear()
    telnet::Bytes input;             // data received, not yet read
    telnet::Bytes pending;           // written, not yet sent (escaped)
    bool gone = false;
    int goneErrno = 0;
    int baudRate = 0;
    int byteSize = kOpenDataBits;

    ~Connection() {
        if (fd >= 0) {
            ::close(fd);
        }
        if (lockFd >= 0) {
            ::close(lockFd);  // drops the flock
        }
    }

    void Lose(int error) {
        if (!gone) {
            gone = true;
            goneErrno = error;
        }
    }

    // Ends the connection at once with a reset: what is still queued for the gateway is
    // thrown away, never sent later, so the gateway never gets the rest of a frame after a
    // gap (the controller would take it for the start of one). The socket stays ours until
    // the port closes, and reads as hung up.
    void Abort(int error) {
        Lose(error);
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        ::connect(fd, &unspecified, sizeof unspecified);
    }

    // Sends all of `bytes` and waits until they have all left for the gateway, by the
    // deadline. Whole or not at all, as far as we are concerned: when they have not all left
    // in time (a gateway that stopped reading keeps its window shut), the connection is
    // aborted, and so are they. The waits sleep on the socket. Never raises SIGPIPE.
    bool SendWhole(const telnet::Bytes& bytes, Deadline deadline) {
        std::size_t sent = 0;
        while (!gone) {
            if (sent < bytes.size()) {
                const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    Abort(errno);
                    break;
                }
            } else if (AllLeft(fd)) {
                // A reset empties the queue too: that is no frame sent.
                return !FoundBroken();
            }
            if (deadline.Passed()) {
                Abort(ETIMEDOUT);
                break;
            }
            // Room, and (kUnsentLowWaterBytes) nothing left unsent: one wake-up, not a poll.
            const short revents = PollUntil(fd, POLLOUT, deadline);
            if ((revents & (POLLERR | POLLHUP)) != 0) {
                FoundBroken();
            } else if ((revents & POLLOUT) != 0 && sent == bytes.size() && !AllLeft(fd)) {
                // Room but not all gone: a socket without the low-water mark, whose
                // acknowledgements are waited for in short steps rather than spun on.
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcknowledgementStepMs));
            }
        }
        return false;
    }

    // True when the connection has been reset or shut down both ways: it is then lost.
    bool FoundBroken() {
        pollfd entry{fd, 0, 0};
        if (::poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLERR | POLLHUP)) == 0) {
            return false;
        }
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        Abort(soError != 0 ? soError : ENOTCONN);
        return true;
    }

    // Takes in what has arrived, without waiting: data to `input`, the gateway's answers
    // to `answers`, and our replies to its requests sent back at once.
    void Pump() {
        unsigned char chunk[kReceiveChunkBytes];
        for (int i = 0; i < kReceivesPerPump && !gone; ++i) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0) {
                Lose(ENOTCONN);  // the gateway closed the connection
                break;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    Lose(errno);
                }
                break;
            }
            if (rfc2217) {
                telnet::Bytes replies;
                session.Feed(chunk, static_cast<std::size_t>(n), input, replies, answers);
                if (!replies.empty()) {
                    SendWhole(replies, Deadline::After(std::chrono::milliseconds(kReplyWithinMs)));
                }
            } else {
                input.insert(input.end(), chunk, chunk + n);
            }
            if (input.size() > kMaxInputBytes) {
                input.erase(input.begin(),
                            input.begin() + static_cast<long>(input.size() - kMaxInputBytes));
            }
        }
    }

    // Waits until `ready` holds, taking in what arrives, by the deadline. NoAnswer when it
    // did not come in time, GatewayBusy when the gateway closed the connection instead.
    OpenError AwaitGateway(Deadline deadline, const auto& ready) {
        for (;;) {
            Pump();
            if (ready()) {
                return {};
            }
            if (gone) {
                return {OpenFailure::GatewayBusy, goneErrno};
            }
            if (deadline.Passed()) {
                return {OpenFailure::NoAnswer, ETIMEDOUT};
            }
            PollUntil(fd, POLLIN | POLLRDHUP, deadline);
        }
    }

    // Sets the gateway's line (RFC 2217) and checks every acknowledgement.
    OpenError SetLine(int wantedBaud, int wantedByteSize, int answerMs) {
        using telnet::ComPortCommand;
        struct Setting {
            ComPortCommand command;
            telnet::Bytes value;
        };
        const Setting settings[] = {
            {ComPortCommand::SetBaudRate,
             telnet::BaudRateValue(static_cast<std::uint32_t>(wantedBaud))},
            {ComPortCommand::SetDataSize, {static_cast<unsigned char>(wantedByteSize)}},
            {ComPortCommand::SetParity, {telnet::kParityNone}},
            {ComPortCommand::SetStopSize, {telnet::kStopBitsOne}},
            {ComPortCommand::SetControl, {telnet::kNoFlowControl}},
        };
        telnet::Bytes requests;
        for (const Setting& s : settings) {
            const telnet::Bytes request = telnet::ComPortRequest(s.command, s.value);
            requests.insert(requests.end(), request.begin(), request.end());
        }
        const auto deadline = Deadline::After(std::chrono::milliseconds(answerMs));
        answers.Clear();
        if (!SendWhole(requests, deadline)) {
            return goneErrno != ETIMEDOUT ? OpenError{OpenFailure::GatewayBusy, goneErrno}
                                          : OpenError{OpenFailure::NoAnswer, ETIMEDOUT};
        }
        const auto answerTo = [this](ComPortCommand command) { return answers.Of(command); };
        const OpenError waited = AwaitGateway(deadline, [&] {
            return std::all_of(std::begin(settings), std::end(settings),
                               [&](const Setting& s) { return answerTo(s.command) != nullptr; });
        });
        if (waited.failure != OpenFailure::None) {
            return waited;
        }
        const std::optional<std::uint32_t> baud =
            telnet::BaudRateOf(*answerTo(ComPortCommand::SetBaudRate));
        if (!baud || *baud != static_cast<std::uint32_t>(wantedBaud)) {
            return {OpenFailure::GatewaySpeed, 0};
        }
        for (const Setting& s : settings) {
            if (s.command != ComPortCommand::SetBaudRate && *answerTo(s.command) != s.value) {
                return {OpenFailure::SettingsRefused, 0};
            }
        }
        answers.Clear();
        baudRate = wantedBaud;
        byteSize = wantedByteSize;
        return {};
    }
};

NetworkSerialApi::NetworkSerialApi(int lineBaudRate, NetworkWaits waits)
    : lineBaudRate_(lineBaudRate), waits_(waits) {}

NetworkSerialApi::~NetworkSerialApi() = default;

NetworkSerialApi::Connection* NetworkSerialApi::Find(SerialHandle handle) {
    const std::lock_guard guard(connectionsMutex_);
    const auto found = connections_.find(handle);
    return found == connections_.end() ? nullptr : found->second.get();
}

OpenResult NetworkSerialApi::OpenDevice(const std::string& devicePath) {
    OpenResult result;
    const std::optional<NetworkAddress> address = ParseNetworkAddress(devicePath);
    if (!address) {
        result.error = {OpenFailure::BadAddress, EINVAL};
        return result;
    }
    const Resolved resolved = Resolve(address->host, address->port, waits_.resolveMs);
    if (resolved.error.failure != OpenFailure::None) {
        result.error = resolved.error;
        return result;
    }

    auto connection = std::make_unique<Connection>();
    connection->rfc2217 = address->scheme == NetworkScheme::Rfc2217;
    connection->baudRate = lineBaudRate_;
    const auto connectDeadline = Deadline::After(std::chrono::milliseconds(waits_.connectMs));
    OpenError error{OpenFailure::CannotResolve, 0};
    for (const Address& candidate : resolved.addresses) {
        // Locked before connecting: a second connection could make the gateway drop the
        // first (ser2net's kickolduser).
        int lockError = 0;
        const int lock = TakeAddressLock(NumericHost(candidate), address->port, lockError);
        if (lock < 0 && lockError == EWOULDBLOCK) {
            error = {OpenFailure::InUse, EBUSY};
            break;
        }
        const int fd = ConnectTo(candidate, connectDeadline, error);
        if (fd >= 0) {
            connection->fd = fd;
            connection->lockFd = lock;
            break;
        }
        if (lock >= 0) {
            ::close(lock);
        }
        if (error.failure == OpenFailure::NoAnswer && connectDeadline.Passed()) {
            break;
        }
    }
    if (connection->fd < 0) {
        result.error = error;
        return result;
    }

    if (connection->rfc2217) {
        // Our requests first, then the gateway's word on COM-PORT-OPTION: a gateway that
        // never answers is given answerMs, not for ever.
        Connection& c = *connection;
        const auto deadline = Deadline::After(std::chrono::milliseconds(waits_.answerMs));
        if (c.SendWhole(c.session.Start(), deadline)) {
            error = c.AwaitGateway(deadline, [&c] {
                return c.session.Us(telnet::kComPort) != telnet::OptionState::WantYes;
            });
        } else {
            error = {c.goneErrno == ETIMEDOUT ? OpenFailure::NoAnswer : OpenFailure::GatewayBusy,
                     c.goneErrno};
        }
        if (error.failure == OpenFailure::None &&
            c.session.Us(telnet::kComPort) != telnet::OptionState::Yes) {
            error = {OpenFailure::NotASerialPort, EPROTONOSUPPORT};  // a Telnet server only
        }
        if (error.failure == OpenFailure::None) {
            error = c.SetLine(lineBaudRate_, kOpenDataBits, waits_.answerMs);
        }
    } else {
        // A raw gateway says nothing when it takes us; one that turns us away closes the
        // connection at once, often after a line of text.
        Connection& c = *connection;
        const auto deadline = Deadline::After(std::chrono::milliseconds(waits_.turnAwayMs));
        error = c.AwaitGateway(deadline, [] { return false; });
        if (error.failure == OpenFailure::NoAnswer) {
            error = {};  // silence is what a raw gateway that took us sounds like
        }
    }
    if (error.failure != OpenFailure::None) {
        result.error = error;
        return result;  // the connection and its lock close with it
    }
    result.handle = connection->fd;
    const std::lock_guard guard(connectionsMutex_);
    connections_[connection->fd] = std::move(connection);
    return result;
}

bool NetworkSerialApi::GetLineSettings(SerialHandle handle, LineSettings& settings) {
    Connection* c = Find(handle);
    if (c == nullptr) {
        return false;
    }
    settings.baudRate = c->baudRate;
    settings.byteSize = c->byteSize;
    settings.raw = true;  // a network line never translates anything
    settings.driver = {};
    return true;
}

bool NetworkSerialApi::SetLineSettings(SerialHandle handle, const LineSettings& settings) {
    Connection* c = Find(handle);
    if (c == nullptr || c->gone || !settings.raw) {
        return false;
    }
    if (!c->rfc2217) {
        // The gateway's configuration sets its line; there is nothing to ask it, so the
        // request is taken as it comes.
        c->baudRate = settings.baudRate;
        c->byteSize = settings.byteSize;
        return true;
    }
    if (settings.baudRate == c->baudRate && settings.byteSize == c->byteSize) {
        return true;  // set and acknowledged at the open
    }
    if (settings.baudRate <= 0 || settings.byteSize < 5 || settings.byteSize > 8) {
        return false;
    }
    return c->SetLine(settings.baudRate, settings.byteSize, waits_.answerMs).failure ==
           OpenFailure::None;
}

void NetworkSerialApi::Purge(SerialHandle handle, PurgeQueues queues) {
    Connection* c = Find(handle);
    if (c == nullptr) {
        return;
    }
    c->Pump();
    c->input.clear();
    if (queues == PurgeQueues::Both) {
        c->pending.clear();
    }
}

WriteResult NetworkSerialApi::WriteByte(SerialHandle handle, unsigned char byte, int waitMs) {
    Connection* c = Find(handle);
    if (c == nullptr) {
        return {WriteOutcome::Failed, EBADF};
    }
    // A frame's first byte: a gateway that has closed the connection since the last one
    // fails it now, as a hung-up tty fails its first byte. Its bytes would otherwise be
    // buffered, sent into the void at the drain, and counted as written.
    if (c->pending.empty()) {
        HasGone(handle);
    }
    if (c->gone) {
        return {WriteOutcome::Failed, c->goneErrno};
    }
    if (c->pending.size() >= kMaxPendingBytes) {
        const auto deadline = Deadline::After(std::chrono::milliseconds(waitMs));
        const bool sent = c->SendWhole(c->pending, deadline);
        c->pending.clear();
        if (!sent) {
            return {WriteOutcome::Failed, c->goneErrno};
        }
    }
    if (c->rfc2217) {
        telnet::AppendEscaped(c->pending, &byte, 1);
    } else {
        c->pending.push_back(byte);
    }
    return {WriteOutcome::Written};
}

WriteResult NetworkSerialApi::Drain(SerialHandle handle, int limitMs) {
    Connection* c = Find(handle);
    if (c == nullptr) {
        return {WriteOutcome::Failed, EBADF};
    }
    if (c->gone) {
        c->pending.clear();
        return {WriteOutcome::Failed, c->goneErrno};
    }
    // The frame as one segment, and until every byte of it has left for the gateway: then
    // the pause after the frame can start, as after a local line's drain. Not until the
    // gateway has acknowledged them (SIOCOUTQ): a gateway may hold its acknowledgement back
    // for tens of milliseconds (delayed ACK), which would stretch every pause by as much,
    // unevenly. A gateway whose line is slower than the frames keeps its window shut, and
    // that holds us here too; one that keeps it shut past the limit has stopped reading, and
    // the frame is not sent at all: the connection ends, as a lost line.
    const bool sent = c->SendWhole(c->pending, Deadline::After(std::chrono::milliseconds(limitMs)));
    c->pending.clear();
    if (!sent) {
        return {WriteOutcome::Failed, c->goneErrno};
    }
    return {WriteOutcome::Written};
}

bool NetworkSerialApi::HasGone(SerialHandle handle) {
    Connection* c = Find(handle);
    if (c == nullptr || c->gone) {
        return true;
    }
    // Closed, reset, or given up by keep-alive. POLLRDHUP: the gateway's end is closed
    // even while data it sent before closing is still to be read.
    pollfd entry{c->fd, POLLRDHUP, 0};
    if (::poll(&entry, 1, 0) > 0 &&
        (entry.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
        int soError = 0;
        socklen_t length = sizeof soError;
        ::getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        c->Lose(soError != 0 ? soError : ENOTCONN);
        return true;
    }
    return false;
}

void NetworkSerialApi::ClosePort(SerialHandle handle) {
    std::unique_ptr<Connection> closing;
    {
        const std::lock_guard guard(connectionsMutex_);
        if (const auto found = connections_.find(handle); found != connections_.end()) {
            closing = std::move(found->second);
            connections_.erase(found);
        }
    }
    closing.reset();  // closes the socket, then drops the lock
}

int NetworkSerialApi::BytesWaiting(SerialHandle handle) {
    Connection* c = Find(handle);
    if (c == nullptr) {
        return -1;
    }
    c->Pump();
    return static_cast<int>(c->input.size());
}

bool NetworkSerialApi::WaitForInput(SerialHandle handle, int limitMs) {
    Connection* c = Find(handle);
    if (c == nullptr) {
        return false;
    }
    const auto deadline = Deadline::After(std::chrono::milliseconds(limitMs));
    for (;;) {
        c->Pump();
        if (!c->input.empty()) {
            return true;
        }
        if (c->gone || PollUntil(c->fd, POLLIN, deadline) == 0) {
            return false;
        }
    }
}

ReadResult NetworkSerialApi::Read(SerialHandle handle, void* buffer, int count) {
    Connection* c = Find(handle);
    if (c == nullptr || count <= 0) {
        return {ReadStatus::Failed, 0};
    }
    c->Pump();
    if (c->input.empty()) {
        return {c->gone ? ReadStatus::Failed : ReadStatus::WouldBlock, 0};
    }
    const std::size_t n = std::min(c->input.size(), static_cast<std::size_t>(count));
    std::memcpy(buffer, c->input.data(), n);
    c->input.erase(c->input.begin(), c->input.begin() + static_cast<long>(n));
    return {ReadStatus::Done, static_cast<int>(n)};
}

}  // namespace platform
