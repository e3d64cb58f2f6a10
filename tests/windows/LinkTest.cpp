// The link as the window keeps it true: a device that goes away (while idle or in the
// middle of a caption) closes the port and is told once; one that comes back under the
// same number is opened again by itself only when it proves to be the device that was
// lost; the port list follows devices coming and going. Real pseudo-terminals, named
// through a ports folder; a made-up /dev/serial/by-id gives some of them a USB adapter's
// lasting name.

#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "WindowFixture.h"
#include "platform/DeviceIdentity.h"
#include "support/Bytes.h"
#include "support/TempDir.h"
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

// The loss box of a device that cannot prove to be itself when back (a pseudo-terminal).
std::string LostText(const std::string& device) {
    return "COM device lost!\nIts device " + device +
           " is gone (unplugged?): the port is closed. Open it again once the device is back.";
}
// The same for one that can (a USB adapter known by its by-id name).
std::string LostAdapterText(const std::string& device) {
    return "COM device lost!\nIts device " + device +
           " is gone (unplugged?): the port is closed, and reopens by itself when the same "
           "device comes back.";
}

class Link : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        std::filesystem::create_directories(byId());
        platform::SetDeviceIdentityRoots(
            platform::DeviceIdentityRoots{devTree.File("sys/class/tty"), devTree.File("dev")});
    }
    void TearDown() override {
        platform::SetDeviceIdentityRoots(std::nullopt);
        WindowTest::TearDown();
    }
    std::string byId() const { return devTree.File("dev/serial/by-id"); }
    // Gives `line` a USB adapter's lasting name, as udev would.
    void NameAdapter(const std::string& name, const PseudoTerminal& line) {
        std::filesystem::remove(byId() + "/" + name);
        std::filesystem::create_symlink(line.SlavePath(), byId() + "/" + name);
    }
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
    testing_support::TempDir devTree;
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

TEST_F(Link, AnAdapterThatComesBackUnderItsNumberIsOpenedAgainByItself) {
    constexpr char kAdapter[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    NameAdapter(kAdapter, wallA);
    ports.Link("com2", wallB.SlavePath());
    TForm1& w = StartConnected(wallA);
    const unsigned lossesBefore = SerialPort.Losses();
    wallA.HangUp();
    std::filesystem::remove(ports.Path() + "/com1");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    EXPECT_EQ(SerialPort.Losses(), lossesBefore + 1);
    EXPECT_EQ(boxes[0].text.toStdString(), LostAdapterText(wallA.SlavePath()));

    // The adapter is back, on a new device behind the same number and the same name.
    PseudoTerminal wallC;
    const auto back = Clock::now();
    NameAdapter(kAdapter, wallC);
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

TEST_F(Link, ANumberThatComesBackOnAnotherDeviceStaysClosed) {
    const struct Case {
        const char* what;
        const char* lostName;  // the lost line's adapter name; empty: a plain terminal
        const char* newName;   // that of the line the number leads to next
        bool told;             // a box says the number leads elsewhere now
    } cases[] = {
        // A pseudo-terminal's number is handed to the next terminal made: it proves nothing,
        // and the loss box already said the operator opens it.
        {"a terminal, then another on its number", "", "", false},
        {"an adapter, then another adapter", "usb-FTDI_A50285BI-if00-port0",
         "usb-FTDI_B7720CQ1-if00-port0", true},
        {"an adapter, then a terminal", "usb-FTDI_A50285BI-if00-port0", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        auto lost = std::make_unique<PseudoTerminal>();
        if (*c.lostName) {
            NameAdapter(c.lostName, *lost);
        }
        std::filesystem::remove(ports.Path() + "/com1");
        TForm1& w = StartConnected(*lost);
        const std::string lostDevice = lost->SlavePath();
        lost->HangUp();
        // Its names go with it, as udev removes an unplugged adapter's.
        std::filesystem::remove(ports.Path() + "/com1");
        if (*c.lostName) {
            std::filesystem::remove(byId() + "/" + c.lostName);
        }
        ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes[0].text.toStdString(),
                  *c.lostName ? LostAdapterText(lostDevice) : LostText(lostDevice));

        PseudoTerminal other;
        if (*c.newName) {
            NameAdapter(c.newName, other);
        }
        Relink("com1", other.SlavePath());
        if (c.told) {
            ASSERT_TRUE(WaitFor([&] { return boxes.size() == 2; }));
            EXPECT_EQ(boxes[1].caption.toStdString(), "Warning");
            EXPECT_EQ(boxes[1].text.toStdString(),
                      "COM port not reopened!\nCOM1 now leads to " + other.SlavePath() +
                          ", which is not provably the device that was lost: the port stays "
                          "closed. Open it yourself if it is the wall's.");
        }
        QTest::qWait(3 * LinkWatch::kRetryWhileLostMs);
        EXPECT_FALSE(SerialPort.IsOpened());
        EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
        EXPECT_EQ(boxes.size(), c.told ? 2u : 1u) << "told more than once";
        EXPECT_TRUE(other.ReadAvailable(100).empty());

        // The operator opens it: it is theirs to judge.
        Click(w.com_connect);
        EXPECT_TRUE(SerialPort.IsOpened());
        Click(w.com_connect);
        if (*c.lostName) {
            std::filesystem::remove(byId() + "/" + c.lostName);
        }
        if (*c.newName) {
            std::filesystem::remove(byId() + "/" + c.newName);
        }
        remote.reset();
        Form2 = nullptr;
        form.reset();
        Form1 = nullptr;
    }
}

TEST_F(Link, TheLossBoxHasAHeadingOfItsOwnInBothLanguages) {
    const struct {
        std::uint8_t language;
        const char* heading;
        const char* caption;
    } cases[] = {{0, "串口设备已断开!", "提示"}, {1, "COM device lost!", "Warning"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heading);
        boxes.clear();
        PseudoTerminal line;
        std::filesystem::remove(ports.Path() + "/com1");
        TForm1& w = StartConnected(line);
        if (LanguageIndex != c.language) {
            Click(w.language_select);
        }
        line.HangUp();
        ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes[0].caption.toStdString(), c.caption);
        const std::string text = boxes[0].text.toStdString();
        EXPECT_EQ(text.substr(0, text.find('\n')), c.heading);
        // Nothing failed to open.
        EXPECT_EQ(text.find(TextTable.Text(kTextOpenError)), std::string::npos);
        remote.reset();
        Form2 = nullptr;
        form.reset();
        Form1 = nullptr;
    }
}

TEST_F(Link, AFlappingLineBringsOneBoxAtATime) {
    constexpr char kAdapter[] = "usb-wall-controller-if00-port0";
    constexpr int kFlaps = 25;
    auto line = std::make_unique<PseudoTerminal>();
    NameAdapter(kAdapter, *line);
    std::vector<std::unique_ptr<PseudoTerminal>> gone;
    TForm1& w = StartConnected(*line);

    // The line goes and comes back, again and again, as soon as the port has it open.
    int flaps = 0;
    QTimer flapper;
    flapper.setInterval(10);
    QObject::connect(&flapper, &QTimer::timeout, [&] {
        if (flaps >= kFlaps || !SerialPort.IsOpened()) {
            return;
        }
        line->HangUp();
        gone.push_back(std::exchange(line, std::make_unique<PseudoTerminal>()));
        NameAdapter(kAdapter, *line);
        Relink("com1", line->SlavePath());
        ++flaps;
    });
    // Done once every flap has been heard of as a loss and the line is open again.
    const unsigned lossesBefore = SerialPort.Losses();
    const auto settled = [&] {
        return flaps >= kFlaps && SerialPort.Losses() == lossesBefore + kFlaps &&
               SerialPort.IsOpened();
    };
    // A real box is modal: its own event loop runs until the operator closes it, and the
    // line goes on coming and going meanwhile.
    int depth = 0;
    int deepest = 0;
    app::SetMessageBoxHook([&](const app::MessageBoxRequest& box) {
        boxes.push_back(box);
        deepest = std::max(deepest, ++depth);
        if (depth == 1) {
            WaitFor(settled, 60000);
        }
        --depth;
    });
    flapper.start();
    ASSERT_TRUE(WaitFor(settled, 60000)) << flaps << " flaps";
    flapper.stop();
    QTest::qWait(10 * LinkWatch::kSettleAfterChangeMs);
    EXPECT_EQ(deepest, 1) << "boxes were stacked";
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(w.com_connect->text().toStdString(), "Close");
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
    NameAdapter("usb-wall-if00-port0", wallB);
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    wallB.HangUp();
    std::filesystem::remove(ports.Path() + "/com1");
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    PseudoTerminal wallC;
    NameAdapter("usb-wall-if00-port0", wallC);
    Relink("com1", wallC.SlavePath());
    ASSERT_TRUE(WaitFor([] { return SerialPort.IsOpened(); }));
    Click(w.com_connect);
    ASSERT_FALSE(SerialPort.IsOpened());
    PseudoTerminal wallD;
    NameAdapter("usb-wall-if00-port0", wallD);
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

TEST_F(Link, AHotPlugRefreshLeavesWhatTheOperatorIsTyping) {
    ports.Link("com3", wallA.SlavePath());
    TForm1& w = Start();
    w.ComboBox_COM->lineEdit()->selectAll();
    QTest::keyClicks(w.ComboBox_COM->lineEdit(), "COM1");
    ASSERT_EQ(w.ComboBox_COM->currentText(), "COM1");

    // A port appears, and another goes, while the operator is typing.
    ports.Link("com2", wallB.SlavePath());
    EXPECT_TRUE(WaitFor([&] { return w.ComboBox_COM->count() == 2; }));
    std::filesystem::remove(ports.Path() + "/com3");
    EXPECT_TRUE(WaitFor([&] { return Entries(w.ComboBox_COM) == QStringList{"COM2"}; }));
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM1");
    EXPECT_EQ(w.ComboBox_COM->lineEdit()->cursorPosition(), 4);
    // Typing goes on where it was.
    QTest::keyClicks(w.ComboBox_COM->lineEdit(), "0");
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM10");

    // A refresh by hand starts afresh, as before.
    Click(w.Button_reflash);
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM2");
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
