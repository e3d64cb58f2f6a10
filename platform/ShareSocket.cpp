#include "platform/ShareSocket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Deadline.h"
#include "platform/NetworkSerialApi.h"

namespace platform {
namespace {

constexpr std::string_view kSocketPrefix = "lcdwall/line";
// Callers beyond those being served wait here, then in their connect.
constexpr int kBacklog = 64;

// The abstract address of a name: a leading NUL, then the name's bytes, no terminator.
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// FNV-1a, 64 bits: only to keep an over-long name unique, never for secrecy.
std::string Digest(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

}  // namespace

std::string LineIdentity(const std::string& deviceOrAddress) {
    if (deviceOrAddress.find("://") != std::string::npos) {
        return deviceOrAddress;
    }
    char resolved[PATH_MAX];
    if (::realpath(deviceOrAddress.c_str(), resolved) == nullptr) {
        return deviceOrAddress;
    }
    return resolved;
}

std::string ShareSocketName(const std::string& identity) {
    constexpr std::size_t kRoom = sizeof(sockaddr_un::sun_path) - 1;  // after the NUL
    std::string name = std::string(kSocketPrefix);
    if (!identity.empty() && identity.front() != '/') {
        name += '/';
    }
    name += identity;
    if (name.size() > kRoom) {
        name = std::string(kSocketPrefix) + "/digest-" + Digest(identity);
    }
    return name;
}

int ListenOnShareSocket(const std::string& identity) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address;
    const socklen_t length = AbstractAddress(ShareSocketName(identity), address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(fd, kBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int AcceptShareConnection(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // A caller that left while queued is no reason to stop taking the others.
        if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) {
            return fd;
        }
    }
}

bool NoRoomToAccept(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int ConnectToShareSocket(const std::string& identity) {
    // Blocking for the connect alone, with a send timeout: a local connect then waits for
    // room in a full queue of waiting connections, at most that long, instead of failing
    // at once while the holder works through a crowd.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const timeval limit{kShareQueueWaitMs / 1000, (kShareQueueWaitMs % 1000) * 1000};
    sockaddr_un address;
    const socklen_t length = AbstractAddress(ShareSocketName(identity), address);
    const auto deadline = Deadline::After(std::chrono::milliseconds(kShareQueueWaitMs));
    int result = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    while (result == 0) {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        if (result == 0 || errno != EINTR || deadline.Passed()) {
            break;
        }
        result = 0;  // interrupted: a local connect is whole or not at all, so try again
    }
    const int flags = result == 0 ? ::fcntl(fd, F_GETFL) : -1;
    if (result != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::optional<SharePeer> PeerOf(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    SharePeer peer{credentials.pid, credentials.uid, {credentials.gid}};
    // The supplementary groups the peer had when it connected; the kernel says how much
    // room they need when the first guess is short (ERANGE).
    std::vector<gid_t> groups(32);
    for (int tries = 0; tries < 2; ++tries) {
        socklen_t bytes = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &bytes) == 0) {
            groups.resize(bytes / sizeof(gid_t));
            peer.groups.insert(peer.groups.end(), groups.begin(), groups.end());
            return peer;
        }
        if (errno != ERANGE) {
            break;
        }
        groups.resize(bytes / sizeof(gid_t) + 1);
    }
    // Without its groups the peer is judged by its user and main group alone.
    return peer;
}

bool PeerMayHandCommands(const SharePeer& peer, const std::optional<ShareGroup>& group) {
    if (peer.uid == 0 || peer.uid == ::geteuid()) {
        return true;
    }
    if (!group) {
        return false;
    }
    for (const unsigned gid : peer.groups) {
        if (gid == group->gid) {
            return true;
        }
    }
    return false;
}

std::optional<ShareGroup> GroupNamed(const std::string& name) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    for (;;) {
        const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return ShareGroup{static_cast<unsigned>(found->gr_gid), name};
    }
}

bool PeerHoldsLine(const SharePeer& peer, const std::string& device, const std::string& identity,
                   int lookupWithinMs) {
    if (identity.find("://") != std::string::npos) {
        // A network port's holder holds the flock on the address's lock file, whoever it
        // runs as (a service's own user, for root's sends). Without a lock (a lock folder
        // closed to it), only our own user or root may stand for it.
        if (PeerMayHandCommands(peer)) {
            return true;
        }
        for (const std::string& lock : NetworkLockPaths(identity, lookupWithinMs)) {
            if (ProcessHoldsDevice(peer.pid, lock)) {
                return true;
            }
        }
        return false;
    }
    return ProcessHoldsDevice(peer.pid, device) || ProcessHoldsDevice(peer.pid, identity);
}

bool ProcessHoldsDevice(int pid, const std::string& devicePath) {
    struct stat device {};
    if (pid <= 0 || ::stat(devicePath.c_str(), &device) != 0) {
        return false;
    }
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(device.st_dev),
                  minor(device.st_dev), static_cast<unsigned long long>(device.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 4711 00:05:3 0 EOF"; a waiter's line has "->" after the
    // number and holds nothing.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, file;
        fields >> number >> kind >> mode >> access >> owner >> file;
        if (kind == "FLOCK" && access == "WRITE" && owner == std::to_string(pid) &&
            file == wanted) {
            return true;
        }
    }
    return false;
}

bool WriteWithin(int fd, std::string_view bytes, int limitMs) {
    const auto deadline = Deadline::After(std::chrono::milliseconds(limitMs));
    while (!bytes.empty()) {
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno != EAGAIN) {
            return false;
        }
        const int left = deadline.PollMs();
        if (left == 0) {
            return false;
        }
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, left);
        if ((ready < 0 && errno != EINTR) || (entry.revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
    }
    return true;
}

long ReadWithin(int fd, char* buffer, unsigned long size, int limitMs) {
    const Deadline deadline =
        limitMs < 0 ? Deadline::Never() : Deadline::After(std::chrono::milliseconds(limitMs));
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) {
            return got;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return -1;
        }
        const int left = deadline.PollMs();
        if (left == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, left) < 0 && errno != EINTR) {
            return -1;
        }
    }
}

long WriteSome(int fd, std::string_view bytes) {
    for (;;) {
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put >= 0) {
            return put;
        }
        if (errno == EAGAIN) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

long ReadSome(int fd, char* buffer, unsigned long size) {
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

void CloseDescriptor(int fd) {
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace platform
