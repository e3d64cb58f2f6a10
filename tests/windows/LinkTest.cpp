// The link as the window keeps it true: a device that goes away (while idle or in the
// middle of a caption) closes the port and is told once; one that comes back under the
// same number is opened again by itself; the port list follows devices coming and going.
// Real pseudo-terminals, named through a ports folder.

#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <functional>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "windows/LinkWatch.h"

namespace {

using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::WindowTest;
using Clock = std::chrono::steady_clock;

// Generous: the watch answers in milliseconds, but a loaded test machine may be slow.
constexpr int kEventuallyMs = 10000;

// Runs the event loop until `condition` holds or timeoutMs has passed.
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

QStringList Entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out << box->itemText(i);
    }
    return out;
}

std::string LostText(const std::string& device) {
    return "COM open error,please check it!\nIts device " + device +
           " is gone (unplugged?): the port is closed and reopens by itself when the device "
           "comes back.";
}

class Link : public WindowTest {
  protected:
    TForm1& StartConnected(PseudoTerminal& wall) {
        ports.Link("com1", wall.SlavePath());
        TForm1& w = Start();
        Click(w.com_connect);
        EXPECT_TRUE(SerialPort.IsOpened());
        return w;
    }
    void Relink(const std::string& name, const std::string& target) {
        std::filesystem::remove(ports.Path() + "/" + name);
        ports.Link(name, target);
    }
    PseudoTerminal wallA, wallB;
};

TEST_F(Link, AHangUpWhileIdleClosesThePortAndIsToldOnce) {
    TForm1& w = StartConnected(wallA);
    const std::string device = wallA.SlavePath();
    wallA.HangUp();
    // The name goes with the line (a number left behind could go to another terminal).
    std::filesystem::remove(ports.Path() + "/com1");

    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); })) << "the loss went unnoticed";
    EXPECT_FALSE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
    EXPECT_EQ(boxes[0].caption.toStdString(), "Warning");
    EXPECT_EQ(boxes[0].text.toStdString(), LostText(device));

    // Told once, however long it stays away; a command meanwhile is dropped like one to a
    // closed port, pause and all, and brings no box.
    QTest::qWait(3 * LinkWatch::kRetryWhileLostMs);
    pauses.Clear();
    Click(w.Button2);
    QTest::qWait(100);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(pauses.Pauses(), (std::vector<unsigned>{100}));
}

TEST_F(Link, AHangUpMidCaptionDropsTheRestOfItAtOnce) {
    TForm1& w = StartConnected(wallA);
    w.text_edit->setText(QString(100, QChar('x')));  // 200 bytes: 20 chunks
    int pausesTaken = 0;
    platform::SetSleepHook([&](unsigned) {
        if (++pausesTaken == 3) {
            wallA.HangUp();  // the wall goes away after the third chunk
        }
    });
    Click(w.Button12);
    platform::SetSleepHook([](unsigned) {});  // no pause left to take in this test

    // The fourth chunk met the dead line; no fifth was tried or waited for.
    EXPECT_EQ(pausesTaken, 4);
    EXPECT_FALSE(SerialPort.IsOpened());
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
}

TEST_F(Link, APortThatComesBackUnderItsNumberIsOpenedAgainByItself) {
    ports.Link("com2", wallB.SlavePath());
    TForm1& w = StartConnected(wallA);
    const unsigned lossesBefore = SerialPort.Losses();
    wallA.HangUp();
    std::filesystem::remove(ports.Path() + "/com1");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    EXPECT_EQ(SerialPort.Losses(), lossesBefore + 1);

    // The wall is back, on a new line behind the same number.
    PseudoTerminal wallC;
    const auto back = Clock::now();
    Relink("com1", wallC.SlavePath());
    ASSERT_TRUE(WaitFor([] { return SerialPort.IsOpened(); })) << "not reopened";
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back).count();
    RecordProperty("reopen_ms", static_cast<int>(tookMs));
    std::printf("reopened %lld ms after the port came back\n", static_cast<long long>(tookMs));
    EXPECT_EQ(SerialPort.PortNumber(), 1);
    EXPECT_EQ(w.com_connect->text().toStdString(), "Close");
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM1");
    Click(w.Button2);
    EXPECT_EQ(HexText(wallC.ReadExactly(8)), "FF 08 3B 01 00 78 79 FF");
    EXPECT_TRUE(wallB.ReadAvailable(100).empty());
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(Link, APortTheOperatorClosedStaysClosed) {
    TForm1& w = StartConnected(wallA);
    Click(w.com_connect);
    ASSERT_FALSE(SerialPort.IsOpened());
    // The same number comes and goes under the operator's closed port.
    Relink("com1", wallB.SlavePath());
    QTest::qWait(3 * LinkWatch::kRetryWhileLostMs);
    EXPECT_FALSE(SerialPort.IsOpened());

    // Nor does one that came back by itself once the operator has closed it.
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    wallB.HangUp();
    std::filesystem::remove(ports.Path() + "/com1");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    PseudoTerminal wallC;
    Relink("com1", wallC.SlavePath());
    ASSERT_TRUE(WaitFor([] { return SerialPort.IsOpened(); }));
    Click(w.com_connect);
    ASSERT_FALSE(SerialPort.IsOpened());
    PseudoTerminal wallD;
    Relink("com1", wallD.SlavePath());
    QTest::qWait(3 * LinkWatch::kRetryWhileLostMs);
    EXPECT_FALSE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
}

TEST_F(Link, ThePortListFollowsDevicesComingAndGoing) {
    ports.Link("com3", wallA.SlavePath());
    TForm1& w = Start();
    ASSERT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM3"}));

    ports.Link("com1", wallB.SlavePath());
    EXPECT_TRUE(WaitFor([&] { return Entries(w.ComboBox_COM) == QStringList{"COM1", "COM3"}; }));
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM3") << "the choice moved";

    std::filesystem::remove(ports.Path() + "/com3");
    EXPECT_TRUE(WaitFor([&] { return Entries(w.ComboBox_COM) == QStringList{"COM1"}; }));

    // The ports folder itself removed, and made again.
    std::filesystem::remove_all(ports.Path());
    EXPECT_TRUE(WaitFor([&] { return w.ComboBox_COM->count() == 0; }));
    std::filesystem::create_directory(ports.Path());
    ports.Link("com2", wallA.SlavePath());
    EXPECT_TRUE(WaitFor([&] { return Entries(w.ComboBox_COM) == QStringList{"COM2"}; }));

    // A device that goes away takes its entry with it.
    PseudoTerminal gone;
    ports.Link("com5", gone.SlavePath());
    EXPECT_TRUE(WaitFor([&] { return Entries(w.ComboBox_COM) == QStringList{"COM2", "COM5"}; }));
    gone.HangUp();
    EXPECT_TRUE(WaitFor([&] { return Entries(w.ComboBox_COM) == QStringList{"COM2"}; }));
    // (Its dangling link goes too: a new terminal could take the old name and bring it back.)
    std::filesystem::remove(ports.Path() + "/com5");

    // Changes that leave the ports as they were (another program's terminal coming and
    // going) leave the box alone, even what the operator is typing in it.
    w.ComboBox_COM->lineEdit()->selectAll();
    QTest::keyClicks(w.ComboBox_COM->lineEdit(), "COM9");
    ASSERT_EQ(w.ComboBox_COM->currentText(), "COM9");
    {
        PseudoTerminal unrelated;
        QTest::qWait(10 * LinkWatch::kSettleAfterChangeMs);
    }
    QTest::qWait(10 * LinkWatch::kSettleAfterChangeMs);
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM9");
}

}  // namespace

namespace {

// The map is read from the environment once, when the window is made: a variable changed
// later (by a library, a child's set-up) moves neither the list, nor the open, nor what
// the watch follows.
TEST_F(Link, TheWindowListsOpensAndWatchesTheMapItStartedWith) {
    ports.Link("com1", wallA.SlavePath());
    TForm1& w = Start();
    testing_support::PortsDir later;
    later.Link("com5", wallB.SlavePath());

    Click(w.Button_reflash);
    EXPECT_EQ(Entries(w.ComboBox_COM), QStringList{"COM1"});
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    Click(w.Button3);
    EXPECT_EQ(HexText(wallA.ReadExactly(8)), "FF 08 2B 00 00 78 79 FF");

    PseudoTerminal wallC;
    ports.Link("com2", wallC.SlavePath());
    EXPECT_TRUE(WaitFor([&] {
        return Entries(w.ComboBox_COM) == QStringList{"COM1", "COM2"};
    })) << Entries(w.ComboBox_COM).join(' ').toStdString();
}

}  // namespace
