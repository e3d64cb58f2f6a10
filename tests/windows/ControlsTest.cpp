// Every control of both windows, clicked on the real widgets, against the bytes that reach
// a pseudo-terminal standing in for the wall.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "windows/ColourButton.h"
#include "windows/TrackBar.h"

namespace {

using testing_support::Bytes;
using testing_support::HexBytes;
using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::WindowTest;

// One window control and the hex text of the frames its click must put on the line.
struct ControlCase {
    const char* window;  // "main" or "remote"
    const char* control;
    const char* frame;
};

// clang-format off
const ControlCase kFrames[] = {
    {"main", "Button2", "FF 08 3B 01 00 78 79 FF"},
    {"main", "Button3", "FF 08 2B 00 00 78 79 FF"},
    {"main", "Button4", "FF 08 2F 00 00 78 79 FF"},
    {"main", "Button5", "FF 08 2F 01 00 78 79 FF"},
    {"main", "Button6", "FF 08 2F 0A 00 78 79 FF"},
    {"main", "Button7", "FF 08 2C 00 00 78 79 FF"},
    {"main", "Button8", "FF 08 2C 02 00 78 79 FF"},
    {"main", "Button9", "FF 08 2E 00 00 78 79 FF"},
    {"main", "Button10", "FF 08 2E 01 00 78 79 FF"},
    {"main", "Button11", "FF 08 2E 02 00 78 79 FF"},
    {"main", "BitBtn1", "FF 08 2D 00 00 78 79 FF"},
    {"main", "BitBtn2", "FF 08 2D 01 00 78 79 FF"},
    {"main", "BitBtn3", "FF 08 2D 02 00 78 79 FF"},
    {"main", "BitBtn4", "FF 08 2D 03 00 78 79 FF"},
    {"main", "BitBtn5", "FF 08 2D 04 00 78 79 FF"},
    {"main", "BitBtn6", "FF 08 2D 05 00 78 79 FF"},
    {"main", "BitBtn7", "FF 08 30 00 00 78 79 FF"},
    {"main", "BitBtn8", "FF 08 30 01 00 78 79 FF"},
    {"main", "BitBtn9", "FF 08 30 02 00 78 79 FF"},
    {"main", "BitBtn10", "FF 08 30 03 00 78 79 FF"},
    {"main", "BitBtn11", "FF 08 30 04 00 78 79 FF"},
    {"main", "BitBtn12", "FF 08 30 05 00 78 79 FF"},
    {"main", "BitBtn13", "FF 08 30 06 00 78 79 FF"},
    {"main", "Button1", "FF 08 4F 00 00 78 79 FF"},
    {"main", "Button12", "FF 0E 2A 01 57 00 65 00 6C 00 63 00 6F 00"
                         "FF 0E 2A 02 6D 00 65 00 2E 00 2E 00 2E 00"
                         "FF 0E 2A 03 2E 00 2E 00 FF FF FF FF FF FF"},
    {"main", "CheckBox1", "FF 08 46 00 00 78 79 FF"},
    {"main", "Button29", "FF 0B 33 03 C0 02 1C 03 C0 02 1C"},
    {"main", "Button30", "FF 0B 34 03 C0 02 58 03 C0 02 58"},
    {"remote", "Button1", "FF 08 47 00 00 78 79 FF"},
    {"remote", "Button2", "FF 08 48 00 00 78 79 FF"},
    {"remote", "Button3", "FF 08 49 00 00 78 79 FF"},
    {"remote", "Button4", "FF 08 4B 00 00 78 79 FF"},
    {"remote", "Button5", "FF 08 4A 00 00 78 79 FF"},
    {"remote", "Button6", "FF 08 4C 00 00 78 79 FF"},
    {"remote", "Button7", "FF 08 4E 00 00 78 79 FF"},
    {"remote", "Button8", "FF 08 4D 00 00 78 79 FF"},
    {"remote", "Button9", "FF 08 4F 00 00 78 79 FF"},
};
// clang-format on

std::vector<unsigned> PausesFor(const Bytes& frames) {
    std::vector<unsigned> out;
    // Steps through the frames using each frame's second byte as its length. A 14-byte frame
    // (0x0E) gets a 200 ms pause and any other length gets 100 ms. Button12's three 0E frames give
    // {200, 200, 200}, and Button29's single 0B frame gives {100}.
    for (std::size_t i = 0; i < frames.size(); i += frames[i + 1]) {
        out.push_back(frames[i + 1] == 14 ? 200u : 100u);
    }
    return out;
}

class Controls : public WindowTest {
  protected:
    QWidget* Find(const ControlCase& c) {
        QWidget* root =
            std::string(c.window) == "main" ? static_cast<QWidget*>(form.get()) : remote.get();
        return root->findChild<QWidget*>(c.control);
    }
    // Links com1 to the pseudo-terminal, starts the window, and opens the port, stopping the test
    // if the port does not open.
    void Connect() {
        ports.Link("com1", wall.SlavePath());
        Start();
        Click(form->com_connect);
        ASSERT_TRUE(SerialPort.IsOpened());
        // The LED controls are switched off at start; enable them without a frame.
        form->CheckBox1->setChecked(true);
        // Applies the tick to the LED panel so its controls respond, without the click that would
        // send a frame.
        form->UpdateLedPanel();
    }
    PseudoTerminal wall;
};

TEST_F(Controls, EachSendsItsExactFramesThenPauses) {
    Connect();
    for (const ControlCase& c : kFrames) {
        SCOPED_TRACE(std::string(c.window) + "." + c.control);
        QWidget* control = Find(c);
        ASSERT_NE(control, nullptr);
        // CheckBox1 is unticked first, so the click ticks it and sends the led-on frame (46 00)
        // listed in the table.
        if (control == form->CheckBox1) {
            form->CheckBox1->setChecked(false);
        }
        // Only the pauses of this one click are compared against those derived from its frames.
        pauses.Clear();
        Click(control);
        const Bytes expected = HexBytes(c.frame);
        EXPECT_EQ(HexText(wall.ReadExactly(expected.size())), HexText(expected));
        EXPECT_EQ(pauses.Pauses(), PausesFor(expected));
    }
    EXPECT_TRUE(wall.ReadAvailable(100).empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Controls, WithThePortClosedNothingIsSentButThePausesAreTaken) {
    ports.Link("com1", wall.SlavePath());
    Start();
    // Without a port, the LED panel is unlocked the same way, so its buttons still run their
    // sending paths.
    form->CheckBox1->setChecked(true);
    form->UpdateLedPanel();
    for (const ControlCase& c : kFrames) {
        SCOPED_TRACE(std::string(c.window) + "." + c.control);
        QWidget* control = Find(c);
        if (control == form->CheckBox1) {
            form->CheckBox1->setChecked(false);
        }
        pauses.Clear();
        Click(control);
        // Each click still pauses as if its frames had gone out, even though the port is closed.
        EXPECT_EQ(pauses.Pauses(), PausesFor(HexBytes(c.frame)));
    }
    EXPECT_TRUE(boxes.empty());
    // Nothing reached the line: open it now and find it empty.
    Click(form->com_connect);
    EXPECT_TRUE(wall.ReadAvailable(100).empty());
}

TEST_F(Controls, AChineseCaptionGoesOutAsUtf16) {
    Connect();
    // Each character goes out as two bytes, low byte first: 2D 4E, then 87 65. Both fit in one
    // 14-byte frame, and the frame's unused bytes are filled with FF.
    form->text_edit->setText(QStringLiteral("中文"));
    Click(form->Button12);
    EXPECT_EQ(HexText(wall.ReadExactly(14)), "FF 0E 2A 01 2D 4E 87 65 FF FF FF FF FF FF");
}

TEST_F(Controls, AnEmptyCaptionSendsNothingAndDoesNotPause) {
    Connect();
    form->text_edit->clear();
    Click(form->Button12);
    // An empty box gives no frame, so no pause is recorded either.
    EXPECT_TRUE(pauses.Pauses().empty());
    EXPECT_TRUE(wall.ReadAvailable(100).empty());
}

TEST_F(Controls, TheCaptionBoxHoldsTheLongestTextThatIsSentWhole) {
    Start();
    form->text_edit->clear();
    // Typing 600 characters leaves 500 in the box, the most a caption can hold.
    QTest::keyClicks(form->text_edit, QString(600, u'x'));
    EXPECT_EQ(form->text_edit->text().size(), 500);
}

TEST_F(Controls, ClicksChangeNothingInTheWindow) {
    Connect();
    const QString text = form->text_edit->text();
    // Sample buttons from several groups: caption, size, background colour and merge.
    for (const char* name : {"Button2", "Button6", "BitBtn13", "Button1"}) {
        Click(form->findChild<QWidget*>(name));
    }
    // Drains the frames these clicks sent, since this test checks only the window's state.
    wall.ReadAvailable(100);
    EXPECT_EQ(form->text_edit->text(), text);
    // The connect button still reads "Close", meaning the clicks left the port open.
    EXPECT_EQ(form->com_connect->text().toStdString(), "Close");
    for (QPushButton* button : form->GroupBox1->findChildren<QPushButton*>()) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    }
}

}  // namespace
