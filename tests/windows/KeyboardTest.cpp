// The keyboard on both windows: Return, keypad Enter and Space each click the focused push
// button once; no button is a default button; only the frame closes the remote.

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <array>
#include <vector>

#include "WindowFixture.h"
#include "windows/ColourButton.h"

namespace {

using testing_support::WindowTest;

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool clicks;
};

const KeyCase kKeys[] = {
    {"Return", Qt::Key_Return, Qt::NoModifier, true},
    {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, true},
    {"Space", Qt::Key_Space, Qt::NoModifier, true},
    {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, false},
    {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
};

// Presses `key` on `button` the way the keyboard does: to the focused widget.
void PressOn(QPushButton* button, const KeyCase& key) {
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, key.key, key.modifiers);
}

class Keyboard : public WindowTest {};

TEST_F(Keyboard, EnterAndSpaceClickTheFocusedButtonInTheMainWindow) {
    Start();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->CheckBox1->setChecked(true);
    form->UpdateLedPanel();
    int buttons = 0;
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        // The remote opens modally (its own test below); the language button writes the
        // settings file, which other tests cover.
        if (button == form->Button32 || button == form->language_select) {
            continue;
        }
        ++buttons;
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        for (const KeyCase& key : kKeys) {
            QSignalSpy clicked(button, &QAbstractButton::clicked);
            PressOn(button, key);
            EXPECT_EQ(clicked.count(), key.clicks ? 1 : 0)
                << key.name << " on " << button->objectName().toStdString();
        }
    }
    EXPECT_GT(buttons, 40);
}

// Enter held down: the key repeats. Events held back during a send reach the button
// without Qt's repeat mark, as X made them: a release and a press with one time stamp, or
// presses with no release between.
TEST_F(Keyboard, EnterHeldDownClicksOnceEvenWhenItsRepeatsLostTheirMark) {
    struct Event {
        QEvent::Type type;
        quint64 timeMs;
    };
    const struct {
        const char* what;
        std::vector<Event> events;
        int clicks;
    } cases[] = {
        {"repeats as release-and-press pairs",
         {{QEvent::KeyPress, 1000},
          {QEvent::KeyRelease, 1660},
          {QEvent::KeyPress, 1660},
          {QEvent::KeyRelease, 1700},
          {QEvent::KeyPress, 1700},
          {QEvent::KeyRelease, 1900}},
         1},
        {"repeats as presses alone",
         {{QEvent::KeyPress, 1000},
          {QEvent::KeyPress, 1660},
          {QEvent::KeyPress, 1700},
          {QEvent::KeyRelease, 1800}},
         1},
        {"two presses of the key",
         {{QEvent::KeyPress, 1000},
          {QEvent::KeyRelease, 1100},
          {QEvent::KeyPress, 1300},
          {QEvent::KeyRelease, 1400}},
         2},
        {"a press after a release we never saw, much later",
         {{QEvent::KeyPress, 1000}, {QEvent::KeyPress, 9000}, {QEvent::KeyRelease, 9100}},
         2},
    };
    Start();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QPushButton* button = form->Button2;
    quint64 base = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        button->setFocus(Qt::TabFocusReason);
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        for (const Event& e : c.events) {
            QKeyEvent key(e.type, Qt::Key_Return, Qt::NoModifier,
                          e.type == QEvent::KeyPress ? "\r" : "");
            key.setTimestamp(base + e.timeMs);
            QApplication::sendEvent(button, &key);
        }
        EXPECT_EQ(clicked.count(), c.clicks);
        base += 100000;  // each case on a later stretch of the clock
    }
}

TEST_F(Keyboard, EnterOpensTheRemoteAndClicksItsKeysWithoutClosingIt) {
    Start();
    form->show();
    bool opened = false;
    std::vector<std::string> clicked;
    QTimer::singleShot(0, [&] {
        opened = remote->isVisible();
        for (QPushButton* key : remote->findChildren<QPushButton*>()) {
            EXPECT_FALSE(key->isDefault());
            for (const KeyCase& k : kKeys) {
                QSignalSpy spy(key, &QAbstractButton::clicked);
                PressOn(key, k);
                if (spy.count() == 1) {
                    clicked.push_back(k.name);
                }
                EXPECT_EQ(spy.count(), k.clicks ? 1 : 0) << k.name;
                EXPECT_TRUE(remote->isVisible()) << k.name << " closed the remote";
            }
        }
        remote->close();
    });
    PressOn(form->Button32, kKeys[0]);  // Return on "Virtual Key"
    EXPECT_TRUE(opened);
    EXPECT_EQ(clicked.size(), 9u * 3u);
    EXPECT_FALSE(remote->isVisible());
}

TEST_F(Keyboard, TheFocusedSwatchShowsARingThatStandsOutOnItsColour) {
    Start();
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    for (TBitBtn* swatch : form->findChildren<TBitBtn*>()) {
        SCOPED_TRACE(swatch->objectName().toStdString());
        swatch->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(swatch->hasFocus());
        const QImage face = swatch->grab().toImage();
        const int scale = face.width() / swatch->width();
        auto at = [&](int x, int y) { return face.pixel(x * scale, y * scale) & 0xFFFFFF; };
        const QRgb colour = swatch->Colour().rgb() & 0xFFFFFF;
        const int middle = swatch->width() / 2;
        // From the bevel inwards, on every side: a black line, a white line, the colour.
        for (const auto& [x, y, dx, dy] : {std::array{3, middle, 1, 0},
                                           {middle, 3, 0, 1},
                                           {21, middle, -1, 0},
                                           {middle, 21, 0, -1}}) {
            EXPECT_EQ(at(x, y), 0x000000u) << x << "," << y;
            EXPECT_EQ(at(x + 2 * dx, y + 2 * dy), 0xFFFFFFu) << x << "," << y;
            EXPECT_EQ(at(x + 4 * dx, y + 4 * dy), colour) << x << "," << y;
        }
        EXPECT_EQ(at(middle, middle), colour);
    }
}

}  // namespace
