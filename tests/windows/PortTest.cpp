// Port discovery from the serial device map and the connect toggle, on real
// pseudo-terminals named through a ports folder.

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "windows/PortDiscovery.h"

namespace {

using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::WindowTest;

QStringList Entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

TEST(PortNameIndex, ComparesOnlyWhatFollowsTheFirstThreeCharacters) {
    struct Case {
        const char* data;
        int index;
    };
    const Case cases[] = {
        {"COM1", 0}, {"COM9", 8}, {"COM10", 9}, {"COM99", 98},  {"COM100", 99},  {"COM256", 255},
        {"XYZ5", 4}, {"com7", 6}, {"COM0", -1}, {"COM257", -1}, {"COM1000", -1}, {"COM01", -1},
        {"COM", -1}, {"", -1},    {"COMx", -1}, {"COM1a", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortNameIndex(c.data), c.index) << c.data;
    }
}

TEST(FindPorts, SortsByNumberKeepsDuplicatesAndReadsNoMoreThanTheLimit) {
    const std::vector<platform::SerialDeviceEntry> entries = {
        {"/dev/a", "COM12"}, {"/dev/b", "COM2"}, {"/dev/c", "COM0"},
        {"/dev/d", "COM2"},  {"/dev/e", "COM1"}, {"/dev/f", "COM3"},
    };
    const auto found = FindPorts(entries, 5);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].index, 0);
    EXPECT_EQ(found[0].device, "/dev/e");
    EXPECT_EQ(found[1].device, "/dev/b");  // equal ports keep the map's order
    EXPECT_EQ(found[2].device, "/dev/d");
    EXPECT_EQ(found[3].index, 11);
}

class Ports : public WindowTest {
  protected:
    PseudoTerminal wallA, wallB, wallC;
};

TEST_F(Ports, RefreshListsThePortsInNumericOrderWithTheirDevices) {
    ports.Link("com3", wallA.SlavePath());
    ports.Link("COM1", wallB.SlavePath());
    ports.Link("com12", wallC.SlavePath());
    ports.Link("com2", wallA.SlavePath());
    ports.Link("com256", wallB.SlavePath());
    ports.Link("com1", wallC.SlavePath());  // a second COM1
    for (const char* skipped : {"com0", "com257", "com1000", "com01"}) {
        ports.Link(skipped, wallA.SlavePath());
    }
    TForm1& w = Start();
    EXPECT_EQ(Entries(w.ComboBox_COM),
              (QStringList{"COM1", "COM1", "COM2", "COM3", "COM12", "COM256"}));
    EXPECT_EQ(w.PortCount, 6);
    EXPECT_EQ(w.ComboBox_COM->currentIndex(), 0);
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM1");
    EXPECT_EQ(w.ComboBox_COM->itemData(3, Qt::ToolTipRole).toString().toStdString(),
              wallA.SlavePath());
}

TEST_F(Ports, NoPortsLeaveAnEmptyBoxAndAConnectButtonThatDoesNothing) {
    TForm1& w = Start();
    EXPECT_EQ(w.ComboBox_COM->count(), 0);
    EXPECT_EQ(w.ComboBox_COM->currentText(), "");
    Click(w.com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
}

TEST_F(Ports, ConnectOpensTheChosenPortAndTheNextPressClosesIt) {
    ports.Link("com1", wallA.SlavePath());
    ports.Link("com2", wallB.SlavePath());
    TForm1& w = Start();
    w.ComboBox_COM->setCurrentIndex(1);
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Close");
    Click(w.Button2);
    EXPECT_EQ(HexText(wallB.ReadExactly(8)), "FF 08 3B 01 00 78 79 FF");

    // Choosing another entry while open: the press closes and does not open the other.
    w.ComboBox_COM->setCurrentIndex(0);
    Click(w.com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    Click(w.Button3);
    EXPECT_EQ(HexText(wallA.ReadExactly(8)), "FF 08 2B 00 00 78 79 FF");
    EXPECT_TRUE(wallB.ReadAvailable(100).empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Ports, RefreshLeavesAnOpenPortOpen) {
    ports.Link("com1", wallA.SlavePath());
    TForm1& w = Start();
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    ports.Link("com5", wallB.SlavePath());
    Click(w.Button_reflash);
    EXPECT_TRUE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Close");
    EXPECT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM1", "COM5"}));
}

TEST_F(Ports, APortThatCannotBeOpenedShowsTheWarningInTheCurrentLanguage) {
    ports.Link("com4", wallA.SlavePath());
    TForm1& w = Start();
    // Another program holds the port.
    const int holder = open(wallA.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    Click(w.com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, app::MessageBoxRequest::Icon::Information);
    EXPECT_EQ(boxes[0].caption.toStdString(), "Warning");
    EXPECT_EQ(boxes[0].text.toStdString(), "COM open error,please check it!\n" + wallA.SlavePath() +
                                               " is in use by another program.");
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");

    Click(w.language_select);
    Click(w.com_connect);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption.toStdString(), "提示");
    EXPECT_EQ(boxes[1].text.toStdString(), "串口被占用或者不存在此串口,请检查串口!\n" +
                                               wallA.SlavePath() + " 正被其他程序占用。");
    close(holder);
}

TEST_F(Ports, ADeviceThatVanishedAfterTheRefreshShowsTheWarning) {
    ports.Link("com1", "/dev/lcdwall-no-such-device");
    ports.Link("com2", wallA.SlavePath());
    TForm1& w = Start();
    ASSERT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM2"}));
    ASSERT_EQ(unlink((ports.Path() + "/com2").c_str()), 0);
    Click(w.com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0].text.toStdString(),
        "COM open error,please check it!\nNo such serial port: refresh and choose one from the "
        "list.");
}

TEST_F(Ports, TypingOverThePortBoxLeavesNothingChosen) {
    ports.Link("com1", wallA.SlavePath());
    TForm1& w = Start();
    w.ComboBox_COM->lineEdit()->selectAll();
    QTest::keyClicks(w.ComboBox_COM->lineEdit(), "COM9");
    EXPECT_EQ(w.SelectedPortEntry(), -1);
    Click(w.com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.endsWith("choose one from the list.")) << boxes[0].text.toStdString();
    // Choosing from the list again makes the press work.
    Click(w.Button_reflash);
    Click(w.com_connect);
    EXPECT_TRUE(SerialPort.IsOpened());
}

}  // namespace
