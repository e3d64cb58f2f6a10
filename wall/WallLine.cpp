#include "wall/WallLine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device_link/CommandTable.h"
#include "platform/PosixSerialApi.h"

namespace {

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

std::string ReadLink(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

}  // namespace

WallLine::~WallLine() {
    RemoveLink();
    if (terminalHold_ >= 0) {
        ::close(terminalHold_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void WallLine::RemoveLink() {
    // Only our own link: someone may have put another in its place meanwhile.
    if (!link_.empty() && ReadLink(link_) == terminal_) {
        ::unlink(link_.c_str());
    }
    link_.clear();
}

std::unique_ptr<WallLine> WallLine::CreateLink(const std::string& linkPath, std::string& error) {
    struct stat existing {};
    if (::lstat(linkPath.c_str(), &existing) == 0) {
        struct stat target {};
        if (!S_ISLNK(existing.st_mode)) {
            error = linkPath + " exists and is not a link; not replacing it";
            return nullptr;
        }
        if (::stat(linkPath.c_str(), &target) == 0) {
            error = linkPath + " already links to " + ReadLink(linkPath) + "; not replacing it";
            return nullptr;
        }
        // A dangling link: a wall that was killed could not remove its own.
        if (::unlink(linkPath.c_str()) != 0) {
            error = ErrnoText("cannot remove the stale link " + linkPath);
            return nullptr;
        }
    }

    std::unique_ptr<WallLine> line(new WallLine);
    line->fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line->fd_ < 0 || ::grantpt(line->fd_) != 0 || ::unlockpt(line->fd_) != 0 ||
        !SetNonBlocking(line->fd_)) {
        error = ErrnoText("cannot create a pseudo-terminal");
        return nullptr;
    }
    char name[256];
    if (::ptsname_r(line->fd_, name, sizeof name) != 0) {
        error = ErrnoText("cannot name the pseudo-terminal");
        return nullptr;
    }
    line->terminal_ = name;
    line->terminalHold_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line->terminalHold_ < 0) {
        error = ErrnoText("cannot open " + line->terminal_);
        return nullptr;
    }
    // Raw from the start, so that bytes a script writes without setting the line up (0x0A
    // among them) reach us as written; the panel sets the same again when it connects.
    termios settings{};
    if (::tcgetattr(line->terminalHold_, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B115200);
        ::tcsetattr(line->terminalHold_, TCSANOW, &settings);
    }
    if (::symlink(name, linkPath.c_str()) != 0) {
        error = ErrnoText("cannot create the link " + linkPath);
        return nullptr;
    }
    line->link_ = linkPath;
    line->name_ = linkPath;
    return line;
}

std::unique_ptr<WallLine> WallLine::OpenDevice(const std::string& device, std::string& error) {
    std::unique_ptr<WallLine> line(new WallLine);
    line->device_ = true;
    line->terminal_ = device;
    line->name_ = device;
    // As the panel opens its port: without waiting for carrier, never as our controlling
    // terminal, and held against every other opener.
    line->fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->fd_ < 0) {
        error = ErrnoText("cannot open " + device);
        return nullptr;
    }
    int exclusive = 0;
    if (!::isatty(line->fd_)) {
        error = device + " is not a serial line";
        return nullptr;
    }
    if ((::ioctl(line->fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) ||
        ::flock(line->fd_, LOCK_EX | LOCK_NB) != 0) {
        error = device + " is in use by another program";
        return nullptr;
    }
    if (::ioctl(line->fd_, TIOCEXCL) != 0) {
        error = ErrnoText("cannot hold " + device + " exclusively");
        return nullptr;
    }
    platform::PosixSerialApi& api = platform::PosixSerialApi::Instance();
    platform::LineSettings settings;
    if (!api.GetLineSettings(line->fd_, settings)) {
        error = ErrnoText("cannot read the line settings of " + device);
        return nullptr;
    }
    settings.baudRate = kLineBaudRate;
    settings.byteSize = kLineByteSize;
    settings.raw = true;
    // No parity and one stop bit, whatever the driver had; and receive, which raw leaves be.
    settings.driver.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB);
    settings.driver.c_cflag |= CREAD | CLOCAL;
    if (!api.SetLineSettings(line->fd_, settings)) {
        error = device + " does not take 115200 baud, 8 data bits, raw";
        return nullptr;
    }
    api.Purge(line->fd_, platform::PurgeQueues::Both);
    return line;
}
