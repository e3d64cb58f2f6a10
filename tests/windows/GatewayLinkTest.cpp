// The window with its wall behind Debian's ser2net: a port that is a gateway's address is
// listed with that address, opens and sends as a local port does, and a gateway stopped
// while connected is a lost port (told once, the button back to "Open") that opens again by
// itself when the gateway is back at the same address.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QComboBox>
#include <QPushButton>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

namespace {

using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::Ser2net;
using testing_support::TempDir;
using testing_support::WindowTest;
using Clock = std::chrono::steady_clock;

constexpr int kEventuallyMs = 10000;

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = kEventuallyMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

class GatewayLink : public WindowTest, public ::testing::WithParamInterface<Ser2net::Accepter> {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (const char* before = std::getenv("LCDWALL_LOCK_DIR")) {
            previousLocks_ = before;
        }
        ::setenv("LCDWALL_LOCK_DIR", locks_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (previousLocks_) {
            ::setenv("LCDWALL_LOCK_DIR", previousLocks_->c_str(), 1);
        } else {
            ::unsetenv("LCDWALL_LOCK_DIR");
        }
        WindowTest::TearDown();
    }

    PseudoTerminal wall;
    Ser2net gateway{wall};

  private:
    TempDir locks_;
    std::optional<std::string> previousLocks_;
};

TEST_P(GatewayLink, AGatewayStoppedAndStartedIsALossThatReopensByItself) {
    const std::string address = gateway.Address(GetParam());
    ports.Link("com4", address);
    TForm1& w = Start();
    ASSERT_EQ(w.ComboBox_COM->currentText(), "COM4");
    EXPECT_EQ(w.ComboBox_COM->itemData(w.ComboBox_COM->currentIndex(), Qt::ToolTipRole).toString(),
              QString::fromStdString(address));
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened()) << static_cast<int>(SerialPort.LastOpenFailure());
    Click(w.Button2);
    EXPECT_EQ(HexText(wall.ReadExactly(8)), "FF 08 3B 01 00 78 79 FF");

    const unsigned lossesBefore = SerialPort.Losses();
    gateway.Stop();
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); })) << "the loss went unnoticed";
    EXPECT_FALSE(SerialPort.IsOpened());
    EXPECT_EQ(SerialPort.Losses(), lossesBefore + 1);
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
    EXPECT_NE(boxes[0].text.toStdString().find(address), std::string::npos)
        << boxes[0].text.toStdString();

    gateway.Start();
    ASSERT_TRUE(WaitFor([] { return SerialPort.IsOpened(); })) << "not reopened";
    EXPECT_EQ(SerialPort.Device(), address);
    EXPECT_EQ(w.com_connect->text().toStdString(), "Close");
    Click(w.Button2);
    EXPECT_EQ(HexText(wall.ReadExactly(8)), "FF 08 3B 01 00 78 79 FF");
    EXPECT_EQ(boxes.size(), 1u);
}

// The same fixture for one kind: the gateway's host still takes connections but its
// server no longer answers, so each reopen attempt waits out the whole negotiation.
using SilentGatewayLink = GatewayLink;

TEST_F(SilentGatewayLink, AGatewayThatNoLongerAnswersIsTriedSeldomSoTheWindowStaysUsable) {
    const std::string address = gateway.Address(Ser2net::Accepter::Rfc2217);
    const int port = gateway.Port(Ser2net::Accepter::Rfc2217);
    ports.Link("com4", address);
    TForm1& w = Start();
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened()) << static_cast<int>(SerialPort.LastOpenFailure());
    gateway.Stop();
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); })) << "the loss went unnoticed";

    // Where the gateway was, a listener that takes every connection and never says a word.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(silent, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(silent, 8), 0);

    // Each attempt costs the negotiation's whole wait; retried every half second as a
    // vanished device is, the window would be stuck most of the time.
    std::vector<int> attempts;
    const auto end = Clock::now() + std::chrono::seconds(8);
    while (Clock::now() < end) {
        QTest::qWait(20);
        for (int client; (client = ::accept4(silent, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            attempts.push_back(client);
        }
    }
    EXPECT_EQ(attempts.size(), 1u) << "a gateway that does not answer is retried too often";
    EXPECT_FALSE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
    for (const int client : attempts) {
        ::close(client);
    }
    ::close(silent);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, GatewayLink,
                         ::testing::Values(Ser2net::Accepter::RawTcp, Ser2net::Accepter::Rfc2217),
                         [](const auto& info) {
                             return info.param == Ser2net::Accepter::RawTcp ? "RawTcp" : "Rfc2217";
                         });

}  // namespace
