// The main window against its designed layout: kind, parent, place, size, tab order, the
// text it shows at start (English, no configuration, no ports) and whether it is enabled.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "WindowFixture.h"
#include "windows/ColourButton.h"
#include "windows/TrackBar.h"

namespace {

using testing_support::WindowTest;

// One row of kControls. kind is compared exactly with the meta-object class name, so a subclass of
// the expected kind fails. left and top are relative to the parent, and a nullptr text skips the
// text check. tab is the control's place among its siblings' tab stops, counted from 0 within each
// parent.
struct Expected {
    const char* name;
    const char* kind;
    const char* parent;  // "" for the window
    int left, top, width, height;
    int tab;  // -1: takes no focus
    const char* text;
    bool enabled;
};

// clang-format off
const Expected kControls[] = {
    {"GroupBox1", "QGroupBox", "", 8, 14, 689, 193, 0, "", true},
    {"com_lable", "QLabel", "GroupBox1", 16, 22, 65, 13, -1, "Com select", true},
    {"Label2", "QLabel", "GroupBox1", 16, 56, 65, 13, -1, "Screen Open", true},
    {"Label3", "QLabel", "GroupBox1", 304, 56, 65, 13, -1, "Text size", true},
    {"Label4", "QLabel", "GroupBox1", 16, 88, 65, 13, -1, "Text pos", true},
    {"Label5", "QLabel", "GroupBox1", 304, 88, 65, 13, -1, "Speed", true},
    {"Label6", "QLabel", "GroupBox1", 16, 120, 57, 13, -1, "Text color", true},
    {"Label7", "QLabel", "GroupBox1", 304, 120, 57, 13, -1, "BG color", true},
    {"Label8", "QLabel", "GroupBox1", 16, 157, 65, 13, -1, "Text", true},
    {"ComboBox_COM", "QComboBox", "GroupBox1", 88, 17, 97, 21, 0, "", true},
    {"com_connect", "QPushButton", "GroupBox1", 200, 14, 57, 25, 1, "Open", true},
    {"Button2", "QPushButton", "GroupBox1", 88, 48, 49, 25, 2, "Open", true},
    {"Button3", "QPushButton", "GroupBox1", 152, 48, 49, 25, 3, "Close", true},
    {"Button4", "QPushButton", "GroupBox1", 400, 48, 49, 25, 4, "Small", true},
    {"Button5", "QPushButton", "GroupBox1", 468, 48, 49, 25, 5, "Middle", true},
    {"Button6", "QPushButton", "GroupBox1", 536, 48, 49, 25, 6, "Large", true},
    {"Button7", "QPushButton", "GroupBox1", 88, 81, 49, 25, 7, "Top", true},
    {"Button8", "QPushButton", "GroupBox1", 152, 81, 49, 25, 8, "Bottom", true},
    {"Button9", "QPushButton", "GroupBox1", 400, 81, 49, 25, 9, "Still", true},
    {"Button10", "QPushButton", "GroupBox1", 468, 81, 49, 25, 10, "Middle", true},
    {"Button11", "QPushButton", "GroupBox1", 536, 81, 49, 25, 11, "Fast", true},
    {"text_edit", "QLineEdit", "GroupBox1", 88, 148, 497, 21, 12, "Welcome.....", true},
    {"Button12", "QPushButton", "GroupBox1", 600, 150, 49, 25, 13, "Send", true},
    {"Button_reflash", "QPushButton", "GroupBox1", 272, 14, 57, 25, 14, "Reflesh", true},
    {"language_select", "QPushButton", "GroupBox1", 616, 16, 49, 25, 15, "Chinese", true},
    {"BitBtn1", "TBitBtn", "GroupBox1", 88, 115, 25, 25, 16, "BitBtn1", true},
    {"BitBtn2", "TBitBtn", "GroupBox1", 120, 115, 25, 25, 17, "BitBtn1", true},
    {"BitBtn3", "TBitBtn", "GroupBox1", 152, 115, 25, 25, 18, "BitBtn1", true},
    {"BitBtn4", "TBitBtn", "GroupBox1", 184, 115, 25, 25, 19, "BitBtn1", true},
    {"BitBtn5", "TBitBtn", "GroupBox1", 216, 115, 25, 25, 20, "BitBtn1", true},
    {"BitBtn6", "TBitBtn", "GroupBox1", 248, 115, 25, 25, 21, "BitBtn1", true},
    {"BitBtn7", "TBitBtn", "GroupBox1", 400, 115, 25, 25, 22, "BitBtn7", true},
    {"BitBtn8", "TBitBtn", "GroupBox1", 432, 115, 25, 25, 23, "BitBtn7", true},
    {"BitBtn9", "TBitBtn", "GroupBox1", 464, 115, 25, 25, 24, "BitBtn7", true},
    {"BitBtn10", "TBitBtn", "GroupBox1", 496, 115, 25, 25, 25, "BitBtn7", true},
    {"BitBtn11", "TBitBtn", "GroupBox1", 528, 115, 25, 25, 26, "BitBtn7", true},
    {"BitBtn12", "TBitBtn", "GroupBox1", 560, 115, 25, 25, 27, "BitBtn7", true},
    {"BitBtn13", "TBitBtn", "GroupBox1", 592, 115, 25, 25, 28, "BitBtn7", true},
    {"Button1", "QPushButton", "GroupBox1", 400, 16, 73, 25, 29, "Merge/Single", true},
    {"Button32", "QPushButton", "GroupBox1", 520, 16, 65, 25, 30, "Virtual Key", true},
    {"GroupBox2", "QGroupBox", "", 8, 208, 689, 289, 1, "", true},
    {"Label9", "QLabel", "GroupBox2", 16, 40, 137, 13, -1, "Picture scaler", false},
    {"Label10", "QLabel", "GroupBox2", 24, 64, 65, 13, -1, "X pos", false},
    {"Label11", "QLabel", "GroupBox2", 24, 89, 65, 13, -1, "Y Pos", false},
    {"Label12", "QLabel", "GroupBox2", 24, 114, 65, 13, -1, "Width", false},
    {"Label13", "QLabel", "GroupBox2", 24, 140, 65, 13, -1, "Height", false},
    {"Label14", "QLabel", "GroupBox2", 16, 168, 129, 13, -1, "Picture cut", false},
    {"Label15", "QLabel", "GroupBox2", 24, 264, 65, 13, -1, "Height", false},
    {"Label16", "QLabel", "GroupBox2", 24, 217, 65, 13, -1, "Y Pos", false},
    {"Label17", "QLabel", "GroupBox2", 24, 194, 65, 13, -1, "X pos", false},
    {"Label18", "QLabel", "GroupBox2", 24, 240, 65, 13, -1, "Width", false},
    {"Scaler_X_Pos", "QLabel", "GroupBox2", 368, 64, 49, 13, -1, "960", false},
    {"Scaler_Y_Pos", "QLabel", "GroupBox2", 368, 88, 41, 13, -1, "540", false},
    {"Scaler_Width", "QLabel", "GroupBox2", 368, 112, 38, 13, -1, "960", false},
    {"Scaler_Height", "QLabel", "GroupBox2", 368, 136, 38, 13, -1, "540", false},
    {"Cut_X_Pos", "QLabel", "GroupBox2", 368, 192, 38, 13, -1, "960", false},
    {"Cut_Y_Pos", "QLabel", "GroupBox2", 368, 216, 38, 13, -1, "600", false},
    {"Cut_Width", "QLabel", "GroupBox2", 368, 240, 38, 13, -1, "960", false},
    {"Cut_Height", "QLabel", "GroupBox2", 368, 264, 38, 13, -1, "600", false},
    {"CheckBox1", "QCheckBox", "GroupBox2", 16, 16, 185, 17, 0, "LED Function Enabled", true},
    {"TrackBar_Scaler_X_Pos", "TTrackBar", "GroupBox2", 160, 59, 150, 20, 1, nullptr, false},
    {"TrackBar_Scaler_Height", "TTrackBar", "GroupBox2", 160, 136, 150, 20, 2, nullptr, false},
    {"TrackBar_Scaler_Y_Pos", "TTrackBar", "GroupBox2", 160, 84, 150, 20, 3, nullptr, false},
    {"TrackBar_Scaler_Width", "TTrackBar", "GroupBox2", 160, 110, 150, 20, 4, nullptr, false},
    {"TrackBar_Cut_X_Pos", "TTrackBar", "GroupBox2", 160, 190, 150, 20, 5, nullptr, false},
    {"TrackBar_Cut_Y_Pos", "TTrackBar", "GroupBox2", 160, 212, 150, 20, 6, nullptr, false},
    {"TrackBar_Cut_Width", "TTrackBar", "GroupBox2", 160, 236, 150, 20, 7, nullptr, false},
    {"Cut_Scaler_Height", "TTrackBar", "GroupBox2", 160, 259, 150, 20, 8, nullptr, false},
    {"Button13", "QPushButton", "GroupBox2", 128, 62, 22, 17, 9, "-", false},
    {"Button16", "QPushButton", "GroupBox2", 128, 190, 22, 17, 10, "-", false},
    {"Button17", "QPushButton", "GroupBox2", 128, 138, 22, 17, 11, "-", false},
    {"Button18", "QPushButton", "GroupBox2", 128, 262, 22, 17, 12, "-", false},
    {"Button21", "QPushButton", "GroupBox2", 320, 62, 22, 17, 13, "+", false},
    {"Button22", "QPushButton", "GroupBox2", 320, 238, 22, 17, 14, "+", false},
    {"Button23", "QPushButton", "GroupBox2", 320, 214, 22, 17, 15, "+", false},
    {"Button24", "QPushButton", "GroupBox2", 320, 190, 22, 17, 16, "+", false},
    {"Button25", "QPushButton", "GroupBox2", 320, 138, 22, 17, 17, "+", false},
    {"Button26", "QPushButton", "GroupBox2", 320, 110, 22, 17, 18, "+", false},
    {"Button27", "QPushButton", "GroupBox2", 320, 86, 22, 17, 19, "+", false},
    {"Button28", "QPushButton", "GroupBox2", 320, 262, 22, 17, 20, "+", false},
    {"Button29", "QPushButton", "GroupBox2", 448, 128, 65, 25, 21, "OK", false},
    {"Button30", "QPushButton", "GroupBox2", 448, 248, 65, 25, 22, "OK", false},
    {"Button14", "QPushButton", "", 136, 294, 22, 17, 2, "-", false},
    {"Button15", "QPushButton", "", 136, 320, 22, 17, 3, "-", false},
    {"Button19", "QPushButton", "", 136, 446, 22, 17, 4, "-", false},
    {"Button20", "QPushButton", "", 136, 422, 22, 17, 5, "-", false},
};
// clang-format on

QString ShownText(QWidget* control) {
    // Tries each widget kind in turn: a QCheckBox or QPushButton answers as a QAbstractButton, a
    // group box by its title and a combo box by its current item. Any other kind yields an empty
    // string.
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(control))
        return combo->currentText();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->title();
    return {};
}

class MainWindowLayout : public WindowTest {};

// Walks every row of kControls and checks each field against the live window, with the row's name
// as trace so a failure says which control it was.
TEST_F(MainWindowLayout, EveryControlStandsWhereTheLayoutPutsIt) {
    TForm1& window = Start();
    int count = 0;
    for (const Expected& e : kControls) {
        SCOPED_TRACE(e.name);
        auto* control = window.findChild<QWidget*>(QString::fromUtf8(e.name));
        // A missing control stops the test here, since every check below dereferences it.
        ASSERT_NE(control, nullptr);
        ++count;
        // className() is the most-derived class, so TBitBtn and TTrackBar must be found as
        // themselves, not as any base class.
        EXPECT_STREQ(control->metaObject()->className(), e.kind);
        // Controls placed on the window itself map to an empty name, matching the "" parent of
        // GroupBox1, GroupBox2 and Button14, 15, 19 and 20.
        const QString parent =
            control->parentWidget() == &window ? QString() : control->parentWidget()->objectName();
        EXPECT_EQ(parent.toStdString(), e.parent);
        // geometry() is in the parent's coordinates: com_lable at (16, 22) inside GroupBox1 at (8,
        // 14) lies at (24, 36) in the window.
        EXPECT_EQ(control->geometry(), QRect(e.left, e.top, e.width, e.height));
        if (e.text != nullptr) {
            EXPECT_EQ(ShownText(control).toStdString(), e.text);
        }
        // At start every control in GroupBox2 except CheckBox1 is disabled, and so are the four
        // -/+ buttons on the window itself; GroupBox1 is enabled throughout.
        EXPECT_EQ(control->isEnabled(), e.enabled);
        if (std::string(e.kind) != "QGroupBox") {  // the panels hold focus only for their controls
            // A row with tab -1 must have NoFocus, and any row with a tab value must take focus in
            // some way.
            EXPECT_EQ(control->focusPolicy() == Qt::NoFocus, e.tab < 0);
        }
    }
    // 86 is the length of kControls, and the ASSERT above makes every row count, so adding or
    // removing a row needs this number changed too.
    EXPECT_EQ(count, 86);
}

TEST_F(MainWindowLayout, TabOrderFollowsTheLayoutParentByParent) {
    TForm1& window = Start();
    // The window's own controls by tab order, each group box standing for its children.
    std::vector<QWidget*> expected;
    // Rows under `parent` that take focus, sorted by their tab value; the name is compared as a
    // string, so "" selects the window's own controls.
    auto tabbed = [&](const std::string& parent) {
        std::vector<const Expected*> rows;
        for (const Expected& e : kControls) {
            if (e.parent == parent && e.tab >= 0)
                rows.push_back(&e);
        }
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->tab < b->tab; });
        return rows;
    };
    // The top level runs GroupBox1 (tab 0), GroupBox2 (1), then Button14, 15, 19 and 20 (2 to 5).
    // Each group box is replaced by its children in their tab order, giving one flat list of 31 +
    // 23 + 4 = 58 widgets.
    for (const Expected* top : tabbed("")) {
        if (std::string(top->kind) == "QGroupBox") {
            for (const Expected* child : tabbed(top->name)) {
                expected.push_back(window.findChild<QWidget*>(child->name));
            }
        } else {
            expected.push_back(window.findChild<QWidget*>(top->name));
        }
    }
    // Each widget's successor in Qt's focus chain must be the next expected one. The chain also
    // passes through labels, group boxes and widgets that hand focus on through a proxy, so those
    // are stepped over. Disabled widgets are not skipped, so the second panel's order is checked
    // even while it is disabled. The step from the last widget back round to the first is not
    // checked.
    for (std::size_t i = 1; i < expected.size(); ++i) {
        QWidget* next = expected[i - 1]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || next->focusProxy() != nullptr) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next->objectName(), expected[i]->objectName())
            << "after " << expected[i - 1]->objectName().toStdString();
    }
}

// Title, position, frame size and fonts as the window first shows, with no configuration file
// written.
TEST_F(MainWindowLayout, WindowStartsAtItsDesignedPlaceWithTheConfiguredTitle) {
    TForm1& window = Start();
    EXPECT_EQ(window.windowTitle().toStdString(), "LCD Wall Control");  // before it first shows
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // pos() is the frame's top-left corner, placed at (374, 26); frameGeometry() includes the
    // title bar and borders, so width() and height() come out smaller than 718 by 535.
    EXPECT_EQ(window.pos(), QPoint(374, 26));
    EXPECT_EQ(window.frameGeometry().size(), QSize(718, 535));  // frame included
    // Every control keeps its place in what is left inside the frame.
    EXPECT_GE(window.width(), 8 + 689);
    // 697 (8 + 689) is the right edge of both group boxes and 497 (208 + 289) is the bottom of
    // GroupBox2, the furthest any row of kControls reaches.
    EXPECT_GE(window.height(), 208 + 289);
    EXPECT_EQ(window.windowTitle().toStdString(), "LCD Wall Control");  // never the layout's "s"
    // The window's font is 11 pixels, while Button21, a "+", and Button14, a "-", use 13 pixels.
    EXPECT_EQ(window.font().pixelSize(), 11);
    EXPECT_EQ(window.Button21->font().pixelSize(), 13);
    EXPECT_EQ(window.Button14->font().pixelSize(), 13);
}

// Every track bar runs from 0 to 100, starts at 50, and has a tick every 5 drawn below it and
// single steps of 1. Its page step is 5 for TrackBar_Scaler_X_Pos and 2 for all others.
TEST_F(MainWindowLayout, TrackBarsRunFromZeroToHundredWithTheirPageSteps) {
    TForm1& window = Start();
    for (TTrackBar* bar : window.findChildren<TTrackBar*>()) {
        SCOPED_TRACE(bar->objectName().toStdString());
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->Position(), 50);
        EXPECT_EQ(bar->tickInterval(), 5);
        EXPECT_EQ(bar->tickPosition(), QSlider::TicksBelow);
        EXPECT_EQ(bar->singleStep(), 1);
        EXPECT_EQ(bar->pageStep(), bar == window.TrackBar_Scaler_X_Pos ? 5 : 2);
    }
}

// Thirteen swatches: BitBtn1 to BitBtn6 and BitBtn7 to BitBtn12 carry the same six colours in the
// same order, and BitBtn13 has its own colour.
TEST_F(MainWindowLayout, SwatchesShowOnlyTheirColour) {
    TForm1& window = Start();
    window.show();
    struct Swatch {
        TBitBtn* button;
        QRgb colour;
    };
    const Swatch swatches[] = {
        {window.BitBtn1, 0xFF0000},  {window.BitBtn2, 0x00FF00},  {window.BitBtn3, 0xFFFF80},
        {window.BitBtn4, 0x8000FF},  {window.BitBtn5, 0x000000},  {window.BitBtn6, 0xFFFFFF},
        {window.BitBtn7, 0xFF0000},  {window.BitBtn8, 0x00FF00},  {window.BitBtn9, 0xFFFF80},
        {window.BitBtn10, 0x8000FF}, {window.BitBtn11, 0x000000}, {window.BitBtn12, 0xFFFFFF},
        {window.BitBtn13, 0xC0C0C0},
    };
    for (const Swatch& s : swatches) {
        SCOPED_TRACE(s.button->objectName().toStdString());
        // The four-pixel margin on each side leaves out the bevel, and the alpha byte is masked
        // off before comparing.
        const QImage face = s.button->grab().toImage();
        // The whole face inside the bevel is the one colour: no caption is drawn on it.
        for (int y = 4; y < face.height() - 4; ++y) {
            for (int x = 4; x < face.width() - 4; ++x) {
                // ASSERT_EQ ends the whole test at the first wrong pixel, so a caption drawn on a
                // swatch reports one coordinate rather than hundreds.
                ASSERT_EQ(face.pixel(x * face.width() / s.button->width(), y) & 0xFFFFFF, s.colour)
                    << x << "," << y;
            }
        }
    }
}

}  // namespace
