#include "platform/UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

namespace platform {
namespace {

constexpr int kTakeAttempts = 3;  // a stale lock removed, then someone else's race
// Unix98 pseudo-terminals' terminal sides (Documentation/admin-guide/devices.txt).
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

// What holds the lock file's name: nothing, a lock file (a regular file) or anything else
// (a link, a folder: never a lock, but in the way of one).
struct Occupant {
    enum class Kind { None, Lock, Other };
    Kind kind = Kind::None;
    ino_t inode = 0;
    std::optional<long> holder;  // the process id the lock names, if any
    bool fresh = false;          // written within kFreshLockGraceMs
    bool unreadable = false;     // a lock we may not open: whose it is, nobody can tell us
};

// The process id in a lock file's text: ten ASCII digits in the HDB format, or (older
// programs) the id's four raw bytes; nullopt when it names none.
std::optional<long> HolderIn(const char* text, ssize_t got) {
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

bool WrittenWithinGrace(const struct stat& info) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long ageMs = (now.tv_sec - info.st_mtim.tv_sec) * 1000LL +
                            (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
    // A time ahead of ours (a clock set back) is no proof of age either.
    return ageMs < kFreshLockGraceMs;
}

Occupant OccupantOf(const std::string& path) {
    Occupant occupant;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        return occupant;
    }
    occupant.inode = named.st_ino;
    occupant.kind = S_ISREG(named.st_mode) ? Occupant::Kind::Lock : Occupant::Kind::Other;
    if (occupant.kind == Occupant::Kind::Other) {
        return occupant;
    }
    occupant.fresh = WrittenWithinGrace(named);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Gone meanwhile: judged again on the next round. Anything else (another user's
        // lock closed to us) hides its holder.
        occupant.unreadable = errno != ENOENT;
        return occupant;
    }
    struct stat opened {};
    char text[64] = {};
    // The file read must be the one looked at; one put in its place meanwhile is judged
    // on the next round.
    if (::fstat(fd, &opened) == 0 && opened.st_ino == named.st_ino) {
        occupant.holder = HolderIn(text, ::read(fd, text, sizeof text - 1));
        occupant.fresh = WrittenWithinGrace(opened);
    }
    ::close(fd);
    return occupant;
}

std::function<void(const std::string&)>& StaleLockHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

enum class Removal { Removed, Replaced, NotPermitted };

// Removes the lock file at `path` only if it is still the one judged stale (`inode`). An
// unlink by name would take whatever is there by then: a live holder's lock made in the
// moment between our look and our unlink. So the name is first moved aside, in one step,
// and what was moved is looked at: ours to delete if it is the stale one, put back if not.
Removal RemoveIfStill(const std::string& folder, const std::string& path, ino_t inode) {
    if (StaleLockHook()) {
        StaleLockHook()(path);
    }
    std::string aside = folder + "/LDEL.XXXXXX";
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) {
        return Removal::NotPermitted;
    }
    ::close(fd);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        const int why = errno;
        ::unlink(aside.c_str());
        return why == ENOENT ? Removal::Replaced : Removal::NotPermitted;
    }
    struct stat moved {};
    if (::lstat(aside.c_str(), &moved) == 0 && moved.st_ino != inode) {
        // Someone's new lock: back where it was, unless yet another has taken the name,
        // which then guards the device in its place.
        if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
            return Removal::Replaced;
        }
    }
    ::unlink(aside.c_str());
    return moved.st_ino != inode ? Removal::Replaced : Removal::Removed;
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

// The device's own path, the one other programs name the lock after: every link followed
// (/dev/serial/by-id/...), and a device node kept elsewhere (a ports folder's entry) taken
// back to the node of the same number in /dev.
std::string DeviceOwnPath(const std::string& devicePath) {
    std::string device = devicePath;
    if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
        device = real;
        std::free(real);
    }
    struct stat node {};
    if (device.starts_with("/dev/") || ::stat(device.c_str(), &node) != 0 ||
        !S_ISCHR(node.st_mode)) {
        return device;
    }
    const unsigned devMajor = major(node.st_rdev);
    const unsigned devMinor = minor(node.st_rdev);
    std::string name;
    // The kernel names each device it made (DEVNAME in its uevent); pseudo-terminals have
    // no such entry, and take their number from the minor.
    std::ifstream uevent("/sys/dev/char/" + std::to_string(devMajor) + ":" +
                         std::to_string(devMinor) + "/uevent");
    for (std::string line; std::getline(uevent, line);) {
        if (line.starts_with("DEVNAME=")) {
            name = line.substr(std::strlen("DEVNAME="));
        }
    }
    if (name.empty() && devMajor >= kFirstPtyMajor && devMajor <= kLastPtyMajor) {
        name = "pts/" + std::to_string((devMajor - kFirstPtyMajor) * 256 + devMinor);
    }
    struct stat own {};
    const std::string candidate = "/dev/" + name;
    if (!name.empty() && ::stat(candidate.c_str(), &own) == 0 && S_ISCHR(own.st_mode) &&
        own.st_rdev == node.st_rdev) {
        return candidate;
    }
    return device;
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
    const std::string folder = UucpLockFolder();
    const std::string path = folder + "/" + UucpLockName(DeviceOwnPath(devicePath));
    UucpLock lock;
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        const Occupant occupant = OccupantOf(path);
        const long self = static_cast<long>(::getpid());
        // A lock naming this very process is stale too: an earlier process had our id
        // (ids are reused; a container's program often starts with the same one each time).
        if (occupant.holder && *occupant.holder != self && IsAlive(*occupant.holder)) {
            lock.state = UucpLock::State::Held;
            lock.holder = *occupant.holder;
            return lock;
        }
        if (occupant.kind == Occupant::Kind::Lock && !occupant.holder &&
            (occupant.fresh || occupant.unreadable)) {
            // Its maker has yet to write its id, or it will not show it to us: a lock we
            // cannot judge stale is held, never absent.
            lock.state = UucpLock::State::Held;
            return lock;
        }
        if (occupant.kind != Occupant::Kind::None) {
            switch (RemoveIfStill(folder, path, occupant.inode)) {
                case Removal::Removed:
                    break;
                case Removal::Replaced:
                    continue;  // look at the new one
                case Removal::NotPermitted:
                    // A stale lock we may not remove is told apart from a holder by nobody:
                    // go on without a lock, as when the folder is closed. Anything else at
                    // the lock's name (a planted link) would leave the device unguarded.
                    if (occupant.kind == Occupant::Kind::Lock) {
                        return lock;
                    }
                    lock.state = UucpLock::State::Held;
                    return lock;
            }
        }
        const std::optional<std::string> temporary = WriteTemporaryLock(folder);
        if (!temporary) {
            return lock;  // a lock folder we may not write: the other locks still hold
        }
        const bool linked = ::link(temporary->c_str(), path.c_str()) == 0;
        const int linkError = errno;
        ::unlink(temporary->c_str());
        if (linked) {
            lock.state = UucpLock::State::Taken;
            lock.path = path;
            return lock;
        }
        if (linkError != EEXIST) {
            return lock;
        }
        // Someone else's lock appeared meanwhile: look at it again.
    }
    // The name kept changing hands: someone is taking it.
    lock.state = UucpLock::State::Held;
    return lock;
}

void SetStaleLockHook(std::function<void(const std::string& path)> hook) {
    StaleLockHook() = std::move(hook);
}

void ReleaseUucpLock(const std::string& path) {
    if (path.empty()) {
        return;
    }
    const Occupant occupant = OccupantOf(path);
    if (occupant.holder && *occupant.holder == static_cast<long>(::getpid())) {
        ::unlink(path.c_str());
    }
}

}  // namespace platform
