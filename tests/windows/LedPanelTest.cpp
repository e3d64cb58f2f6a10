// The LED scaler and cut panel: sliders, step buttons, value labels, the OK frames and the
// check box that switches the panel.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "windows/TrackBar.h"

namespace {

using testing_support::HexText;
using testing_support::WindowTest;

// Fixture for the LED panel tests. StartEnabled is the usual entry point; the panel test that
// checks the disabled state calls Start directly.
class LedPanel : public WindowTest {
  protected:
    // Opens the window and ticks CheckBox1 so that the panel's controls take input. The tick takes
    // a pause of 100 of its own, so the recorded pauses are cleared afterwards: tests that count
    // pauses then see only their own.
    TForm1& StartEnabled() {
        Start();
        Click(form->CheckBox1);
        pauses.Clear();
        return *form;
    }
    static void ClickTimes(QWidget* button, int times) {
        for (int i = 0; i < times; ++i)
            Click(button);
    }
    // Press and release on the thumb without moving it.
    static void TouchThumb(TTrackBar* bar) {
        // Thumb centre in pixels for a 0 to 100 range, in integer maths: 7 + (width − 15) ×
        // position / 100. For example, a 215-pixel bar at 50 gives 7 + 200 × 50 / 100 = 107.
        const int x = 7 + (bar->width() - 15) * bar->Position() / 100;
        const QPoint thumb(x, bar->height() / 2);
        // Press and release land on the same point, so any change comes from the touch alone and
        // not from a drag.
        QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, thumb);
    }
};

// The expected values fit position × full scale / 100 with the fraction dropped. 33 of 1920 is
// 633.6, so 633; 99 of 1080 is 1069.2, so 1069; 1 of 1920 is 19.2, so 19.
TEST_F(LedPanel, SliderPositionsGiveTruncatedValues) {
    TForm1& w = StartEnabled();
    struct Case {
        TTrackBar* bar;
        QLabel* label;
        // Points at the form field the slider drives, so each row checks the stored number as well
        // as its label.
        std::int32_t* value;
        int position;
        int expected;
    };
    const Case cases[] = {
        {w.TrackBar_Scaler_X_Pos, w.Scaler_X_Pos, &w.ScalerX, 33, 633},
        {w.TrackBar_Scaler_Y_Pos, w.Scaler_Y_Pos, &w.ScalerY, 33, 356},
        {w.TrackBar_Cut_Y_Pos, w.Cut_Y_Pos, &w.CutY, 33, 396},
        {w.TrackBar_Scaler_Width, w.Scaler_Width, &w.ScalerWidth, 99, 1900},
        {w.TrackBar_Scaler_Height, w.Scaler_Height, &w.ScalerHeight, 99, 1069},
        {w.Cut_Scaler_Height, w.Cut_Height, &w.CutHeight, 99, 1188},
        {w.TrackBar_Cut_X_Pos, w.Cut_X_Pos, &w.CutX, 1, 19},
        {w.TrackBar_Cut_Width, w.Cut_Width, &w.CutWidth, 100, 1920},
        {w.TrackBar_Cut_Y_Pos, w.Cut_Y_Pos, &w.CutY, 0, 0},
        {w.TrackBar_Scaler_X_Pos, w.Scaler_X_Pos, &w.ScalerX, 67, 1286},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar->objectName().toStdString() + " at " + std::to_string(c.position));
        c.bar->SetPosition(c.position);
        EXPECT_EQ(*c.value, c.expected);
        EXPECT_EQ(c.label->text().toStdString(), std::to_string(c.expected));
    }
    EXPECT_TRUE(pauses.Pauses().empty());  // moving a slider sends nothing
}

TEST_F(LedPanel, StepsMoveTheSliderOnlyAtExactPositions) {
    TForm1& w = StartEnabled();
    // The window starts with this slider at 50, so ScalerX is 960 before the click and Button21
    // makes it 961.
    Click(w.Button21);
    EXPECT_EQ(w.Scaler_X_Pos->text(), "961");
    EXPECT_EQ(w.TrackBar_Scaler_X_Pos->Position(), 50);
    ClickTimes(w.Button21, 94);
    EXPECT_EQ(w.ScalerX, 1055);
    EXPECT_EQ(w.TrackBar_Scaler_X_Pos->Position(), 50);
    // This 95th step reaches 1056 = 1920 × 55 / 100. That is the first value above 960 that a
    // whole position gives, since 51 to 54 fall on fractions such as 979.2. So the slider jumps
    // from 50 to 55.
    Click(w.Button21);
    EXPECT_EQ(w.ScalerX, 1056);
    EXPECT_EQ(w.Scaler_X_Pos->text(), "1056");
    EXPECT_EQ(w.TrackBar_Scaler_X_Pos->Position(), 55);

    // The cut's Y row has a full scale of 1200: the slider follows every 12.
    ClickTimes(w.Button20, 1);
    EXPECT_EQ(w.Cut_Y_Pos->text(), "599");
    EXPECT_EQ(w.TrackBar_Cut_Y_Pos->Position(), 50);
    // From 599, eleven more steps down reach 588 = 1200 × 49 / 100, the next exact position below
    // 600.
    ClickTimes(w.Button20, 11);
    EXPECT_EQ(w.CutY, 588);
    EXPECT_EQ(w.TrackBar_Cut_Y_Pos->Position(), 49);
}

// Button13 takes one from ScalerX and Button21 adds one, leaving 961 while the slider still reads
// 50. Touching the thumb makes the value the slider's own again: 1920 × 50 / 100 = 960, and the
// label follows.
TEST_F(LedPanel, TouchingTheThumbResetsAFineAdjustment) {
    TForm1& w = StartEnabled();
    Click(w.Button13);
    EXPECT_EQ(w.Scaler_X_Pos->text(), "959");
    ClickTimes(w.Button21, 2);
    EXPECT_EQ(w.ScalerX, 961);
    TouchThumb(w.TrackBar_Scaler_X_Pos);
    EXPECT_EQ(w.TrackBar_Scaler_X_Pos->Position(), 50);
    EXPECT_EQ(w.ScalerX, 960);
    EXPECT_EQ(w.Scaler_X_Pos->text(), "960");
}

// The step buttons keep counting past what the sliders can show. Cut X goes below zero while its
// slider stays at 0, and Scaler Width goes above 1920 while its slider stays at 100.
TEST_F(LedPanel, ValuesRunPastTheSliderEnds) {
    TForm1& w = StartEnabled();
    w.TrackBar_Cut_X_Pos->SetPosition(0);
    Click(w.Button16);
    EXPECT_EQ(w.Cut_X_Pos->text(), "-1");
    ClickTimes(w.Button16, 95);
    EXPECT_EQ(w.CutX, -96);
    EXPECT_EQ(w.Cut_X_Pos->text(), "-96");
    EXPECT_EQ(w.TrackBar_Cut_X_Pos->Position(), 0);

    w.TrackBar_Scaler_Width->SetPosition(100);
    ClickTimes(w.Button26, 96);
    EXPECT_EQ(w.ScalerWidth, 2016);
    EXPECT_EQ(w.TrackBar_Scaler_Width->Position(), 100);

    // Out-of-range values go out as they are: -96 / 256 truncates to 0, so 00 A0.
    pauses.Clear();
    // The wall is a pseudo-terminal linked as com1; the refresh lists it so that connect opens it.
    testing_support::PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    Click(w.Button_reflash);
    Click(w.com_connect);
    // Button30 sends the cut values and Button29 the scaler values, one frame each. The scaler
    // frame carries the width 2016 as 07 E0, beyond the slider's 1920.
    Click(w.Button30);
    Click(w.Button29);
    EXPECT_EQ(HexText(wall.ReadExactly(22)),
              "FF 0B 34 00 A0 02 58 03 C0 02 58 "
              "FF 0B 33 03 C0 02 1C 07 E0 02 1C");
    // One pause of 100 per frame; the refresh and connect clicks, made after the clear, add none.
    EXPECT_EQ(pauses.Pauses(), (std::vector<unsigned>{100, 100}));
}

TEST_F(LedPanel, TheCheckBoxSwitchesTheFortyFourControlsAndNothingElse) {
    TForm1& w = Start();
    const QStringList panel = {"Label9",
                               "Label10",
                               "Label11",
                               "Label12",
                               "Label13",
                               "Label14",
                               "Label17",
                               "Label16",
                               "Label18",
                               "Label15",
                               "Button13",
                               "Button14",
                               "Button15",
                               "Button17",
                               "Button16",
                               "Button20",
                               "Button19",
                               "Button18",
                               "TrackBar_Scaler_X_Pos",
                               "TrackBar_Scaler_Y_Pos",
                               "TrackBar_Scaler_Width",
                               "TrackBar_Scaler_Height",
                               "TrackBar_Cut_X_Pos",
                               "TrackBar_Cut_Y_Pos",
                               "TrackBar_Cut_Width",
                               "Cut_Scaler_Height",
                               "Button21",
                               "Button27",
                               "Button26",
                               "Button25",
                               "Button24",
                               "Button23",
                               "Button22",
                               "Button28",
                               "Scaler_X_Pos",
                               "Scaler_Y_Pos",
                               "Scaler_Width",
                               "Scaler_Height",
                               "Cut_X_Pos",
                               "Cut_Y_Pos",
                               "Cut_Width",
                               "Cut_Height",
                               "Button29",
                               "Button30"};
    // Guards the list itself, so a name dropped or added by mistake is caught.
    ASSERT_EQ(panel.size(), 44);
    auto expectPanel = [&](bool enabled) {
        int seen = 0;
        for (QWidget* control : w.findChildren<QWidget*>()) {
            const QString name = control->objectName();
            // Unnamed widgets and Qt's internal qt_ children are skipped, so only the form's named
            // controls are counted.
            if (name.isEmpty() || name.startsWith(QStringLiteral("qt_")))
                continue;
            ++seen;
            // Panel members follow the check box; every other named control must stay enabled
            // either way.
            EXPECT_EQ(control->isEnabled(), panel.contains(name) ? enabled : true)
                << name.toStdString();
        }
        // The count of all named controls on the form. A control added or removed changes it and
        // fails the test until the panel list and this count are brought up to date.
        EXPECT_EQ(seen, 86);
    };
    expectPanel(false);
    // A slider moved while the panel is off still sets its value (1080 × 10 / 100 = 108), and
    // toggling the box twice keeps both the position and the value.
    w.TrackBar_Scaler_Y_Pos->SetPosition(10);
    Click(w.CheckBox1);
    expectPanel(true);
    Click(w.CheckBox1);
    expectPanel(false);
    EXPECT_EQ(w.TrackBar_Scaler_Y_Pos->Position(), 10);
    EXPECT_EQ(w.ScalerY, 108);
    // One pause of 100 per click of the box even with no port open, and no message box.
    EXPECT_EQ(pauses.Pauses(), (std::vector<unsigned>{100, 100}));
    EXPECT_TRUE(boxes.empty());
}

// The port is opened before the clicks so both frames reach the wall. The two eight-byte frames
// differ only in the third byte: 46 for ticking, 35 for unticking.
TEST_F(LedPanel, TheCheckBoxSendsEnableThenDisable) {
    testing_support::PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    TForm1& w = Start();
    Click(w.com_connect);
    Click(w.CheckBox1);
    Click(w.CheckBox1);
    EXPECT_EQ(HexText(wall.ReadExactly(16)), "FF 08 46 00 00 78 79 FF FF 08 35 00 00 78 79 FF");
}

}  // namespace
