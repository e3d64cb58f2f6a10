#include "platform/PosixSerialApi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/Deadline.h"
#include "platform/UucpLock.h"

namespace platform {
namespace {

// What an errno from opening a device means to the operator.
OpenFailure FailureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTDIR:
        case ELOOP:
            return OpenFailure::NoSuchPort;
        case EACCES:
        case EPERM:
        case EROFS:
            return OpenFailure::PermissionDenied;
        case EBUSY:
        case EWOULDBLOCK:
            return OpenFailure::InUse;
        default:
            return OpenFailure::Other;
    }
}

using Clock = std::chrono::steady_clock;

static_assert(sizeof(termios) <= DriverRecord::kBytes, "the driver record must hold a termios");
static_assert(alignof(termios) <= alignof(DriverRecord), "and be aligned for it");

struct Rate {
    int bitsPerSecond;
    speed_t code;
};

constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};  // for 5 to 8 data bits

// What raw transfer turns off. Parity checking (INPCK, IGNPAR) is left alone: it belongs
// to the parity setting, which stays as the driver has it.
constexpr tcflag_t kRawInputOff =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXOFF | IXANY;
constexpr tcflag_t kRawOutputOff = OPOST;
constexpr tcflag_t kRawLocalOff = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kRawControlOn = CLOCAL | CREAD;

bool IsRaw(const termios& t) {
    return (t.c_iflag & kRawInputOff) == 0 && (t.c_oflag & kRawOutputOff) == 0 &&
           (t.c_lflag & kRawLocalOff) == 0 && (t.c_cflag & kRawControlOn) == kRawControlOn;
}

// How long `bytes` take on the line at its speed: what is worth waiting before looking at
// the output queue again. Polling it in fixed steps would add up to a step to every frame.
Clock::duration TimeOnTheLine(SerialHandle handle, int bytes) {
    constexpr int kBitsPerByte = 10;  // start, eight data, stop
    constexpr auto kShortestLook = std::chrono::microseconds(50);
    termios t{};
    speed_t code = B115200;
    if (::tcgetattr(handle, &t) == 0) {
        code = ::cfgetospeed(&t);
    }
    long bitsPerSecond = 115200;
    for (const Rate& rate : kRates) {
        if (rate.code == code) {
            bitsPerSecond = rate.bitsPerSecond;
        }
    }
    const auto time = std::chrono::microseconds(static_cast<long long>(bytes) * kBitsPerByte *
                                                1000000 / bitsPerSecond);
    return std::max<Clock::duration>(time, kShortestLook);
}

// A short pause of our own, never past `deadline`. Not platform::Sleep: that one is for
// the pauses after frames, and tests record those.
void PauseBriefly(Clock::duration step, Deadline deadline) {
    const Clock::time_point until = std::min(Clock::now() + step, deadline.At());
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    const timespec end{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}

}  // namespace

PosixSerialApi& PosixSerialApi::Instance() {
    static PosixSerialApi instance;
    return instance;
}

OpenResult PosixSerialApi::OpenDevice(const std::string& devicePath) {
    OpenResult result;
    // O_NONBLOCK: the open must not wait for carrier, and every later wait is a poll with
    // a limit. O_NOCTTY: the port must never become our controlling terminal, or a hang-up
    // on it would send us SIGHUP.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = {FailureOf(errno), errno};
        return result;
    }
    // Another program's exclusive mode (TIOCEXCL) keeps everyone but root from opening the
    // device; so a device in exclusive mode counts as held by whoever set it, even when
    // the open went through. Ours never set it: the mode belongs to the terminal, not to
    // the file that set it, so when a holder is killed while anything else keeps the
    // terminal open (a pseudo-terminal's other side always does) it stays on, and every
    // later open fails until that other program lets go, with no way to prove the holder
    // gone or to clear the mode without a descriptor. Our guards are the flock, which the
    // kernel drops with the holder's last descriptor, and the UUCP lock, whose process's
    // end anyone can see.
    int exclusive = 0;
    const bool heldExclusively = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    UucpLock uucp;
    if (!::isatty(fd)) {
        result.error = {OpenFailure::NotASerialPort, ENOTTY};
    } else if (heldExclusively) {
        result.error = {OpenFailure::InUse, EBUSY};
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.error = {OpenFailure::InUse, errno};
    } else if (uucp = TakeUucpLock(devicePath); uucp.state == UucpLock::State::Held) {
        result.error = {OpenFailure::InUse, EBUSY};
    } else {
        // Output left suspended (tcflow TCOOFF) by an earlier holder would swallow every
        // frame byte by byte at the full wait each; a port we open is ours to run.
        ::tcflow(fd, TCOON);
        result.handle = fd;
        if (uucp.state == UucpLock::State::Taken) {
            const std::lock_guard guard(lockFilesMutex_);
            lockFiles_[fd] = uucp.path;
        }
        return result;
    }
    if (uucp.state == UucpLock::State::Taken) {
        ReleaseUucpLock(uucp.path);
    }
    ::close(fd);  // also drops the flock if we got it
    return result;
}

DriverRecord ToDriverRecord(const termios& t) {
    DriverRecord record;
    std::memcpy(record.bytes.data(), &t, sizeof t);
    return record;
}

termios ToTermios(const DriverRecord& record) {
    termios t{};
    std::memcpy(&t, record.bytes.data(), sizeof t);
    return t;
}

LineSettings LineSettingsOf(int baudRate, int byteSize, bool raw, const termios& driver) {
    LineSettings settings;
    settings.baudRate = baudRate;
    settings.byteSize = byteSize;
    settings.raw = raw;
    settings.driver = ToDriverRecord(driver);
    return settings;
}

bool PosixSerialApi::GetLineSettings(SerialHandle handle, LineSettings& settings) {
    termios t{};
    if (::tcgetattr(handle, &t) != 0) {
        return false;
    }
    settings.driver = ToDriverRecord(t);
    settings.baudRate = 0;
    for (const Rate& rate : kRates) {
        if (rate.code == ::cfgetospeed(&t)) {
            settings.baudRate = rate.bitsPerSecond;
        }
    }
    settings.byteSize = 0;
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        if ((t.c_cflag & CSIZE) == kSizes[i]) {
            settings.byteSize = static_cast<int>(5 + i);
        }
    }
    settings.raw = IsRaw(t);
    return true;
}

std::optional<termios> ToTermios(const LineSettings& settings) {
    const Rate* rate = nullptr;
    for (const Rate& candidate : kRates) {
        if (candidate.bitsPerSecond == settings.baudRate) {
            rate = &candidate;
        }
    }
    if (rate == nullptr || settings.byteSize < 5 || settings.byteSize > 8) {
        return std::nullopt;
    }
    termios t = ToTermios(settings.driver);
    if (::cfsetospeed(&t, rate->code) != 0 || ::cfsetispeed(&t, rate->code) != 0) {
        return std::nullopt;
    }
    t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[settings.byteSize - 5];
    if (settings.framing == Framing::NoParityOneStop) {
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB);
    }
    if (settings.raw) {
        t.c_iflag &= ~kRawInputOff;
        t.c_oflag &= ~kRawOutputOff;
        t.c_lflag &= ~kRawLocalOff;
        t.c_cflag |= kRawControlOn;
        // A read returns at once with whatever has arrived.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
    }
    return t;
}

bool PosixSerialApi::SetLineSettings(SerialHandle handle, const LineSettings& settings) {
    const std::optional<termios> wanted = ToTermios(settings);
    if (!wanted || ::tcsetattr(handle, TCSANOW, &*wanted) != 0) {
        return false;
    }
    // tcsetattr succeeds when the driver took any part of the record, so look at what it
    // kept. Flow control is not compared, nor parity and stop bits left as found.
    termios got{};
    const tcflag_t framing = PARENB | CSTOPB;
    return ::tcgetattr(handle, &got) == 0 && ::cfgetospeed(&got) == ::cfgetospeed(&*wanted) &&
           (got.c_cflag & CSIZE) == (wanted->c_cflag & CSIZE) && (!settings.raw || IsRaw(got)) &&
           (settings.framing == Framing::AsFound ||
            (got.c_cflag & framing) == (wanted->c_cflag & framing));
}

void PosixSerialApi::Purge(SerialHandle handle, PurgeQueues queues) {
    ::tcflush(handle, TCIFLUSH);
    if (queues == PurgeQueues::Input) {
        return;
    }
    // Only what the driver still holds unsent. A pseudo-terminal holds nothing (its written
    // bytes are already in the reader's queue, the virtual wall's): its output flush would
    // take back bytes that were delivered.
    int unsent = 0;
    if (::ioctl(handle, TIOCOUTQ, &unsent) != 0 || unsent > 0) {
        ::tcflush(handle, TCOFLUSH);
    }
}

WriteResult PosixSerialApi::WriteByte(SerialHandle handle, unsigned char byte, int waitMs) {
    const auto deadline = Deadline::After(std::chrono::milliseconds(waitMs));
    for (;;) {
        // A tty write never raises SIGPIPE; a hung-up device answers EIO at once.
        const ssize_t written = ::write(handle, &byte, 1);
        if (written == 1) {
            return {WriteOutcome::Written};
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return {WriteOutcome::Failed, errno};
        }
        if (deadline.Passed()) {
            return {WriteOutcome::TimedOut};
        }
        const short revents = PollUntil(handle, POLLOUT, deadline);
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (revents & POLLOUT) == 0) {
            return {WriteOutcome::Failed, EIO};
        }
        // Room, a spurious wake-up or the end of the wait: the next write tells which.
    }
}

WriteResult PosixSerialApi::Drain(SerialHandle handle, int limitMs) {
    // Not tcdrain(): it has no limit, and a line held by hardware flow control would
    // keep it waiting for ever. A device that goes meanwhile is left to HasGone and the
    // next write, as it always was: the bytes it took are taken.
    const auto deadline = Deadline::After(std::chrono::milliseconds(limitMs));
    for (;;) {
        int queued = 0;
        if (::ioctl(handle, TIOCOUTQ, &queued) != 0 || queued <= 0) {
            break;  // empty, or gone: either way nothing left to wait for
        }
        if (deadline.Passed()) {
            return {WriteOutcome::TimedOut};
        }
        PauseBriefly(TimeOnTheLine(handle, queued), deadline);
    }
    // UARTs that report their transmitter also finish the byte in the shift register.
    for (;;) {
        unsigned int lineStatus = 0;
        if (::ioctl(handle, TIOCSERGETLSR, &lineStatus) != 0 || (lineStatus & TIOCSER_TEMT) != 0) {
            return {WriteOutcome::Written};
        }
        if (deadline.Passed()) {
            return {WriteOutcome::TimedOut};
        }
        PauseBriefly(TimeOnTheLine(handle, 1), deadline);
    }
}

bool PosixSerialApi::HasGone(SerialHandle handle) {
    // A hung-up tty (its USB adapter unplugged, its pty master closed) reports POLLHUP for
    // as long as it stays open; an unplugged device may report POLLERR instead.
    pollfd entry{handle, POLLOUT, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void PosixSerialApi::ClosePort(SerialHandle handle) {
    // Taken out before the close: once closed, the number may be handed to another
    // thread's open at once.
    std::optional<std::string> lockFile;
    {
        const std::lock_guard guard(lockFilesMutex_);
        if (const auto lock = lockFiles_.find(handle); lock != lockFiles_.end()) {
            lockFile = std::move(lock->second);
            lockFiles_.erase(lock);
        }
    }
    ::close(handle);  // drops the flock
    if (lockFile) {
        ReleaseUucpLock(*lockFile);
    }
}

int PosixSerialApi::BytesWaiting(SerialHandle handle) {
    int waiting = 0;
    return ::ioctl(handle, FIONREAD, &waiting) == 0 ? waiting : -1;
}

bool PosixSerialApi::WaitForInput(SerialHandle handle, int limitMs) {
    const auto deadline = Deadline::After(std::chrono::milliseconds(limitMs));
    return (PollUntil(handle, POLLIN, deadline) & POLLIN) != 0;
}

ReadResult PosixSerialApi::Read(SerialHandle handle, void* buffer, int count) {
    for (;;) {
        const ssize_t got = ::read(handle, buffer, static_cast<std::size_t>(count));
        if (got >= 0) {
            return {ReadStatus::Done, static_cast<int>(got)};
        }
        if (errno == EINTR) {
            continue;
        }
        return {
            errno == EAGAIN || errno == EWOULDBLOCK ? ReadStatus::WouldBlock : ReadStatus::Failed,
            0};
    }
}

}  // namespace platform
