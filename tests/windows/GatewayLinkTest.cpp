// The window with its wall behind Debian's ser2net: a port that is a gateway's address is
// listed with that address, opens and sends as a local port does, and a gateway stopped
// while connected is a lost port (told once, in words about a gateway, the button back to
// "Open") that opens again by itself when the gateway is back at the same address; a
// gateway that no longer answers never holds up the window.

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
#include "support/SilentListener.h"
#include "support/TempDir.h"

namespace {

using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::Ser2net;
using testing_support::SilentListener;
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

// The loss of a network line says what happened to it, in the operator's language; the
// "unplugged?" of a local device would be wrong.
TEST_P(GatewayLink, TheLossBoxSaysTheGatewayStoppedAnsweringOrClosed) {
    const std::string address = gateway.Address(GetParam());
    ports.Link("com4", address);
    TForm1& w = Start();
    const struct {
        std::uint8_t language;
        std::string text;
    } cases[] = {
        {1, "COM device lost!\nThe gateway at " + address +
                " stopped answering or closed the connection: the port is closed, and reopens "
                "by itself when the gateway answers at that address again."},
        {0,
         "串口设备已断开!\n" + address +
             " 的网关已停止应答或关闭了连接，串口已关闭；该地址的网关恢复应答后将自动重新连接。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language == 0 ? "Chinese" : "English");
        if (LanguageIndex != c.language) {
            Click(w.language_select);
        }
        if (!SerialPort.IsOpened()) {
            Click(w.com_connect);
        }
        ASSERT_TRUE(SerialPort.IsOpened()) << static_cast<int>(SerialPort.LastOpenFailure());
        boxes.clear();
        gateway.Stop();
        ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); })) << "the loss went unnoticed";
        EXPECT_EQ(boxes[0].text.toStdString(), c.text);
        EXPECT_EQ(boxes[0].caption.toStdString(), c.language == 0 ? "提示" : "Warning");
        gateway.Start();
        ASSERT_TRUE(WaitFor([] { return SerialPort.IsOpened(); })) << "not reopened";
    }
}

// The same fixture for one kind: a gateway that no longer answers.
using SilentGatewayLink = GatewayLink;

// Every attempt to reopen the line runs while the window's thread goes on (this test runs
// on it), one at a time; the operator's own open waits for the attempt instead of racing
// it; and once the gateway answers again, the line comes back by itself.
TEST_F(SilentGatewayLink, TheWindowNeverWaitsOnAGatewayThatNoLongerAnswers) {
    const std::string address = gateway.Address(Ser2net::Accepter::Rfc2217);
    const int port = gateway.Port(Ser2net::Accepter::Rfc2217);
    ports.Link("com4", address);
    TForm1& w = Start();
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened()) << static_cast<int>(SerialPort.LastOpenFailure());
    gateway.Stop();
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); })) << "the loss went unnoticed";
    boxes.clear();
    // Where the gateway was: the host still answers, its server no longer does, so each
    // attempt to reopen the line waits out the whole negotiation.
    std::optional<SilentListener> silent(std::in_place, port);
    ASSERT_TRUE(silent->Listening());

    // Each connection is taken as it comes; whenever one comes, every earlier one has been
    // closed: no two attempts (nor an attempt and the operator's open) hold the gateway.
    std::vector<int> connections;
    int seenUnderWay = 0;  // attempts found holding their connection, from this thread
    const auto take = [&] {
        for (const int client : silent->Accept()) {
            for (const int earlier : connections) {
                EXPECT_FALSE(SilentListener::StillOpen(earlier)) << "two at once";
            }
            connections.push_back(client);
        }
        if (!connections.empty() && SilentListener::StillOpen(connections.back())) {
            ++seenUnderWay;
            return true;
        }
        return false;
    };
    // While an attempt waits for its answer, the window's thread handles events: this
    // test's own waiting, and a click on the language button.
    ASSERT_TRUE(WaitFor([&] { return take(); }, 20000)) << "no attempt seen under way";
    Click(w.language_select);
    EXPECT_EQ(w.windowTitle().toStdString(), "液晶拼接墙控制软件");
    Click(w.language_select);
    // They go on, one after another.
    ASSERT_TRUE(WaitFor([&] { return take() && connections.size() >= 2; }, 20000))
        << connections.size() << " attempts";
    EXPECT_FALSE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");

    // The operator presses "Open" while an attempt waits: that attempt ends first, then the
    // operator's own open, which meets the same silence and says so.
    ASSERT_TRUE(WaitFor([&] { return take(); }, 20000)) << "no attempt seen under way";
    const std::size_t before = connections.size();
    Click(w.com_connect);
    take();
    EXPECT_EQ(connections.size(), before + 1) << "the operator's open did not connect once";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(),
              "COM open error,please check it!\n" + address +
                  " did not answer in time: check the address, the network and the gateway.");
    EXPECT_FALSE(SerialPort.IsOpened());

    // The operator took charge: nothing is tried any more.
    const std::size_t afterOperator = connections.size();
    QTest::qWait(1500);
    take();
    EXPECT_EQ(connections.size(), afterOperator);

    // Lost again once back and opened, it comes back by itself when the gateway does.
    silent.reset();
    gateway.Start();
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened()) << static_cast<int>(SerialPort.LastOpenFailure());
    gateway.Stop();
    ASSERT_TRUE(WaitFor([] { return !SerialPort.IsOpened(); }));
    gateway.Start();
    ASSERT_TRUE(WaitFor([] { return SerialPort.IsOpened(); })) << "not reopened";
    Click(w.Button2);
    EXPECT_EQ(HexText(wall.ReadExactly(8)), "FF 08 3B 01 00 78 79 FF");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, GatewayLink,
                         ::testing::Values(Ser2net::Accepter::RawTcp, Ser2net::Accepter::Rfc2217),
                         [](const auto& info) {
                             return info.param == Ser2net::Accepter::RawTcp ? "RawTcp" : "Rfc2217";
                         });

}  // namespace
