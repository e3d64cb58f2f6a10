// TSerialPort on the real POSIX seam, against pseudo-terminals: a pty slave is a serial
// line as far as the tty layer goes, and its master plays the wall controller.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_link/Serialport.h"
#include "platform/PosixSerialApi.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

using device_link::kControllerBaudRate;
using device_link::TSerialPort;

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using testing_support::PortsDir;
using testing_support::PseudoTerminal;

// A file descriptor another program would hold on the device.
class ForeignFd {
  public:
    explicit ForeignFd(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~ForeignFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ForeignFd(const ForeignFd&) = delete;
    ForeignFd& operator=(const ForeignFd&) = delete;

    int fd() const { return fd_; }
    bool Lock() const { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    bool Exclusive() const {
        int exclusive = 0;
        return ::ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    }

  private:
    int fd_;
};

// Whether the kernel answers TIOCGEXCL, by which a program sees that another holds a
// terminal in exclusive mode. qemu-user 7.2, which runs a cross build's tests, answers it
// with ENOSYS without asking the kernel, so there no program can see that mode.
bool ExclusiveModeIsSeen(int fd) {
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 || errno != ENOSYS;
}

int SendBytes(TSerialPort& port, const Bytes& bytes) {
    return port.SendData(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
}

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A pty linked into a ports folder as com1, the way an operator would name a real port.
struct Line {
    Line() { ports.Link("com1", pty.SlavePath()); }
    PseudoTerminal pty;
    PortsDir ports;
};

TEST(SerialPortPtyTest, BytesArriveExactlyAsSent) {
    Line line;
    // Start from a line that mangles everything it can, so that only a raw line passes.
    termios cooked = line.pty.SlaveTermios();
    cooked.c_oflag |= OPOST | ONLCR | OCRNL | OLCUC | TAB3;
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    line.pty.SetSlaveTermios(cooked);

    TSerialPort port;
    ASSERT_TRUE(port.Open(1, 115200));

    Bytes everyValue(256);
    for (int i = 0; i < 256; ++i) {
        everyValue[i] = static_cast<unsigned char>(i);
    }
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"caption on frame", {0xFF, 0x08, 0x3B, 0x01, 0x00, 0x78, 0x79, 0xFF}},
        {"line feed", {0x0A}},
        {"carriage return", {0x0D}},
        {"carriage return, line feed", {0x0D, 0x0A}},
        {"XON, XOFF", {0x11, 0x13}},
        {"interrupt, quit, suspend, end of file", {0x03, 0x1C, 0x1A, 0x04}},
        {"erase, kill, word erase, literal next, reprint", {0x7F, 0x15, 0x17, 0x16, 0x12}},
        {"tab, backspace, lower-case letters", {0x09, 0x08, 'a', 'z'}},
        {"0xFF and NUL", {0xFF, 0x00, 0xFF, 0xFF}},
        {"caption chunk with a line feed",
         {0xFF, 0x0E, 0x3E, 0x01, 0x0A, 0x00, 0x0D, 0x00, 0x11, 0x00, 0x13, 0x00, 0x7F, 0xFF}},
        {"every byte value", everyValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SendBytes(port, c.bytes), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(line.pty.ReadExactly(c.bytes.size()), c.bytes);
    }
    EXPECT_EQ(line.pty.ReadAvailable(200), Bytes{}) << "bytes beyond those sent";
}

// A pseudo-terminal hands written bytes straight to its reader's queue: once written they are
// the reader's (the virtual wall's), even when it reads them only after the port was closed.
// Closing empties what was never sent, not what the other side has yet to read.
TEST(SerialPortPtyTest, BytesWrittenReachAReaderThatReadsOnlyAfterTheClose) {
    Line line;
    const Bytes frame = {0xFF, 0x08, 0x3B, 0x01, 0x00, 0x78, 0x79, 0xFF};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TSerialPort port;
        ASSERT_TRUE(port.Open(1, 115200));
        EXPECT_EQ(SendBytes(port, frame), static_cast<int>(frame.size()));
        EXPECT_TRUE(port.Close());
        ASSERT_EQ(line.pty.ReadExactly(frame.size(), 1000), frame);
    }
}

TEST(SerialPortPtyTest, OpenSetsTheLineTo115200EightBitsRaw) {
    // A pty keeps stop bits and odd parity as set but forces CS8 and no parity on its
    // own, so those two are the driver settings it can show surviving.
    const struct {
        const char* what;
        tcflag_t driverBits;
    } cases[] = {{"two stop bits, odd parity", CSTOPB | PARODD}, {"one stop bit", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        termios before = line.pty.SlaveTermios();
        before.c_cflag = (before.c_cflag & ~(CSTOPB | PARODD | CLOCAL)) | c.driverBits;
        before.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP | BRKINT;
        before.c_oflag |= OPOST | ONLCR;
        before.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
        ::cfsetspeed(&before, B9600);
        line.pty.SetSlaveTermios(before);

        TSerialPort port;
        ASSERT_TRUE(port.Open(1, 115200));
        const termios after = line.pty.SlaveTermios();

        EXPECT_EQ(::cfgetospeed(&after), B115200);
        EXPECT_EQ(::cfgetispeed(&after), B115200);
        EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(after.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(after.c_cflag & (CSTOPB | PARODD), c.driverBits);
        EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT |
                                   PARMRK | IGNBRK),
                  0u);
        EXPECT_EQ(after.c_oflag & OPOST, 0u);
        EXPECT_EQ(after.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    }
}

TEST(SerialPortLineSettingsTest, RawLineKeepsParityStopBitsAndHardwareFlowControl) {
    termios driver{};
    driver.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL | CREAD;
    driver.c_iflag = INPCK | IGNPAR | ICRNL | IXON | PARMRK;
    driver.c_oflag = OPOST | ONLCR;
    driver.c_lflag = ICANON | ECHO | ISIG;
    ::cfsetspeed(&driver, B9600);

    const std::optional<termios> raw =
        platform::ToTermios(platform::LineSettingsOf(115200, 8, true, driver));
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(::cfgetospeed(&*raw), B115200);
    EXPECT_EQ(raw->c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    const tcflag_t kept = PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    EXPECT_EQ(raw->c_cflag & kept, kept);
    EXPECT_EQ(raw->c_iflag & (INPCK | IGNPAR), static_cast<tcflag_t>(INPCK | IGNPAR));
    EXPECT_EQ(raw->c_iflag & (ICRNL | IXON | PARMRK), 0u);
    EXPECT_EQ(raw->c_oflag & OPOST, 0u);
    EXPECT_EQ(raw->c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw->c_cflag & CLOCAL, static_cast<tcflag_t>(CLOCAL));

    const std::optional<termios> cooked =
        platform::ToTermios(platform::LineSettingsOf(115200, 8, false, driver));
    ASSERT_TRUE(cooked.has_value());
    EXPECT_EQ(cooked->c_lflag, driver.c_lflag);
    EXPECT_EQ(cooked->c_oflag, driver.c_oflag);
}

TEST(SerialPortLineSettingsTest, SettingsTermiosCannotExpressAreRefused) {
    const struct {
        int baud;
        int byteSize;
    } cases[] = {{12345, 8}, {0, 8}, {-115200, 8}, {115200, 9}, {115200, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.byteSize) + " bits");
        EXPECT_FALSE(
            platform::ToTermios(platform::LineSettingsOf(c.baud, c.byteSize, true, termios{}))
                .has_value());
    }
}

TEST(SerialPortPtyTest, HeldPortDoesNotOpen) {
    enum class Holder { OurPort, OurPortUnderAnotherNumber, ForeignLock, ForeignExclusive };
    const struct {
        const char* what;
        Holder holder;
        int portTried;
    } cases[] = {
        {"this program, same number", Holder::OurPort, 1},
        {"this program, the same device as com2", Holder::OurPortUnderAnotherNumber, 2},
        {"another program's lock", Holder::ForeignLock, 1},
        {"another program's exclusive mode", Holder::ForeignExclusive, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        line.ports.Link("com2", line.pty.SlavePath());
        auto holder = std::make_unique<TSerialPort>();
        std::unique_ptr<ForeignFd> foreign;
        if (c.holder == Holder::OurPort || c.holder == Holder::OurPortUnderAnotherNumber) {
            ASSERT_TRUE(holder->Open(1, 115200));
        } else {
            foreign = std::make_unique<ForeignFd>(line.pty.SlavePath());
            ASSERT_GE(foreign->fd(), 0);
            if (c.holder == Holder::ForeignLock) {
                ASSERT_TRUE(foreign->Lock());
            } else {
                ASSERT_EQ(::ioctl(foreign->fd(), TIOCEXCL), 0);
                if (!ExclusiveModeIsSeen(foreign->fd())) {
                    std::printf(
                        "not checked under this emulator: %s (it answers TIOCGEXCL with "
                        "ENOSYS)\n",
                        c.what);
                    continue;
                }
            }
        }

        TSerialPort second;
        EXPECT_FALSE(second.Open(c.portTried, 115200));
        EXPECT_FALSE(second.IsOpened());
        EXPECT_EQ(second.LastOpenFailure(), platform::OpenFailure::InUse);
        EXPECT_EQ(second.LastOpenDevice(), line.pty.SlavePath());
        EXPECT_TRUE(second.Close());

        // The refused open took nothing from the holder.
        if (c.holder == Holder::ForeignLock) {
            ForeignFd third(line.pty.SlavePath());
            EXPECT_FALSE(third.Lock());
        } else if (c.holder == Holder::ForeignExclusive) {
            EXPECT_TRUE(foreign->Exclusive());
        } else {
            const Bytes frame = {0xFF, 0x0A, 0x00};
            EXPECT_EQ(SendBytes(*holder, frame), 3);
            EXPECT_EQ(line.pty.ReadExactly(frame.size()), frame);
        }

        // Once the holder lets go, the same open succeeds.
        holder.reset();
        if (foreign) {
            ::ioctl(foreign->fd(), TIOCNXCL);
        }
        foreign.reset();
        EXPECT_TRUE(second.Open(c.portTried, 115200));
    }
}

TEST(SerialPortPtyTest, ClosedPortIsFreeForAnotherProgramAtOnce) {
    Line line;
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, 115200));
    ASSERT_TRUE(port.Close());

    {
        ForeignFd other(line.pty.SlavePath());
        ASSERT_GE(other.fd(), 0) << std::strerror(errno);
        EXPECT_FALSE(other.Exclusive());
        EXPECT_TRUE(other.Lock());
    }

    // And to us again.
    ASSERT_TRUE(port.Open(1, 115200));
    const Bytes frame = {0xFF, 0x08, 0x0A};
    EXPECT_EQ(SendBytes(port, frame), 3);
    EXPECT_EQ(line.pty.ReadExactly(frame.size()), frame);
}

TEST(SerialPortPtyTest, PortsThatAreNotSerialLinesDoNotOpen) {
    PortsDir ports;
    testing_support::TempDir elsewhere;
    testing_support::WriteFileBytes(elsewhere.File("plain"), "not a tty");
    ports.Link("com1", "/dev/null");  // a character device, but no tty
    ports.Link("com2", elsewhere.File("plain"));
    ports.Link("com3", elsewhere.File("missing"));
    ports.Link("com5", elsewhere.Path());

    using platform::OpenFailure;
    const struct {
        int number;
        OpenFailure why;
    } cases[] = {
        {1, OpenFailure::NotASerialPort}, {2, OpenFailure::NoSuchPort},
        {3, OpenFailure::NoSuchPort},     {4, OpenFailure::NoSuchPort},
        {5, OpenFailure::NoSuchPort},     {0, OpenFailure::NoSuchPort},
        {-1, OpenFailure::NoSuchPort},    {257, OpenFailure::NoSuchPort},
    };
    for (const auto& [number, why] : cases) {
        SCOPED_TRACE(number);
        TSerialPort port;
        EXPECT_FALSE(port.Open(number, 115200));
        EXPECT_EQ(port.LastOpenFailure(), why);
        EXPECT_FALSE(port.IsOpened());
        EXPECT_TRUE(port.Close());
        const char byte = 0x55;
        EXPECT_EQ(port.SendData(&byte, 1), 0);
    }
}

// Runs `scenario` in a child process that leads a session of its own with no controlling
// terminal. Such a process takes the first tty it opens without O_NOCTTY as its controlling
// terminal, and a hang-up on that line then kills it with SIGHUP. The scenario returns what
// went wrong, or nothing; so does this, adding a signal that ended the child.
std::string RunInOwnSession(const std::function<std::string()>& scenario) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return std::string("pipe: ") + std::strerror(errno);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        ::signal(SIGHUP, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        std::string problem;
        try {
            problem = scenario();
        } catch (const std::exception& error) {
            problem = error.what();
        }
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], problem.data(), problem.size());
        ::_exit(problem.empty() ? 0 : 1);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return std::string("fork: ") + std::strerror(errno);
    }

    std::string problem;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    bool finished = false;
    while (!finished && Clock::now() < deadline) {
        pollfd entry{report[0], POLLIN, 0};
        ::poll(&entry, 1, 100);
        char chunk[512];
        const ssize_t got = ::read(report[0], chunk, sizeof chunk);
        if (got > 0) {
            problem.append(chunk, static_cast<std::size_t>(got));
        }
        finished = got == 0;
    }
    ::close(report[0]);
    if (!finished) {
        ::kill(child, SIGKILL);
        problem += " (no end within 30 s: killed)";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && finished) {
        problem += std::string("killed by ") + ::strsignal(WTERMSIG(status));
    }
    return problem;
}

TEST(SerialPortPtyTest, LineThatHangsUpIsLostAtOnceAndClosesItself) {
    // Both ways of hearing of it: the next write, or a look at the link while idle.
    for (const bool idle : {false, true}) {
        SCOPED_TRACE(idle ? "noticed while idle" : "noticed by a write");
        const std::string problem = RunInOwnSession([idle]() -> std::string {
            Line line;
            TSerialPort port;
            int told = 0;
            port.SetLossHandler([&told] { ++told; });
            if (!port.Open(1, 115200)) {
                return "the port did not open";
            }
            if (!port.CheckLink()) {
                return "a healthy line counted as gone";
            }
            line.pty.HangUp();

            if (idle && port.CheckLink()) {
                return "the hang-up went unnoticed";
            }
            const Bytes chunk(14, 0x0A);
            const auto start = Clock::now();
            const int sent = SendBytes(port, chunk);
            const long took = MillisecondsSince(start);
            if (sent != 0) {
                return "SendData counted " + std::to_string(sent) + " bytes as sent";
            }
            // A bound for "did not wait on a dead line", far from any real timing.
            if (took >= 500) {
                return "SendData took " + std::to_string(took) + " ms";
            }
            if (port.IsOpened() || told != 1 || port.Losses() != 1) {
                return "the port was not lost exactly once";
            }
            if (port.Device() != line.pty.SlavePath() || port.PortNumber() != 1) {
                return "the lost port forgot what it was";
            }
            if (!port.Close() || port.IsOpened()) {
                return "Close failed";
            }
            return "";
        });
        EXPECT_EQ(problem, "");
    }
}

// Fills the line towards the master until it takes nothing more, through a descriptor of
// its own, so that the port's next byte has to wait. The tty layer moves bytes on in the
// background, so a round only counts as the last once a pause freed no room.
void FillLine(int fd) {
    const std::vector<unsigned char> filler(4096, 'A');
    for (;;) {
        std::size_t round = 0;
        for (;;) {
            const ssize_t put = ::write(fd, filler.data(), filler.size());
            if (put <= 0) {
                break;
            }
            round += static_cast<std::size_t>(put);
        }
        if (round == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(SerialPortPtyTest, ByteTheLineDoesNotTakeEndsItsFrame) {
    Line line;
    ForeignFd filler(line.pty.SlavePath());  // opened first: the port will hold the line
    ASSERT_GE(filler.fd(), 0);
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, 115200));
    FillLine(filler.fd());

    const auto start = Clock::now();
    const Bytes stalled = {0xFF, 0x08, 0x3B, 0x01, 0x00, 0x78, 0x79, 0xFF};
    EXPECT_EQ(SendBytes(port, stalled), 0);
    // One bounded wait, not one per byte; the bound only tells "gave up" from "hung".
    EXPECT_LT(MillisecondsSince(start), 5000);
    EXPECT_TRUE(port.IsOpened());  // a slow line is not a lost one

    const Bytes arrived = line.pty.ReadAvailable();
    EXPECT_FALSE(arrived.empty());
    EXPECT_EQ(
        std::count_if(arrived.begin(), arrived.end(), [](unsigned char b) { return b != 'A'; }), 0)
        << "a byte of the dropped frame arrived after all";

    // Once the wall reads again, the line carries the next frame whole, and nothing of the
    // one before.
    const Bytes frame = {0xFF, 0x08, 0x0A};
    EXPECT_EQ(SendBytes(port, frame), 3);
    EXPECT_EQ(line.pty.ReadExactly(frame.size()), frame);
    EXPECT_TRUE(line.pty.ReadAvailable(200).empty());
}

TEST(SerialPortPtyTest, OutputSuspendedByAnotherProgramIsResumedAtOpen) {
    Line line;
    {
        // Another program stops the output and leaves.
        ForeignFd other(line.pty.SlavePath());
        ASSERT_GE(other.fd(), 0);
        ASSERT_EQ(::tcflow(other.fd(), TCOOFF), 0);
    }
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, 115200));
    const Bytes frame = {0xFF, 0x08, 0x3B, 0x01, 0x00, 0x78, 0x79, 0xFF};
    EXPECT_EQ(SendBytes(port, frame), 8);
    EXPECT_EQ(line.pty.ReadExactly(frame.size()), frame);
}

TEST(SerialPortPtyTest, ReadSideReadsWhatWaitsUpToTheLimitAndDiscardsTheRest) {
    const Bytes answer = {'h', 'e', 0x0D, 0x0A, 0x11, 0x03, 0xFF, 0x00};
    const struct {
        int limit;
        std::size_t expected;  // leading bytes of `answer` read
    } cases[] = {{64, answer.size()}, {3, 3}, {0, 0}};
    Line line;
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, 115200));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        line.pty.Write(answer);
        EXPECT_EQ(port.ReadDataWaiting(), static_cast<int>(answer.size()));

        unsigned char buffer[64] = {};
        const int got = port.ReadData(buffer, c.limit);
        EXPECT_EQ(Bytes(buffer, buffer + std::max(got, 0)),
                  Bytes(answer.begin(), answer.begin() + c.expected));

        // What was not read is gone: only what comes next waits.
        line.pty.Write({'Z'});
        EXPECT_EQ(port.ReadDataWaiting(), 1);
        EXPECT_EQ(port.ReadData(buffer, 64), 1);
        EXPECT_EQ(buffer[0], 'Z');
    }
    EXPECT_EQ(line.pty.ReadAvailable(100), Bytes{}) << "the line echoed";
}

TEST(SerialPortPtyTest, ReadSideGivesUpWhenNothingComes) {
    Line line;
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, 115200));
    const auto start = Clock::now();
    EXPECT_EQ(port.ReadDataWaiting(), 0);
    EXPECT_LT(MillisecondsSince(start), 10000);
    unsigned char buffer[8];
    EXPECT_EQ(port.ReadData(buffer, 8), 0);
}

TEST(SerialPortPtyTest, DeviceTheUserMayNotUseSaysSo) {
    Line line;
    // The ports folder must be readable to the user, the device not: a pty belongs to
    // whoever made it and is not open to others.
    ASSERT_EQ(::chmod(line.ports.Path().c_str(), 0755), 0);
    const std::string problem = RunInOwnSession([&]() -> std::string {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return "cannot drop to an unprivileged user";
        }
        TSerialPort port;
        if (port.Open(1, 115200)) {
            return "opened a device the user may not use";
        }
        if (port.LastOpenFailure() != platform::OpenFailure::PermissionDenied) {
            return "failure reported as " +
                   std::to_string(static_cast<int>(port.LastOpenFailure()));
        }
        return port.LastOpenDevice() == line.pty.SlavePath()
                   ? ""
                   : "wrong device " + port.LastOpenDevice();
    });
    EXPECT_EQ(problem, "");
}

TEST(PseudoTerminalTest, ReadsWhatTheSlaveWritesAndNothingOnceHungUp) {
    PseudoTerminal pty;
    // No slave open yet: the master reports a hang-up, which reads as "nothing yet".
    EXPECT_EQ(pty.ReadAvailable(50), Bytes{});
    EXPECT_NONFATAL_FAILURE(pty.ReadExactly(1, 50), "expected 1 bytes");

    {
        ForeignFd slave(pty.SlavePath());
        ASSERT_GE(slave.fd(), 0);
        termios raw = pty.SlaveTermios();
        ::cfmakeraw(&raw);
        pty.SetSlaveTermios(raw);
        ASSERT_EQ(::write(slave.fd(), "\x01\x0A\xFF", 3), 3);
        EXPECT_EQ(pty.ReadExactly(2), (Bytes{0x01, 0x0A}));
        EXPECT_EQ(pty.ReadAvailable(), Bytes{0xFF});
    }

    pty.HangUp();
    EXPECT_EQ(pty.ReadAvailable(50), Bytes{});
}

}  // namespace

namespace {

// Sets parity and two stop bits on the device, as an earlier program might have left it.
void LeaveParityAndTwoStopBits(const std::string& device) {
    ForeignFd other(device);
    termios t{};
    ASSERT_EQ(::tcgetattr(other.fd(), &t), 0);
    t.c_cflag |= PARENB | PARODD | CSTOPB;
    ASSERT_EQ(::tcsetattr(other.fd(), TCSANOW, &t), 0);
}

tcflag_t FramingBits(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return t.c_cflag & (PARENB | PARODD | CSTOPB);
}

}  // namespace

TEST(SerialPortFramingTest, NoParityOneStopClearsJustThoseBitsOfTheDriversRecord) {
    termios driver{};
    driver.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD;
    ::cfsetspeed(&driver, B9600);
    platform::LineSettings settings = platform::LineSettingsOf(115200, 8, true, driver);
    settings.framing = platform::Framing::NoParityOneStop;
    const std::optional<termios> set = platform::ToTermios(settings);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(set->c_cflag & (PARODD | CRTSCTS), static_cast<tcflag_t>(PARODD | CRTSCTS));
}

TEST(SerialPortFramingTest, ParityAndStopBitsStayAsFoundOrAreSetToNoneAndOne) {
    // A pseudo-terminal clears parity itself whatever it is told; its stop bits show what
    // the open did.
    const struct Case {
        std::optional<platform::Framing> framing;  // nullopt: the port's default
        tcflag_t bitsAfterOpen;
    } cases[] = {
        {std::nullopt, PARODD | CSTOPB},
        {platform::Framing::AsFound, PARODD | CSTOPB},
        {platform::Framing::NoParityOneStop, PARODD},  // PARODD means nothing without PARENB
    };
    for (const Case& c : cases) {
        PseudoTerminal wall;
        LeaveParityAndTwoStopBits(wall.SlavePath());
        TSerialPort port;
        if (c.framing) {
            port.UseFraming(*c.framing);
        }
        ASSERT_TRUE(port.OpenDevice(wall.SlavePath(), kControllerBaudRate));
        EXPECT_EQ(FramingBits(port.Handle()), c.bitsAfterOpen);
    }
}

TEST(SerialPortReadTest, AListenersReadTakesWhatCameAndLeavesTheRestQueued) {
    PseudoTerminal wall;
    TSerialPort port;
    ASSERT_TRUE(port.OpenDevice(wall.SlavePath(), kControllerBaudRate));
    unsigned char buffer[8] = {};
    EXPECT_EQ(port.ReadAvailable(buffer, sizeof buffer).count, 0);  // nothing yet, no wait

    wall.Write({0x01, 0x02, 0x03, 0x04, 0x05});
    pollfd input{port.Handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&input, 1, 5000), 1);
    platform::ReadResult got = port.ReadAvailable(buffer, 2);
    ASSERT_EQ(got.status, platform::ReadStatus::Done);
    EXPECT_EQ(Bytes(buffer, buffer + got.count), (Bytes{0x01, 0x02}));
    // The rest is still there: nothing was discarded after the first read.
    got = port.ReadAvailable(buffer, sizeof buffer);
    ASSERT_EQ(got.status, platform::ReadStatus::Done);
    EXPECT_EQ(Bytes(buffer, buffer + got.count), (Bytes{0x03, 0x04, 0x05}));

    port.Close();
    EXPECT_EQ(port.ReadAvailable(buffer, sizeof buffer).status, platform::ReadStatus::Failed);
}
