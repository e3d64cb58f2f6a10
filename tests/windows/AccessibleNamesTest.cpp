// What a screen reader is told about each control, through Qt's accessibility interface
// (the one its AT-SPI bridge reads): names that say what a control does in the current
// language, following a language switch and the port's state; swatches named and tipped by
// the colour they show; "+" and "-" named by the value they change.

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <map>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "support/SpokenNames.h"
#include "windows/ColourButton.h"
#include "windows/TrackBar.h"

namespace {

using testing_support::WindowTest;

using testing_support::kMainWindowNames;
using testing_support::kRemoteNames;
using testing_support::Named;

// An empty string stands in when Qt has no accessible interface for the widget, so a missing
// interface shows as a wrong name rather than a null dereference.
std::string NameOf(QWidget* control) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    return accessible != nullptr ? accessible->text(QAccessible::Name).toStdString() : "";
}

class AccessibleNames : public WindowTest {
  protected:
    // Each row's control is found by object name among all descendants, and the english flag picks
    // the column it is checked against. ASSERT leaves the method at the first missing control.
    void ExpectNames(QWidget& window, std::span<const Named> table, bool english) {
        for (const Named& row : table) {
            QWidget* control = window.findChild<QWidget*>(row.control);
            ASSERT_NE(control, nullptr) << row.control;
            EXPECT_EQ(NameOf(control), english ? row.english : row.chinese) << row.control;
        }
    }
    // Every control the keyboard can reach is in the table: a new control without a name
    // shows here.
    static void ExpectEveryReachableControlListed(QWidget& window, std::span<const Named> table) {
        // findChildren searches recursively, so controls nested in group boxes and panels are
        // checked too.
        for (QWidget* control : window.findChildren<QWidget*>()) {
            // The port box's list of entries is a pop-up window of its own.
            if (control->window() != &window || control->focusPolicy() == Qt::NoFocus ||
                control->focusProxy() != nullptr ||
                (qobject_cast<QLineEdit*>(control) &&
                 qobject_cast<QComboBox*>(control->parent()))) {
                // Controls with a focus proxy are skipped as well, since the keyboard lands on the
                // proxy instead.
                continue;  // the port box's own text field is part of the port box
            }
            // Rows are matched by object name, so a reachable control with an empty object name is
            // reported as "no name for " followed by its class.
            const std::string name = control->objectName().toStdString();
            EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                                    [&](const Named& row) { return name == row.control; }))
                << "no name for " << name << " (" << control->metaObject()->className() << ")";
        }
    }
};

// Language_Select=1 starts in English, as the first two name checks expect; the later test with 0
// expects Chinese.
TEST_F(AccessibleNames, EveryControlSaysWhatItDoesInEitherLanguage) {
    WriteConfig("[Normal]\nLanguage_Select=1\n");
    Start();
    ExpectEveryReachableControlListed(*form, kMainWindowNames);
    ExpectEveryReachableControlListed(*remote, kRemoteNames);
    ExpectNames(*form, kMainWindowNames, true);
    ExpectNames(*remote, kRemoteNames, true);
    // The language button, as the operator presses it: both windows follow at once.
    Click(form->language_select);
    ExpectNames(*form, kMainWindowNames, false);
    ExpectNames(*remote, kRemoteNames, false);
    Click(form->language_select);
    ExpectNames(*form, kMainWindowNames, true);
    ExpectNames(*remote, kRemoteNames, true);
}

TEST_F(AccessibleNames, TheRemoteStartsInTheConfiguredLanguage) {
    WriteConfig("[Normal]\nLanguage_Select=0\n");
    Start();
    ExpectNames(*form, kMainWindowNames, false);
    ExpectNames(*remote, kRemoteNames, false);
}

// The colour is read from the swatch's rendered face rather than from any property, so the name
// and tip must agree with what is drawn.
TEST_F(AccessibleNames, ASwatchIsNamedAndTippedByTheColourItShows) {
    Start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const std::map<QRgb, std::pair<std::string, std::string>> colours = {
        {0xFF0000, {"red", "红色"}},
        {0x00FF00, {"green", "绿色"}},
        {0xFFFF80, {"light yellow", "浅黄色"}},
        {0x8000FF, {"violet", "紫色"}},
        {0x000000, {"black", "黑色"}},
        {0xFFFFFF, {"white", "白色"}},
        {0xC0C0C0, {"silver grey", "银灰色"}},
    };
    for (const bool english : {true, false}) {
        // The language is set directly and reapplied, with no button press, to check both columns
        // of the colour table.
        LanguageIndex = english ? 1 : 0;
        form->ApplyLanguage();
        for (TBitBtn* swatch : form->findChildren<TBitBtn*>()) {
            SCOPED_TRACE(swatch->objectName().toStdString());
            const QImage face = swatch->grab().toImage();
            // The alpha byte is masked off, so an opaque red pixel 0xFFFF0000 becomes 0xFF0000 and
            // matches the table key.
            const QRgb shown = face.pixel(face.width() / 2, face.height() / 2) & 0xFFFFFF;
            ASSERT_EQ(colours.count(shown), 1u) << std::hex << shown;
            const std::string& colour =
                english ? colours.at(shown).first : colours.at(shown).second;
            const std::string name = NameOf(swatch);
            // Only the name's tail must be the colour word; whatever comes before it is not
            // checked. The tooltip must be the word alone.
            EXPECT_EQ(name.substr(name.size() - colour.size()), colour) << name;
            EXPECT_EQ(swatch->toolTip().toStdString(), colour);
        }
    }
}

TEST_F(AccessibleNames, PlusAndMinusAreNamedByTheValueTheyChange) {
    Start();
    Click(form->CheckBox1);
    // The value labels and the sliders' names, by the slider each label belongs to.
    const std::pair<QLabel*, TTrackBar*> values[] = {
        {form->Scaler_X_Pos, form->TrackBar_Scaler_X_Pos},
        {form->Scaler_Y_Pos, form->TrackBar_Scaler_Y_Pos},
        {form->Scaler_Width, form->TrackBar_Scaler_Width},
        {form->Scaler_Height, form->TrackBar_Scaler_Height},
        {form->Cut_X_Pos, form->TrackBar_Cut_X_Pos},
        {form->Cut_Y_Pos, form->TrackBar_Cut_Y_Pos},
        {form->Cut_Width, form->TrackBar_Cut_Width},
        {form->Cut_Height, form->Cut_Scaler_Height},
    };
    // Counts the "+" and "-" buttons found; the expected 16 is two per value for the eight pairs
    // listed.
    int steppers = 0;
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        const QString caption = button->text();
        if (caption != "+" && caption != "-") {
            continue;
        }
        ++steppers;
        SCOPED_TRACE(button->objectName().toStdString());
        // Snapshots every label before the click, in the same order as values, so index i compares
        // the same label after.
        std::vector<std::pair<QLabel*, int>> before;
        for (const auto& [label, bar] : values) {
            before.emplace_back(label, label->text().toInt());
        }
        Click(button);
        int changed = 0;
        for (std::size_t i = 0; i < std::size(values); ++i) {
            // Exactly one label may move, and only by one step: after "+" a label at 10 must read
            // 11. The button's name is then that slider's name followed by ": increase".
            const int delta = values[i].first->text().toInt() - before[i].second;
            if (delta == 0) {
                continue;
            }
            ++changed;
            EXPECT_EQ(delta, caption == "+" ? 1 : -1);
            const std::string direction = caption == "+" ? "increase" : "decrease";
            EXPECT_EQ(NameOf(button), NameOf(values[i].second) + ": " + direction);
            // The slider tells the value itself, not only its position from 0 to 100.
            EXPECT_EQ(QAccessible::queryAccessibleInterface(values[i].second)
                          ->text(QAccessible::Description),
                      values[i].first->text());
        }
        EXPECT_EQ(changed, 1);
    }
    EXPECT_EQ(steppers, 16);
}

TEST_F(AccessibleNames, TheConnectButtonSaysWhatItWillDoWithThePort) {
    testing_support::PseudoTerminal wall;
    // com1 is linked to the pseudo-terminal's slave side, so opening com1 opens a line the test
    // can read.
    ports.Link("com1", wall.SlavePath());
    Start();
    // The name tells the next action: "Open the port" while closed, and kConnectWhileOpen's
    // English text while open.
    EXPECT_EQ(NameOf(form->com_connect), "Open the port");
    Click(form->com_connect);
    ASSERT_TRUE(SerialPort.IsOpened());
    EXPECT_EQ(NameOf(form->com_connect), testing_support::kConnectWhileOpen.english);
    Click(form->com_connect);
    EXPECT_EQ(NameOf(form->com_connect), "Open the port");
}

TEST_F(AccessibleNames, TheCheckBoxsToggleActionSwitchesTheLedFunctionAsAClickDoes) {
    testing_support::PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    Start();
    // The port is opened first, so the toggles below send frames the test reads from the terminal.
    Click(form->com_connect);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(form->CheckBox1);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->actionInterface(), nullptr);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_TRUE(box->state().checkable);
    // The toggle goes through the accessibility action, not a mouse click, and QTRY_VERIFY retries
    // while processing events, so an effect that arrives later than doAction still counts.
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(form->CheckBox1->isChecked());
    EXPECT_TRUE(box->state().checked);
    EXPECT_TRUE(form->Button29->isEnabled());
    // Each toggle must put exactly one 8-byte frame on the line, and the two frames differ.
    EXPECT_EQ(testing_support::HexText(wall.ReadExactly(8)), "FF 08 46 00 00 78 79 FF");
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(!form->CheckBox1->isChecked());
    EXPECT_FALSE(form->Button29->isEnabled());
    EXPECT_EQ(testing_support::HexText(wall.ReadExactly(8)), "FF 08 35 00 00 78 79 FF");
}

// The main window reports the Window role, while the remote reports Dialog.
TEST_F(AccessibleNames, TheMainWindowIsToldAsAWindow) {
    Start();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.get())->role(), QAccessible::Window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(remote.get())->role(), QAccessible::Dialog);
}

}  // namespace
