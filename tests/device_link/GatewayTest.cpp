// The serial port on a line behind a network gateway: Debian's ser2net on 127.0.0.1 in
// front of a pseudo-terminal, raw and RFC 2217, with the bytes, gaps and line speed looked
// at on the pseudo-terminal behind it; every way an open can fail (with its bound), one
// holder per address and a lock nobody may read, a gateway that goes away and comes back,
// and one that stops reading.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandTable.h"
#include "device_link/Frames.h"
#include "device_link/Serialport.h"
#include "platform/NetworkSerialApi.h"
#include "platform/TelnetCodec.h"
#include "support/Bytes.h"
#include "support/FakeGateway.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/RunInChild.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

using device_link::CaptionChunkFrame;
using device_link::Command;
using device_link::CommandFrame;
using device_link::Frame;
using device_link::kControllerBaudRate;
using device_link::RectFrame;
using device_link::TSerialPort;

namespace {

using namespace testing_support;
using platform::OpenFailure;
using Accepter = Ser2net::Accepter;
using Clock = std::chrono::steady_clock;
namespace telnet = platform::telnet;

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// LCDWALL_LOCK_DIR on a folder of the test's own, for the address locks.
class LockFolder {
  public:
    LockFolder() {
        if (const char* before = std::getenv("LCDWALL_LOCK_DIR")) {
            previous_ = before;
        }
        ::setenv("LCDWALL_LOCK_DIR", dir_.Path().c_str(), 1);
    }
    ~LockFolder() {
        if (previous_) {
            ::setenv("LCDWALL_LOCK_DIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("LCDWALL_LOCK_DIR");
        }
    }

  private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

// A listening socket on 127.0.0.1 of the test's own. The kernel completes connections to
// it whether or not anyone accepts them, so unless `Serve` is called it is a gateway that
// takes the connection and never says a word.
class Listener {
  public:
    explicit Listener(int backlog = 8) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, backlog), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        stop_ = true;
        if (server_.joinable()) {
            server_.join();
        }
        ::close(fd_);
    }
    int Port() const { return port_; }
    // Whether a connection was made to a listener that is not served; it is closed.
    bool TookAConnection() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) {
            return false;
        }
        ::close(::accept(fd_, nullptr, nullptr));
        return true;
    }

    // Accepts one client and answers each thing it says with the next of `replies`; then
    // keeps the connection open until the end.
    void Serve(std::vector<telnet::Bytes> replies) {
        server_ = std::thread([this, replies] {
            int client = -1;
            while (!stop_ && client < 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    client = ::accept(fd_, nullptr, nullptr);
                }
            }
            std::size_t answered = 0;
            while (!stop_ && client >= 0) {
                pollfd p{client, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0) {
                    unsigned char buffer[512];
                    if (::recv(client, buffer, sizeof buffer, 0) <= 0) {
                        break;
                    }
                    if (answered < replies.size()) {
                        const telnet::Bytes& reply = replies[answered++];
                        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                    }
                }
            }
            if (client >= 0) {
                ::close(client);
            }
        });
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread server_;
};

// A COM-PORT-OPTION answer as a gateway sends it.
telnet::Bytes Answer(telnet::ComPortCommand command, const telnet::Bytes& value) {
    telnet::Bytes bytes = {telnet::kIac, telnet::kSb, telnet::kComPort,
                           static_cast<unsigned char>(static_cast<unsigned char>(command) +
                                                      telnet::kServerCodeOffset)};
    telnet::AppendEscaped(bytes, value.data(), value.size());
    bytes.insert(bytes.end(), {telnet::kIac, telnet::kSe});
    return bytes;
}

// What a gateway that takes COM-PORT-OPTION but runs its line at `baud` answers: to our
// option requests, then to our line settings.
std::vector<telnet::Bytes> GatewayAnswersAt(std::uint32_t baud) {
    using telnet::ComPortCommand;
    telnet::Bytes all;
    for (const telnet::Bytes& answer :
         {Answer(ComPortCommand::SetBaudRate, telnet::BaudRateValue(baud)),
          Answer(ComPortCommand::SetDataSize, {8}),
          Answer(ComPortCommand::SetParity, {telnet::kParityNone}),
          Answer(ComPortCommand::SetStopSize, {telnet::kStopBitsOne}),
          Answer(ComPortCommand::SetControl, {telnet::kNoFlowControl})}) {
        all.insert(all.end(), answer.begin(), answer.end());
    }
    return {{telnet::kIac, telnet::kDo, telnet::kComPort}, all};
}

speed_t LineSpeed(const PseudoTerminal& line) {
    const termios settings = line.SlaveTermios();
    return ::cfgetospeed(&settings);
}

// Frames as the controller gets them, with 0xFF inside them (a rectangle's -1, a caption's
// padding) so that an RFC 2217 line must double and undouble them.
std::vector<Frame> SomeFrames() {
    const unsigned char padding[Frame::kCaptionChunkTextBytes] = {'H',  0,    'i',  0,    0xFF,
                                                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return {CommandFrame(Command::LedEnable), RectFrame(Command::LedCut, {-1, 0, 1920, 1080}),
            CaptionChunkFrame(1, padding), CommandFrame(Command::KeyOk)};
}

class GatewayLine : public ::testing::TestWithParam<Accepter> {
  protected:
    LockFolder locks;
    PseudoTerminal wall;
    Ser2net gateway{wall};
};

TEST_P(GatewayLine, CarriesEveryFrameByteForByteWithTheControllersPauses) {
    const std::vector<Frame> frames = SomeFrames();
    Bytes expected;
    for (const Frame& f : frames) {
        expected.insert(expected.end(), f.bytes().begin(), f.bytes().end());
    }

    TSerialPort port;
    ASSERT_TRUE(port.OpenDevice(gateway.Address(GetParam()), kControllerBaudRate))
        << static_cast<int>(port.LastOpenFailure());
    // ser2net opens its line only for a client; only RFC 2217 may change what its
    // configuration says.
    EXPECT_EQ(LineSpeed(wall), GetParam() == Accepter::Rfc2217 ? B115200 : B9600);

    LineRecorder line(wall);
    for (const Frame& f : frames) {
        ASSERT_EQ(port.SendData(reinterpret_cast<const char*>(f.data()), f.length()), f.length());
        std::this_thread::sleep_for(std::chrono::milliseconds(f.PauseMs()));
    }
    ASSERT_TRUE(line.WaitForCount(expected.size(), 3000)) << HexText(line.AllBytes());
    EXPECT_EQ(HexText(line.AllBytes()), HexText(expected));

    // Each frame reaches the line whole and at once, so the gap before the next is the
    // pause: never shorter, and not stretched by anything the network held back. (Its
    // spread is the benchmark's business; the bound here only catches a frame that waited
    // for something, such as Nagle's algorithm or a byte-by-byte send.)
    const std::vector<TimedFrame> arrived = line.FramesFrom(0);
    ASSERT_EQ(arrived.size(), frames.size()) << DescribeFrames(arrived);
    // ser2net relays each frame a little late, by an amount a busy machine varies by some
    // milliseconds from frame to frame, which falls on the gaps both ways.
    constexpr long kArrivalSlackMs = 15;
#ifndef LCDWALL_TESTS_EMULATED
    constexpr long kStretchLimitMs = 30;
#else
    // A cross build's tests run in an emulator, which translates our code as it first runs:
    // on a busy machine a frame's way to the socket takes tens of milliseconds more there.
    // The native run catches a frame held back for Nagle's algorithm or an acknowledgement
    // (40 ms); this one, a frame that waits a whole pause or sends byte by byte.
    constexpr long kStretchLimitMs = 100;
#endif
    for (std::size_t i = 1; i < arrived.size(); ++i) {
        const long pause = frames[i - 1].PauseMs();
        EXPECT_GE(LongestGapMs(arrived[i - 1], arrived[i]), pause - kArrivalSlackMs)
            << i << "\n"
            << DescribeFrames(arrived);
        EXPECT_LE(ShortestGapMs(arrived[i - 1], arrived[i]), pause + kStretchLimitMs)
            << i << "\n"
            << DescribeFrames(arrived);
    }
    line.Stop();
    EXPECT_TRUE(port.Close());
}

TEST_P(GatewayLine, OneHolderPerAddressAmongUsAndAtTheGateway) {
    TSerialPort first;
    ASSERT_TRUE(first.OpenDevice(gateway.Address(GetParam()), kControllerBaudRate));

    // Ours on the same address, also by another name for it: refused before connecting,
    // so the first is not disturbed.
    const std::string scheme = GetParam() == Accepter::Rfc2217 ? "rfc2217://" : "tcp://";
    for (const std::string& device :
         {gateway.Address(GetParam()),
          scheme + "localhost:" + std::to_string(gateway.Port(GetParam()))}) {
        SCOPED_TRACE(device);
        TSerialPort second;
        EXPECT_FALSE(second.OpenDevice(device, kControllerBaudRate));
        EXPECT_EQ(second.LastOpenFailure(), OpenFailure::InUse);
        EXPECT_FALSE(second.IsOpened());
    }
    EXPECT_TRUE(first.CheckLink());
    first.Close();

    // Another client (not ours, no lock) has the gateway's line: ser2net turns us away.
    const int foreign = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(gateway.Port(GetParam())));
    ASSERT_EQ(::connect(foreign, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // ser2net opens its line
    TSerialPort turnedAway;
    EXPECT_FALSE(turnedAway.OpenDevice(gateway.Address(GetParam()), kControllerBaudRate));
    EXPECT_EQ(turnedAway.LastOpenFailure(), OpenFailure::GatewayBusy);
    ::close(foreign);
}

TEST_P(GatewayLine, AGatewayThatStopsIsALossAndTheSamePortReopensWhenItIsBack) {
    PortsDir ports;
    ports.Link("com7", gateway.Address(GetParam()));
    TSerialPort port;
    int losses = 0;
    port.SetLossHandler([&] { ++losses; });
    ASSERT_TRUE(port.Open(7, kControllerBaudRate));
    EXPECT_EQ(port.Device(), gateway.Address(GetParam()));

    gateway.Stop();
    // The window hears of it through the handle becoming readable, as a tty's hang-up.
    pollfd p{port.Handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1) << "no word of the closed connection";
    EXPECT_FALSE(port.CheckLink());
    EXPECT_EQ(losses, 1);
    EXPECT_FALSE(port.IsOpened());

    EXPECT_FALSE(port.Open(7, kControllerBaudRate));
    EXPECT_EQ(port.LastOpenFailure(), OpenFailure::ConnectionRefused);
    EXPECT_EQ(port.LastOpenDevice(), gateway.Address(GetParam()));

    gateway.Start();
    ASSERT_TRUE(port.Open(7, kControllerBaudRate)) << static_cast<int>(port.LastOpenFailure());
    const Frame frame = CommandFrame(Command::KeyExit);
    EXPECT_EQ(port.SendData(reinterpret_cast<const char*>(frame.data()), frame.length()),
              frame.length());
    const Bytes got = wall.ReadExactly(frame.bytes().size());
    EXPECT_EQ(HexText(got), HexText(Bytes(frame.bytes().begin(), frame.bytes().end())));
}

INSTANTIATE_TEST_SUITE_P(BothKinds, GatewayLine,
                         ::testing::Values(Accepter::RawTcp, Accepter::Rfc2217),
                         [](const auto& info) {
                             return info.param == Accepter::RawTcp ? "RawTcp" : "Rfc2217";
                         });

TEST(GatewayOpen, AGatewayOnIpv6IsReachedByItsBracketedAddress) {
    LockFolder locks;
    PseudoTerminal wall;
    Ser2net gateway(wall, Ser2net::Loopback::Ipv6);
    for (const Accepter kind : {Accepter::RawTcp, Accepter::Rfc2217}) {
        const std::string address = gateway.Address(kind);
        SCOPED_TRACE(address);
        ASSERT_NE(address.find("[::1]:"), std::string::npos);
        TSerialPort port;
        ASSERT_TRUE(port.OpenDevice(address, kControllerBaudRate))
            << static_cast<int>(port.LastOpenFailure());
        EXPECT_EQ(LineSpeed(wall), kind == Accepter::Rfc2217 ? B115200 : B9600);
        TSerialPort second;
        EXPECT_FALSE(second.OpenDevice(address, kControllerBaudRate));
        EXPECT_EQ(second.LastOpenFailure(), OpenFailure::InUse);
        const Frame frame = RectFrame(Command::LedScaler, {-1, -1, 1920, 1080});
        EXPECT_EQ(port.SendData(reinterpret_cast<const char*>(frame.data()), frame.length()),
                  frame.length());
        EXPECT_EQ(HexText(wall.ReadExactly(frame.bytes().size())),
                  HexText(Bytes(frame.bytes().begin(), frame.bytes().end())));
        port.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // ser2net lets go
    }
}

TEST(GatewayOpen, AConnectionTheGatewayResetsIsALossNoticedAtOnce) {
    // Not a FIN as from a gateway that stops, but a reset (a gateway that crashed, or a
    // box that rebooted and answers with RST).
    LockFolder locks;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    TSerialPort port;
    int losses = 0;
    port.SetLossHandler([&] { ++losses; });
    ASSERT_TRUE(port.OpenDevice("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                kControllerBaudRate));
    const int gatewaySide = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(gatewaySide, 0);
    const linger reset{1, 0};
    ::setsockopt(gatewaySide, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(gatewaySide);

    pollfd p{port.Handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 3000), 1) << "no word of the reset";
    EXPECT_FALSE(port.CheckLink());
    EXPECT_EQ(losses, 1);
    const Frame frame = CommandFrame(Command::KeyOk);
    EXPECT_EQ(port.SendData(reinterpret_cast<const char*>(frame.data()), frame.length()), 0);
    ::close(listener);
}

TEST(GatewayOpen, EveryFailureHasItsReasonWithinItsBound) {
    LockFolder locks;
    Listener silent;  // accepts, says nothing
    Listener wrongSpeed;
    wrongSpeed.Serve(GatewayAnswersAt(9600));
    Listener plainTelnet;  // a Telnet server without COM-PORT-OPTION
    plainTelnet.Serve({{telnet::kIac, telnet::kDont, telnet::kComPort}});
    // A listener whose queue is full: the kernel drops further connection attempts, as a
    // host that is down or filtered does.
    Listener full(0);
    const int queued = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(full.Port()));
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string refused = std::to_string(FreeLoopbackPort());

    // The network line's waits (NetworkWaits), with room for a busy machine.
    constexpr long kAnswerBoundMs = 3000 + 2000;
    constexpr long kConnectBoundMs = 3000 + 2000;
    constexpr long kResolveBoundMs = 5000 + 2000;
    constexpr long kQuickMs = 1000;
    const struct {
        std::string device;
        OpenFailure failure;
        long boundMs;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + std::to_string(silent.Port()), OpenFailure::NoAnswer,
         kAnswerBoundMs},
        {"tcp://127.0.0.1:" + std::to_string(full.Port()), OpenFailure::NoAnswer, kConnectBoundMs},
        {"tcp://127.0.0.1:" + refused, OpenFailure::ConnectionRefused, kQuickMs},
        {"rfc2217://[::1]:" + refused, OpenFailure::ConnectionRefused, kQuickMs},
        {"rfc2217://wall-gateway.invalid:7000", OpenFailure::CannotResolve, kResolveBoundMs},
        {"rfc2217://127.0.0.1:" + std::to_string(wrongSpeed.Port()), OpenFailure::GatewaySpeed,
         kAnswerBoundMs},
        {"rfc2217://127.0.0.1:" + std::to_string(plainTelnet.Port()), OpenFailure::NotASerialPort,
         kAnswerBoundMs},
        {"tcp://127.0.0.1", OpenFailure::BadAddress, kQuickMs},
        {"socket://[::1:7000", OpenFailure::BadAddress, kQuickMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        TSerialPort port;
        const auto start = Clock::now();
        EXPECT_FALSE(port.OpenDevice(c.device, kControllerBaudRate));
        EXPECT_LE(MsSince(start), c.boundMs);
        EXPECT_EQ(port.LastOpenFailure(), c.failure);
        EXPECT_EQ(port.LastOpenDevice(), c.device);
        EXPECT_FALSE(port.IsOpened());
        EXPECT_EQ(port.SendData("\xFF", 1), 0);
    }
    ::close(queued);
}

// --- The address's lock ---

TEST(GatewayLock, ALockFileWeMayNotOpenCountsAsHeldAndNothingConnects) {
    // Another user's lock file closed to us (a service's, made under its umask), or a link
    // planted at its name: nobody can tell us the address is free, so it is not. A lock
    // file we may open, held by nobody, is free: the address opens. So it does when the
    // lock folder will not have us at all: the gateway's own one-client rule still holds.
    Listener gateway;
    const std::string address = "tcp://127.0.0.1:" + std::to_string(gateway.Port());
    const std::string lockName = platform::NetworkLockName("127.0.0.1", gateway.Port());
    enum class Planted { ClosedFile, Link, OpenFile, ClosedFolder };
    const struct {
        const char* what;
        Planted planted;
        OpenFailure failure;
    } cases[] = {
        {"a lock file closed to us", Planted::ClosedFile, OpenFailure::InUse},
        {"a link at the lock's name", Planted::Link, OpenFailure::InUse},
        {"a lock file we may open, held by nobody", Planted::OpenFile, OpenFailure::None},
        {"a lock folder closed to us", Planted::ClosedFolder, OpenFailure::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir locks;
        ASSERT_EQ(::chmod(locks.Path().c_str(), 01777), 0);  // as /run/lock
        const std::string lock = locks.File(lockName);
        std::string folder = ".";
        if (c.planted == Planted::ClosedFolder) {
            folder = "closed";
            ASSERT_EQ(::mkdir(locks.File(folder).c_str(), 0), 0);
        } else if (c.planted == Planted::Link) {
            ASSERT_EQ(::symlink(locks.File("elsewhere").c_str(), lock.c_str()), 0);
        } else {
            WriteFileBytes(lock, "");
            // As root the check runs as another user, for whom 0600 closes it; otherwise
            // as ourselves, for whom only 0000 does.
            const mode_t mode = c.planted == Planted::OpenFile ? 0644 : ::geteuid() == 0 ? 0600 : 0;
            ASSERT_EQ(::chmod(lock.c_str(), mode), 0);
        }
        const int outcome = RunInChild(locks.Path(), Rights::kUnprivileged, [&] {
            ::setenv("LCDWALL_LOCK_DIR", folder.c_str(), 1);
            platform::NetworkSerialApi api(kControllerBaudRate);
            const platform::OpenResult opened = api.OpenDevice(address);
            if (opened.handle >= 0) {
                api.ClosePort(opened.handle);
            }
            return static_cast<int>(opened.error.failure);
        });
        ::chmod(locks.File("closed").c_str(), 0700);  // for the clean-up
        EXPECT_EQ(outcome, static_cast<int>(c.failure));
        EXPECT_EQ(gateway.TookAConnection(), c.failure == OpenFailure::None)
            << "a connection was made, or not, behind the lock";
    }
}

TEST(GatewayLock, TheLockFileIsReadableByAllWhateverTheUmask) {
    LockFolder locks;
    Listener gateway;
    const mode_t before = ::umask(077);
    TSerialPort port;
    const bool opened =
        port.OpenDevice("tcp://127.0.0.1:" + std::to_string(gateway.Port()), kControllerBaudRate);
    ::umask(before);
    ASSERT_TRUE(opened) << static_cast<int>(port.LastOpenFailure());
    const std::vector<std::string> locksOfIt =
        platform::NetworkLockPaths("tcp://127.0.0.1:" + std::to_string(gateway.Port()), 1000);
    ASSERT_EQ(locksOfIt.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(locksOfIt.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// --- A gateway that stops reading ---

long VoluntarySwitchesOfThisThread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

TEST(GatewayStall, AFrameThatCannotLeaveWholeIsNotSentAndTheLineIsLost) {
    // Frames back to back to a gateway that has stopped reading: its window shuts after a
    // few hundred bytes. The frame that cannot leave is waited for (asleep, not polled),
    // then counts as not sent; the line is lost. Every frame counted arrived whole.
    LockFolder locks;
    FakeGateway gateway({.reads = false});
    TSerialPort port;
    int losses = 0;
    port.SetLossHandler([&] { ++losses; });
    ASSERT_TRUE(port.OpenDevice(gateway.Address(), kControllerBaudRate));

    const unsigned char text[Frame::kCaptionChunkTextBytes] = {'S', 0,   't', 0,   'a',
                                                               0,   'l', 0,   'l', 0};
    const Frame frame = CaptionChunkFrame(1, text);
    const Bytes bytes(frame.bytes().begin(), frame.bytes().end());
    constexpr int kFramesAtMost = 100000;  // far beyond any window
    const long switchesBefore = VoluntarySwitchesOfThisThread();
    int sent = 0;
    while (sent < kFramesAtMost && port.SendData(reinterpret_cast<const char*>(frame.data()),
                                                 frame.length()) == frame.length()) {
        ++sent;
    }
    const long switches = VoluntarySwitchesOfThisThread() - switchesBefore;
    ASSERT_LT(sent, kFramesAtMost) << "the window never shut";
    EXPECT_FALSE(port.IsOpened());
    EXPECT_EQ(losses, 1);
    EXPECT_EQ(port.LastSend().failure, OpenFailure::Lost);
    // The wait of the frame that could not leave is a few wake-ups on the socket, not one
    // every 50 microseconds for seconds.
    EXPECT_LT(switches, 200) << "the wait for the window polled";

    const Bytes got = gateway.ReadWhatIsLeft(10000);
    const std::size_t counted = static_cast<std::size_t>(sent) * bytes.size();
    ASSERT_GE(got.size(), counted) << sent << " frames counted, " << got.size() << " bytes arrived";
    for (int i = 0; i < sent; ++i) {
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(),
                               got.begin() + i * static_cast<long>(bytes.size())))
            << "frame " << i;
    }
    // Of the frame that did not leave, at most its head: never its tail after a gap.
    EXPECT_LT(got.size(), counted + bytes.size());
}

}  // namespace
