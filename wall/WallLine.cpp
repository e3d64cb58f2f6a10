#include "wall/WallLine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "device_link/OpenFailureText.h"
#include "device_link/Serialport.h"

using device_link::kControllerBaudRate;
using device_link::OpenFailureWhy;
using device_link::TSerialPort;

namespace {

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Where ptsname() names every pseudo-terminal's terminal side.
constexpr std::string_view kPseudoTerminalFolder = "/dev/pts/";

std::string ReadLink(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// A name beside `path` that nobody else uses: the process id and a count.
std::string NameBeside(const std::string& path, std::string_view what) {
    static unsigned count = 0;
    return path + "." + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++count);
}

// Makes `linkPath` a link to `target`, or fails with `error` and leaves the folder as it
// was. Two walls may start on the same name at once: each change is a single rename that
// either happens whole or not at all, so the link that stays is the one of the wall that
// goes on listening. A stale link (`stale`, its inode) is moved aside first, and only
// deleted once it proves to be the one judged stale.
bool PlaceLink(const std::string& target, const std::string& linkPath, std::optional<ino_t> stale,
               std::string& error) {
    std::string made;
    for (int attempt = 0; attempt < 3 && made.empty(); ++attempt) {
        const std::string candidate = NameBeside(linkPath, "new");
        if (::symlink(target.c_str(), candidate.c_str()) == 0) {
            made = candidate;
        } else if (errno != EEXIST) {
            error = ErrnoText("cannot create the link " + linkPath);
            return false;
        }
    }
    if (made.empty()) {
        error = "cannot create the link " + linkPath + ": no free name beside it";
        return false;
    }
    const std::string takenMeanwhile =
        linkPath + " was taken by another program meanwhile; not replacing it";
    if (stale) {
        const std::string aside = NameBeside(linkPath, "old");
        if (::rename(linkPath.c_str(), aside.c_str()) != 0) {
            error = errno == ENOENT ? takenMeanwhile
                                    : ErrnoText("cannot remove the stale link " + linkPath);
            ::unlink(made.c_str());
            return false;
        }
        struct stat moved {};
        if (::lstat(aside.c_str(), &moved) != 0 || moved.st_ino != *stale) {
            // Another's link, made since we looked: it goes back.
            ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_NOREPLACE);
            ::unlink(made.c_str());
            error = takenMeanwhile;
            return false;
        }
        ::unlink(aside.c_str());
    }
    if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, linkPath.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno == EEXIST ? takenMeanwhile : ErrnoText("cannot create the link " + linkPath);
        ::unlink(made.c_str());
        return false;
    }
    return true;
}

}  // namespace

WallLine::~WallLine() {
    RemoveLink();
    if (terminalHold_ >= 0) {
        ::close(terminalHold_);
    }
    // A device's descriptor belongs to its port, which closes it.
    if (fd_ >= 0 && !port_) {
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
    // The inode of a stale link to take over, if there is one.
    std::optional<ino_t> stale;
    struct stat existing {};
    if (::lstat(linkPath.c_str(), &existing) == 0) {
        struct stat target {};
        if (!S_ISLNK(existing.st_mode)) {
            error = linkPath + " exists and is not a link; not replacing it";
            return nullptr;
        }
        const std::string pointsAt = ReadLink(linkPath);
        if (::stat(linkPath.c_str(), &target) == 0) {
            error = linkPath + " already links to " + pointsAt + "; not replacing it";
            return nullptr;
        }
        // Only a wall's own kind of dangling link is taken over: one into the
        // pseudo-terminal folder, whose terminal has gone (the wall that made it was
        // killed). Any other is someone's port map entry, a device that is merely
        // unplugged, say, or a target we may not look at.
        if (errno != ENOENT || !pointsAt.starts_with(kPseudoTerminalFolder)) {
            error = linkPath + " links to " + pointsAt +
                    ", which is not a pseudo-terminal a wall left; not replacing it";
            return nullptr;
        }
        stale = existing.st_ino;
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
    if (!PlaceLink(name, linkPath, stale, error)) {
        return nullptr;
    }
    line->link_ = linkPath;
    line->name_ = linkPath;
    return line;
}

std::function<long(void*, std::size_t)> WallLine::Reader() const {
    if (!port_) {
        return {};
    }
    TSerialPort* port = port_.get();
    return [port](void* buffer, std::size_t count) -> long {
        const platform::ReadResult got =
            port->ReadAvailable(buffer, static_cast<int>(std::min<std::size_t>(count, 1 << 16)));
        switch (got.status) {
            case platform::ReadStatus::Done:
                return got.count;  // 0 is silence on a terminal; the session asks if it hung up
            case platform::ReadStatus::WouldBlock:
                errno = EAGAIN;
                return -1;
            case platform::ReadStatus::Failed:
                break;
        }
        // The gateway closed the connection, or the device failed: the line's end. Said as
        // an error, since an empty read is only silence on a terminal.
        errno = ECONNRESET;
        return -1;
    };
}

std::unique_ptr<WallLine> WallLine::OpenDevice(const std::string& device, std::string& error) {
    std::unique_ptr<WallLine> line(new WallLine);
    line->device_ = true;
    line->terminal_ = device;
    line->name_ = device;
    // Opened as the panel opens its port, and held against every other opener the same way;
    // a gateway's address (tcp://, rfc2217://) is connected to as the panel does. No parity
    // and one stop bit, as the panel's side has them by default, whatever an earlier program
    // left on a local device; a gateway sets its own line. Every port's descriptor is
    // non-blocking, so the session's reads never stall.
    line->port_ = std::make_unique<TSerialPort>();
    line->port_->UseFraming(platform::Framing::NoParityOneStop);
    if (!line->port_->OpenDevice(device, kControllerBaudRate)) {
        error = "cannot open " + device + ": " + OpenFailureWhy(line->port_->LastOpen());
        return nullptr;
    }
    line->fd_ = line->port_->Handle();
    return line;
}
