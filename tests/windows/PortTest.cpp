// Port discovery from the serial device map and the connect toggle, on real
// pseudo-terminals named through a ports folder.

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>

#include "WindowFixture.h"
#include "support/Bytes.h"

namespace {

using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::WindowTest;

// Item texts of the box in list order, so a whole list can be compared at once.
QStringList Entries(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Three pseudo-terminals per test, named as COM ports through ports.Link before Start lists them.
class Ports : public WindowTest {
  protected:
    PseudoTerminal wallA, wallB, wallC;
};

// Names match regardless of case and are kept only for numbers 1 to 256 written without a leading
// zero. Each number is listed once and sorted numerically, so COM12 comes after COM3.
TEST_F(Ports, RefreshListsThePortsInNumericOrderWithTheirDevices) {
    ports.Link("com3", wallA.SlavePath());
    ports.Link("COM1", wallB.SlavePath());
    ports.Link("com12", wallC.SlavePath());
    ports.Link("com2", wallA.SlavePath());
    ports.Link("com256", wallB.SlavePath());
    ports.Link("com1", wallC.SlavePath());  // a second COM1, listed once
    // Zero, numbers past 256 and a leading zero are all left out of the list.
    for (const char* skipped : {"com0", "com257", "com1000", "com01"}) {
        ports.Link(skipped, wallA.SlavePath());
    }
    TForm1& w = Start();
    EXPECT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM1", "COM2", "COM3", "COM12", "COM256"}));
    // PortCount counts distinct numbers, so the two COM1 links count as one.
    EXPECT_EQ(w.PortCount, 5);
    EXPECT_EQ(w.ComboBox_COM->currentIndex(), 0);
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM1");
    // The entry shows the device that opening COM1 takes ("COM1" sorts before "com1").
    EXPECT_EQ(w.ComboBox_COM->itemData(0, Qt::ToolTipRole).toString().toStdString(),
              wallB.SlavePath());
    EXPECT_EQ(w.ComboBox_COM->itemData(2, Qt::ToolTipRole).toString().toStdString(),
              wallA.SlavePath());
    EXPECT_EQ(w.SelectedPortNumber(), 1);
}

// With nothing listed, the toggle opens nothing, shows no warning and keeps its Open label.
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
    // Index 1 is COM2, on wallB; the frame reaching wallB proves the open followed the chosen
    // entry.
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
    // Pressed again, the toggle opens the entry now chosen, COM1 on wallA, and wallB receives
    // nothing more.
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    Click(w.Button3);
    EXPECT_EQ(HexText(wallA.ReadExactly(8)), "FF 08 2B 00 00 78 79 FF");
    EXPECT_TRUE(wallB.ReadAvailable(100).empty());
    EXPECT_TRUE(boxes.empty());
}

// A refresh by hand while open keeps the port open and finds the choice by number. com1 lands
// before it, so COM7 moves from index 1 to 2 and is still the one shown.
TEST_F(Ports, RefreshLeavesAnOpenPortOpenAndChosenByNumber) {
    ports.Link("com3", wallA.SlavePath());
    ports.Link("com7", wallC.SlavePath());
    TForm1& w = Start();
    w.ComboBox_COM->setCurrentIndex(1);
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    ports.Link("com1", wallB.SlavePath());  // comes before the open port in the list
    Click(w.Button_reflash);
    EXPECT_TRUE(SerialPort.IsOpened());
    EXPECT_EQ(w.com_connect->text().toStdString(), "Close");
    EXPECT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM1", "COM3", "COM7"}));
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM7");

    // Closed, a refresh by hand starts again from the first entry.
    Click(w.com_connect);
    // Index 1 is COM3 here; the refresh below ignores it and picks the first entry.
    w.ComboBox_COM->setCurrentIndex(1);
    ports.Link("com2", wallB.SlavePath());
    Click(w.Button_reflash);
    EXPECT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM1", "COM2", "COM3", "COM7"}));
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM1");
    EXPECT_EQ(w.SelectedPortNumber(), 1);
}

// The watch relists on its own when com1 appears and keeps COM7 chosen. Only a refresh by hand
// moves the choice to the first entry.
TEST_F(Ports, AListChangedByItselfKeepsTheChosenPortARefreshByHandDoesNot) {
    ports.Link("com3", wallA.SlavePath());
    ports.Link("com7", wallC.SlavePath());
    TForm1& w = Start();
    w.ComboBox_COM->setCurrentIndex(1);
    ASSERT_EQ(w.SelectedPortNumber(), 7);

    // A device plugged in, listed before the chosen one: the choice stays.
    ports.Link("com1", wallB.SlavePath());
    // Runs the event loop for up to ten seconds so the watch can notice the new link. A timeout
    // shows up as the list check below failing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.ComboBox_COM->count() != 3 && std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(10);
    }
    ASSERT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM1", "COM3", "COM7"}));
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM7");
    EXPECT_EQ(w.SelectedPortNumber(), 7);

    // Asked for, the list starts again from its first entry, which the toggle opens.
    Click(w.Button_reflash);
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM1");
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    EXPECT_EQ(SerialPort.PortNumber(), 1);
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
    // The text names the device and the cause after the heading; the icon is Information and the
    // caption is Warning.
    EXPECT_EQ(boxes[0].icon, app::MessageBoxRequest::Icon::Information);
    EXPECT_EQ(boxes[0].caption.toStdString(), "Warning");
    EXPECT_EQ(boxes[0].text.toStdString(), "COM open error,please check it!\n" + wallA.SlavePath() +
                                               " is in use by another program.");
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");

    // The language button switches the same warning, heading, cause and caption alike.
    Click(w.language_select);
    Click(w.com_connect);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption.toStdString(), "提示");
    EXPECT_EQ(boxes[1].text.toStdString(), "串口被占用或者不存在此串口,请检查串口!\n" +
                                               wallA.SlavePath() + " 正被其他程序占用。");
    // Releases the lock along with the descriptor.
    close(holder);
}

TEST_F(Ports, ADeviceThatVanishedAfterTheRefreshShowsTheWarning) {
    // A link to a device that does not exist is left out, so only COM2 is listed.
    ports.Link("com1", "/dev/lcdwall-no-such-device");
    ports.Link("com2", wallA.SlavePath());
    TForm1& w = Start();
    ASSERT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM2"}));
    // The link goes after the listing. The press looks the name up again and warns that there is
    // no such port, rather than opening wallA's device from the earlier list.
    ASSERT_EQ(unlink((ports.Path() + "/com2").c_str()), 0);
    Click(w.com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(
        boxes[0].text.toStdString(),
        "COM open error,please check it!\nNo such serial port: refresh and choose one from the "
        "list.");
}

TEST_F(Ports, AnOpenPortThatLeftTheListIsStillTheOneShown) {
    ports.Link("com1", wallA.SlavePath());
    ports.Link("com3", wallB.SlavePath());
    TForm1& w = Start();
    w.ComboBox_COM->setCurrentIndex(1);
    Click(w.com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    // Its name goes; the line itself stays open.
    std::filesystem::remove(ports.Path() + "/com3");
    // Refreshed, the list drops COM3, yet the box still shows COM3 as the open port.
    // SelectedPortEntry is -1 because no entry matches it.
    Click(w.Button_reflash);
    EXPECT_TRUE(SerialPort.IsOpened());
    EXPECT_EQ(Entries(w.ComboBox_COM), (QStringList{"COM1"}));
    EXPECT_EQ(w.ComboBox_COM->currentText(), "COM3") << "another port shown as the open one";
    EXPECT_EQ(w.SelectedPortEntry(), -1);

    // Closed, it is not opened again by a press: it is no longer in the list.
    Click(w.com_connect);
    // The first press closes the port. The second has no listed entry to open, so it warns to
    // choose from the list, and that is the only box in this test.
    Click(w.com_connect);
    EXPECT_FALSE(SerialPort.IsOpened());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.endsWith("choose one from the list.")) << boxes[0].text.toStdString();
}

// Text typed into the editable box matches no entry, so SelectedPortEntry is -1 and the press
// warns instead of opening anything. A refresh chooses an entry again.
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
