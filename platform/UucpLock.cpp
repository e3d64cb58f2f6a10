#include "platform/UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

namespace platform {
namespace {

constexpr int kTakeAttempts = 3;  // a stale lock removed, then someone else's race

// The process id a lock file names: ten ASCII digits in the HDB format, or (older
// programs) the id's four raw bytes; nullopt when the file cannot be read or names none.
std::optional<long> LockHolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    char text[64] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return std::nullopt;
    }
    char* end = nullptr;
    const long ascii = std::strtol(text, &end, 10);
    // Beyond a process id's range the number would wrap to 0 or -1 in kill(), which asks
    // about whole process groups, and a garbled file would pass for a live holder.
    if (end != text && ascii > 0 && ascii <= std::numeric_limits<pid_t>::max()) {
        return ascii;
    }
    if (got == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, text, sizeof binary);
        if (binary > 0) {
            return binary;
        }
    }
    return std::nullopt;
}

bool IsAlive(long pid) {
    // EPERM: the process exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Writes our lock text to a fresh file beside the lock, so that the lock appears whole
// or not at all when it is linked into place. The file is made new under a name nobody
// could foresee: the lock folder is open to every user, and a file or link planted at a
// fixed name would otherwise be written through, or keep us from locking at all.
std::optional<std::string> WriteTemporaryLock(const std::string& folder) {
    std::string path = folder + "/LTMP.XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Other programs must read the id, whatever our umask.
    ::fchmod(fd, 0644);
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
    const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::string UucpLockFolder() {
    const char* folder = std::getenv("LCDWALL_LOCK_DIR");
    return folder != nullptr && *folder != '\0' ? folder : "/var/lock";
}

std::string UucpLockName(const std::string& devicePath) {
    constexpr std::string_view kDev = "/dev/";
    std::string name;
    if (devicePath.compare(0, kDev.size(), kDev) == 0) {
        name = devicePath.substr(kDev.size());
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
    } else {
        const std::size_t slash = devicePath.rfind('/');
        name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
    }
    return "LCK.." + name;
}

UucpLock TakeUucpLock(const std::string& devicePath) {
    // Other programs name the lock after the device itself, not after a link to it
    // (/dev/serial/by-id/...).
    std::string device = devicePath;
    if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
        device = real;
        std::free(real);
    }
    const std::string folder = UucpLockFolder();
    const std::string path = folder + "/" + UucpLockName(device);
    UucpLock lock;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const std::optional<long> holder = LockHolder(path);
        // A lock naming this very process is stale too: an earlier process had our id
        // (ids are reused; a container's program often starts with the same one each time).
        if (holder && *holder != static_cast<long>(::getpid()) && IsAlive(*holder)) {
            lock.state = UucpLock::State::Held;
            lock.holder = *holder;
            return lock;
        }
        if (holder || ::access(path.c_str(), F_OK) == 0) {
            // Stale, or no process named at all. If we may not remove it, nobody can
            // be told apart from it: go on without a lock, as when the folder is closed.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                return lock;
            }
        }
        const std::optional<std::string> temporary = WriteTemporaryLock(folder);
        if (!temporary) {
            return lock;  // a lock folder we may not write: the other locks still hold
        }
        const bool linked = ::link(temporary->c_str(), path.c_str()) == 0;
        ::unlink(temporary->c_str());
        if (linked) {
            lock.state = UucpLock::State::Taken;
            lock.path = path;
            return lock;
        }
        if (errno != EEXIST) {
            return lock;
        }
        // Someone else's lock appeared meanwhile: look at it again.
    }
    return lock;
}

void ReleaseUucpLock(const std::string& path) {
    if (path.empty()) {
        return;
    }
    const std::optional<long> holder = LockHolder(path);
    if (holder && *holder == static_cast<long>(::getpid())) {
        ::unlink(path.c_str());
    }
}

}  // namespace platform
