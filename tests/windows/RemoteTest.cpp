// The virtual remote window: its pad, its modality, and that only its frame closes it.

#include <QPushButton>
#include <QTimer>

#include "WindowFixture.h"
#include "support/Bytes.h"

namespace {

using testing_support::HexText;
using testing_support::WindowTest;

// WhileOpen queues its body on a zero-delay timer before clicking Button32, which opens the remote
// window. The test expects `ran` once the click returns, so the body runs from the event loop that
// stays active while the window is up. Closing by the frame inside that body is what ends the
// click. Capturing by reference holds only because all of this finishes before WhileOpen returns.
class Remote : public WindowTest {
  protected:
    // Runs `while_open` once the remote window is up, then closes it by its frame.
    void WhileOpen(std::function<void()> whileOpen) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            whileOpen();
            remote->close();
        });
        Click(form->Button32);
        EXPECT_TRUE(ran);
        EXPECT_FALSE(remote->isVisible());
    }
};

// The nine keys sit on a 3×3 grid, with columns 80 px apart (56, 136, 216) and rows 48 px apart
// (64, 112, 160). Each key is 57×33. No key is a default or auto-default button, so Return presses
// none of them.
TEST_F(Remote, PadMatchesItsLayout) {
    Start();
    struct Key {
        const char* name;
        const char* caption;
        int left, top;
    };
    const Key keys[] = {
        {"Button9", "SP", 56, 64},    {"Button2", "UP", 136, 64},    {"Button1", "INPUT", 216, 64},
        {"Button5", "LEFT", 56, 112}, {"Button6", "OK", 136, 112},   {"Button4", "RIGHT", 216, 112},
        {"Button8", "MENU", 56, 160}, {"Button3", "DOWN", 136, 160}, {"Button7", "EXIT", 216, 160},
    };
    for (const Key& k : keys) {
        auto* key = remote->findChild<QPushButton*>(k.name);
        ASSERT_NE(key, nullptr) << k.name;
        EXPECT_EQ(key->text().toStdString(), k.caption);
        EXPECT_EQ(key->geometry(), QRect(k.left, k.top, 57, 33)) << k.name;
        EXPECT_FALSE(key->isDefault());
        EXPECT_FALSE(key->autoDefault());
    }
    // Tab order: INPUT, UP, DOWN, RIGHT, LEFT, OK, EXIT, MENU, SP.
    const char* order[] = {"Button1", "Button2", "Button3", "Button4", "Button5",
                           "Button6", "Button7", "Button8", "Button9"};
    // Starts at 1 so that each of the 8 neighbouring pairs among the 9 names is checked: button
    // i−1 must hand focus to button i.
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(remote->findChild<QWidget*>(order[i - 1])->nextInFocusChain()->objectName(),
                  order[i]);
    }
    EXPECT_EQ(remote->windowTitle().toStdString(), "遥控");
    // The window is built by Start but stays hidden until the main window's button opens it.
    EXPECT_FALSE(remote->isVisible());
}

TEST_F(Remote, OpensModallyAtItsPlaceAndKeysSendThroughTheMainWindow) {
    testing_support::PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    Start();
    Click(form->com_connect);
    // Drops the pauses recorded while connecting, so only those caused by the two keys are
    // compared below.
    pauses.Clear();
    WhileOpen([&] {
        EXPECT_TRUE(remote->isVisible());
        EXPECT_TRUE(remote->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), remote.get());
        EXPECT_EQ(remote->pos(), QPoint(538, 114));
        EXPECT_EQ(remote->frameGeometry().size(), QSize(334, 337));  // frame included
        Click(remote->Button9);
        Click(remote->Button6);
    });
    // Sixteen bytes make two 8-byte frames, SP first and then OK, in click order. They differ only
    // in their third byte.
    EXPECT_EQ(HexText(wall.ReadExactly(16)), "FF 08 4F 00 00 78 79 FF FF 08 4C 00 00 78 79 FF");
    // One pause of 100 follows each key sent.
    EXPECT_EQ(pauses.Pauses(), (std::vector<unsigned>{100, 100}));
}

TEST_F(Remote, NeitherKeysNorEscapeCloseIt) {
    Start();
    WhileOpen([&] {
        for (QPushButton* key : remote->findChildren<QPushButton*>()) {
            Click(key);
            EXPECT_TRUE(remote->isVisible()) << key->objectName().toStdString();
        }
        // These keys are sent only after every button has been clicked. The only way the window
        // closes is the frame close in WhileOpen.
        QTest::keyClick(remote.get(), Qt::Key_Escape);
        EXPECT_TRUE(remote->isVisible());
        QTest::keyClick(remote.get(), Qt::Key_Return);
        EXPECT_TRUE(remote->isVisible());
    });
}

TEST_F(Remote, ReopeningShowsTheSameWindowWhereItWasLeftAndSendsNothing) {
    testing_support::PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    Start();
    Click(form->com_connect);
    // Kept so the second opening can show that the window was reused, not rebuilt.
    TForm2* first = Form2;
    WhileOpen([&] { remote->move(600, 200); });
    WhileOpen([&] {
        EXPECT_EQ(Form2, first);
        EXPECT_EQ(remote->pos(), QPoint(600, 200));
    });
    // Opening, moving and closing the window alone puts no bytes on the line.
    EXPECT_TRUE(wall.ReadAvailable(100).empty());
}

}  // namespace
