// The main window's stored layout: every control's kind (the member's type), parent,
// place, size, tab order, stored text and handler, in the order the layout creates them.
// The map of the window: each row ends with what the control is for; what a button sends
// is in Unit1's command rows and LED rows, read from the command table.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "app/ErrorBox.h"
#include "device_link/CaptionText.h"
#include "windows/AccessibleNames.h"
#include "windows/CaptionBox.h"
#include "windows/ColourButton.h"
#include "windows/TrackBar.h"
#include "windows/Unit1.h"
#include "windows/Unit1Layout.h"

using device_link::kMaxCaptionUnits;

namespace {

using Handler = void (TForm1::*)(QObject*);
constexpr int kNoTab = -1;

struct ControlRow {
    QWidget* (*create)(TForm1& form, QWidget* parent);
    const char* name;
    const char* parent;  // nullptr: the window itself
    int left, top, width, height;
    int tab;  // among the controls of the same parent; kNoTab for labels
    const char* text;
    Handler handler;
};

template <auto Member>
QWidget* Create(TForm1& form, QWidget* parent) {
    using Control = std::remove_pointer_t<std::remove_reference_t<decltype(form.*Member)>>;
    auto* control = new Control(parent);
    form.*Member = control;
    return control;
}

// clang-format off
constexpr ControlRow kLayout[] = {
    {Create<&TForm1::GroupBox1>, "GroupBox1", nullptr, 8, 14, 689, 193, 0, "", nullptr},  // caption and connection panel
    {Create<&TForm1::com_lable>, "com_lable", "GroupBox1", 16, 22, 65, 13, kNoTab, "串口", nullptr},  // "serial port" label of the port row
    {Create<&TForm1::Label2>, "Label2", "GroupBox1", 16, 56, 65, 13, kNoTab, "显示字幕", nullptr},  // "show caption" row label
    {Create<&TForm1::Label3>, "Label3", "GroupBox1", 304, 56, 65, 13, kNoTab, "文本大小", nullptr},  // "text size" row label
    {Create<&TForm1::Label4>, "Label4", "GroupBox1", 16, 88, 65, 13, kNoTab, "文本位置", nullptr},  // "text position" row label
    {Create<&TForm1::Label5>, "Label5", "GroupBox1", 304, 88, 65, 13, kNoTab, "字体速度", nullptr},  // "scroll speed" row label
    {Create<&TForm1::Label6>, "Label6", "GroupBox1", 16, 120, 57, 13, kNoTab, "文本颜色", nullptr},  // "text colour" row label
    {Create<&TForm1::Label7>, "Label7", "GroupBox1", 304, 120, 57, 13, kNoTab, "背景颜色", nullptr},  // "background colour" row label
    {Create<&TForm1::Label8>, "Label8", "GroupBox1", 16, 157, 65, 13, kNoTab, "文本设置", nullptr},  // "caption text" row label
    {Create<&TForm1::ComboBox_COM>, "ComboBox_COM", "GroupBox1", 88, 17, 97, 21, 0, "COM1", nullptr},  // port box: the ports of the device map
    {Create<&TForm1::com_connect>, "com_connect", "GroupBox1", 200, 14, 57, 25, 1, "连接", &TForm1::com_connectClick},  // open or close the chosen port
    {Create<&TForm1::Button2>, "Button2", "GroupBox1", 88, 48, 49, 25, 2, "打开", &TForm1::Button2Click},  // caption on
    {Create<&TForm1::Button3>, "Button3", "GroupBox1", 152, 48, 49, 25, 3, "关闭", &TForm1::Button3Click},  // caption off
    {Create<&TForm1::Button4>, "Button4", "GroupBox1", 400, 48, 49, 25, 4, "小", &TForm1::Button4Click},  // text size small
    {Create<&TForm1::Button5>, "Button5", "GroupBox1", 468, 48, 49, 25, 5, "中", &TForm1::Button5Click},  // text size middle
    {Create<&TForm1::Button6>, "Button6", "GroupBox1", 536, 48, 49, 25, 6, "大", &TForm1::Button6Click},  // text size large
    {Create<&TForm1::Button7>, "Button7", "GroupBox1", 88, 81, 49, 25, 7, "上", &TForm1::Button7Click},  // caption at the top
    {Create<&TForm1::Button8>, "Button8", "GroupBox1", 152, 81, 49, 25, 8, "下", &TForm1::Button8Click},  // caption at the bottom
    {Create<&TForm1::Button9>, "Button9", "GroupBox1", 400, 81, 49, 25, 9, "静止", &TForm1::Button9Click},  // caption still
    {Create<&TForm1::Button10>, "Button10", "GroupBox1", 468, 81, 49, 25, 10, "中速", &TForm1::Button10Click},  // scroll at middle speed
    {Create<&TForm1::Button11>, "Button11", "GroupBox1", 536, 81, 49, 25, 11, "快速", &TForm1::Button11Click},  // scroll fast
    {Create<&TForm1::text_edit>, "text_edit", "GroupBox1", 88, 148, 497, 21, 12, "Welcome.....", nullptr},  // caption text box
    {Create<&TForm1::Button12>, "Button12", "GroupBox1", 600, 150, 49, 25, 13, "发送", &TForm1::Button12Click},  // send the caption text
    {Create<&TForm1::Button_reflash>, "Button_reflash", "GroupBox1", 272, 14, 57, 25, 14, "刷新", &TForm1::Button_reflashClick},  // list the ports again
    {Create<&TForm1::language_select>, "language_select", "GroupBox1", 616, 16, 49, 25, 15, "英文", &TForm1::language_selectClick},  // switch between Chinese and English
    {Create<&TForm1::BitBtn1>, "BitBtn1", "GroupBox1", 88, 115, 25, 25, 16, "BitBtn1", &TForm1::BitBtn1Click},  // text colour: red swatch
    {Create<&TForm1::BitBtn2>, "BitBtn2", "GroupBox1", 120, 115, 25, 25, 17, "BitBtn1", &TForm1::BitBtn2Click},  // text colour: green swatch
    {Create<&TForm1::BitBtn3>, "BitBtn3", "GroupBox1", 152, 115, 25, 25, 18, "BitBtn1", &TForm1::BitBtn3Click},  // text colour: light yellow swatch
    {Create<&TForm1::BitBtn4>, "BitBtn4", "GroupBox1", 184, 115, 25, 25, 19, "BitBtn1", &TForm1::BitBtn4Click},  // text colour: violet swatch
    {Create<&TForm1::BitBtn5>, "BitBtn5", "GroupBox1", 216, 115, 25, 25, 20, "BitBtn1", &TForm1::BitBtn5Click},  // text colour: black swatch
    {Create<&TForm1::BitBtn6>, "BitBtn6", "GroupBox1", 248, 115, 25, 25, 21, "BitBtn1", &TForm1::BitBtn6Click},  // text colour: white swatch
    {Create<&TForm1::BitBtn7>, "BitBtn7", "GroupBox1", 400, 115, 25, 25, 22, "BitBtn7", &TForm1::BitBtn7Click},  // caption background: red swatch
    {Create<&TForm1::BitBtn8>, "BitBtn8", "GroupBox1", 432, 115, 25, 25, 23, "BitBtn7", &TForm1::BitBtn8Click},  // caption background: green swatch
    {Create<&TForm1::BitBtn9>, "BitBtn9", "GroupBox1", 464, 115, 25, 25, 24, "BitBtn7", &TForm1::BitBtn9Click},  // caption background: light yellow swatch
    {Create<&TForm1::BitBtn10>, "BitBtn10", "GroupBox1", 496, 115, 25, 25, 25, "BitBtn7", &TForm1::BitBtn10Click},  // caption background: violet swatch
    {Create<&TForm1::BitBtn11>, "BitBtn11", "GroupBox1", 528, 115, 25, 25, 26, "BitBtn7", &TForm1::BitBtn11Click},  // caption background: black swatch
    {Create<&TForm1::BitBtn12>, "BitBtn12", "GroupBox1", 560, 115, 25, 25, 27, "BitBtn7", &TForm1::BitBtn12Click},  // caption background: white swatch
    {Create<&TForm1::BitBtn13>, "BitBtn13", "GroupBox1", 592, 115, 25, 25, 28, "BitBtn7", &TForm1::Button13Click},  // caption background: silver grey swatch
    {Create<&TForm1::Button1>, "Button1", "GroupBox1", 400, 16, 73, 25, 29, "拼接/分解", &TForm1::Button1Click},  // merge/single switch
    {Create<&TForm1::Button32>, "Button32", "GroupBox1", 520, 16, 65, 25, 30, "虚拟遥控", &TForm1::BitBtn32Click},  // open the virtual remote
    {Create<&TForm1::GroupBox2>, "GroupBox2", nullptr, 8, 208, 689, 289, 1, "", nullptr},  // LED scaler and cut panel
    // The width and height row labels were first drawn 24 wide, which cuts English "Width"
    // and "Height"; they take the free room before the "-" column, as the X and Y rows do.
    {Create<&TForm1::Label9>, "Label9", "GroupBox2", 16, 40, 137, 13, kNoTab, "LED图像缩放", nullptr},  // scaler heading
    {Create<&TForm1::Label10>, "Label10", "GroupBox2", 24, 64, 65, 13, kNoTab, "X起始位置", nullptr},  // scaler X row label
    {Create<&TForm1::Label11>, "Label11", "GroupBox2", 24, 89, 65, 13, kNoTab, "Y起始位置", nullptr},  // scaler Y row label
    {Create<&TForm1::Label12>, "Label12", "GroupBox2", 24, 114, 65, 13, kNoTab, "宽度", nullptr},  // scaler width row label
    {Create<&TForm1::Label13>, "Label13", "GroupBox2", 24, 140, 65, 13, kNoTab, "高度", nullptr},  // scaler height row label
    {Create<&TForm1::Label14>, "Label14", "GroupBox2", 16, 168, 129, 13, kNoTab, "LED图像裁剪", nullptr},  // cut heading
    {Create<&TForm1::Label15>, "Label15", "GroupBox2", 24, 264, 65, 13, kNoTab, "高度", nullptr},  // cut height row label
    {Create<&TForm1::Label16>, "Label16", "GroupBox2", 24, 217, 65, 13, kNoTab, "Y起始位置", nullptr},  // cut Y row label
    {Create<&TForm1::Label17>, "Label17", "GroupBox2", 24, 194, 65, 13, kNoTab, "X起始位置", nullptr},  // cut X row label
    {Create<&TForm1::Label18>, "Label18", "GroupBox2", 24, 240, 65, 13, kNoTab, "宽度", nullptr},  // cut width row label
    {Create<&TForm1::Scaler_X_Pos>, "Scaler_X_Pos", "GroupBox2", 368, 64, 49, 13, kNoTab, "960", nullptr},  // scaler X value
    {Create<&TForm1::Scaler_Y_Pos>, "Scaler_Y_Pos", "GroupBox2", 368, 88, 41, 13, kNoTab, "540", nullptr},  // scaler Y value
    {Create<&TForm1::Scaler_Width>, "Scaler_Width", "GroupBox2", 368, 112, 38, 13, kNoTab, "960", nullptr},  // scaler width value
    {Create<&TForm1::Scaler_Height>, "Scaler_Height", "GroupBox2", 368, 136, 38, 13, kNoTab, "540", nullptr},  // scaler height value
    {Create<&TForm1::Cut_X_Pos>, "Cut_X_Pos", "GroupBox2", 368, 192, 38, 13, kNoTab, "960", nullptr},  // cut X value
    {Create<&TForm1::Cut_Y_Pos>, "Cut_Y_Pos", "GroupBox2", 368, 216, 38, 13, kNoTab, "600", nullptr},  // cut Y value
    {Create<&TForm1::Cut_Width>, "Cut_Width", "GroupBox2", 368, 240, 38, 13, kNoTab, "960", nullptr},  // cut width value
    {Create<&TForm1::Cut_Height>, "Cut_Height", "GroupBox2", 368, 264, 38, 13, kNoTab, "600", nullptr},  // cut height value
    {Create<&TForm1::CheckBox1>, "CheckBox1", "GroupBox2", 16, 16, 185, 17, 0, "启用LED功能", &TForm1::CheckBox1Click},  // LED function on/off
    {Create<&TForm1::TrackBar_Scaler_X_Pos>, "TrackBar_Scaler_X_Pos", "GroupBox2", 160, 59, 150, 20, 1, nullptr, &TForm1::TrackBar_Scaler_X_PosChange},  // scaler X slider
    {Create<&TForm1::TrackBar_Scaler_Height>, "TrackBar_Scaler_Height", "GroupBox2", 160, 136, 150, 20, 2, nullptr, &TForm1::TrackBar_Scaler_HeightChange},  // scaler height slider
    {Create<&TForm1::TrackBar_Scaler_Y_Pos>, "TrackBar_Scaler_Y_Pos", "GroupBox2", 160, 84, 150, 20, 3, nullptr, &TForm1::TrackBar_Scaler_Y_PosChange},  // scaler Y slider
    {Create<&TForm1::TrackBar_Scaler_Width>, "TrackBar_Scaler_Width", "GroupBox2", 160, 110, 150, 20, 4, nullptr, &TForm1::TrackBar_Scaler_WidthChange},  // scaler width slider
    {Create<&TForm1::TrackBar_Cut_X_Pos>, "TrackBar_Cut_X_Pos", "GroupBox2", 160, 190, 150, 20, 5, nullptr, &TForm1::TrackBar_Cut_X_PosChange},  // cut X slider
    {Create<&TForm1::TrackBar_Cut_Y_Pos>, "TrackBar_Cut_Y_Pos", "GroupBox2", 160, 212, 150, 20, 6, nullptr, &TForm1::TrackBar_Cut_Y_PosChange},  // cut Y slider
    {Create<&TForm1::TrackBar_Cut_Width>, "TrackBar_Cut_Width", "GroupBox2", 160, 236, 150, 20, 7, nullptr, &TForm1::TrackBar_Cut_WidthChange},  // cut width slider
    {Create<&TForm1::Cut_Scaler_Height>, "Cut_Scaler_Height", "GroupBox2", 160, 259, 150, 20, 8, nullptr, &TForm1::Cut_Scaler_HeightChange},  // cut height slider
    {Create<&TForm1::Button13>, "Button13", "GroupBox2", 128, 62, 22, 17, 9, "-", &TForm1::ScalerXMinusClick},  // scaler X minus one
    {Create<&TForm1::Button16>, "Button16", "GroupBox2", 128, 190, 22, 17, 10, "-", &TForm1::Button16Click},  // cut X minus one
    {Create<&TForm1::Button17>, "Button17", "GroupBox2", 128, 138, 22, 17, 11, "-", &TForm1::Button17Click},  // scaler height minus one
    {Create<&TForm1::Button18>, "Button18", "GroupBox2", 128, 262, 22, 17, 12, "-", &TForm1::Button18Click},  // cut height minus one
    {Create<&TForm1::Button21>, "Button21", "GroupBox2", 320, 62, 22, 17, 13, "+", &TForm1::Button21Click},  // scaler X plus one
    {Create<&TForm1::Button22>, "Button22", "GroupBox2", 320, 238, 22, 17, 14, "+", &TForm1::Button22Click},  // cut width plus one
    {Create<&TForm1::Button23>, "Button23", "GroupBox2", 320, 214, 22, 17, 15, "+", &TForm1::Button23Click},  // cut Y plus one
    {Create<&TForm1::Button24>, "Button24", "GroupBox2", 320, 190, 22, 17, 16, "+", &TForm1::Button24Click},  // cut X plus one
    {Create<&TForm1::Button25>, "Button25", "GroupBox2", 320, 138, 22, 17, 17, "+", &TForm1::Button25Click},  // scaler height plus one
    {Create<&TForm1::Button26>, "Button26", "GroupBox2", 320, 110, 22, 17, 18, "+", &TForm1::Button26Click},  // scaler width plus one
    {Create<&TForm1::Button27>, "Button27", "GroupBox2", 320, 86, 22, 17, 19, "+", &TForm1::Button27Click},  // scaler Y plus one
    {Create<&TForm1::Button28>, "Button28", "GroupBox2", 320, 262, 22, 17, 20, "+", &TForm1::Button28Click},  // cut height plus one
    {Create<&TForm1::Button29>, "Button29", "GroupBox2", 448, 128, 65, 25, 21, "确定", &TForm1::Button29Click},  // send the scaler rectangle
    {Create<&TForm1::Button30>, "Button30", "GroupBox2", 448, 248, 65, 25, 22, "确定", &TForm1::Button30Click},  // send the cut rectangle
    // Four "-" buttons belong to the window, not to GroupBox2: window coordinates, drawn in
    // front of the group box, and switched one by one with the rest of the LED panel.
    {Create<&TForm1::Button14>, "Button14", nullptr, 136, 294, 22, 17, 2, "-", &TForm1::Button14Click},  // scaler Y minus one
    {Create<&TForm1::Button15>, "Button15", nullptr, 136, 320, 22, 17, 3, "-", &TForm1::Button15Click},  // scaler width minus one
    {Create<&TForm1::Button19>, "Button19", nullptr, 136, 446, 22, 17, 4, "-", &TForm1::Button19Click},  // cut width minus one
    {Create<&TForm1::Button20>, "Button20", nullptr, 136, 422, 22, 17, 5, "-", &TForm1::Button20Click},  // cut Y minus one
};
// clang-format on

// Every control a user can reach has its name for screen readers, and every name its
// control: labels name themselves by their text.
constexpr bool EveryControlNamed() {
    int reachable = 0;
    for (const ControlRow& row : kLayout) {
        if (row.tab == kNoTab) {
            continue;
        }
        ++reachable;
        if (accessible::RowsNaming(accessible::kMainWindowNames, row.name) != 1) {
            return false;
        }
    }
    return reachable == static_cast<int>(std::size(accessible::kMainWindowNames));
}
static_assert(EveryControlNamed());

void SetStoredText(QWidget* control, const char* text) {
    if (text == nullptr) {
        return;
    }
    const QString value = QString::fromUtf8(text);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setEditText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
        group->setTitle(value);
    }
}

// What the kinds of control need beyond place, size and text.
void ApplyKindSettings(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // Labels keep their designed size whatever their text. Centred vertically, since a
        // line with Chinese glyphs is taller than the 13 pixels the labels were drawn for.
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setWordWrap(false);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        combo->setEditable(true);
        combo->setMaxVisibleItems(8);
        combo->setInsertPolicy(QComboBox::NoInsert);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // The longest caption that is sent whole: nothing typed is silently cut, and no
        // character is cut in half at the limit.
        edit->setMaxLength(kMaxCaptionUnits);
        edit->setValidator(new WholeCharacters(edit));
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
}

void Bind(TForm1& form, QWidget* control, Handler handler) {
    if (handler == nullptr) {
        return;
    }
    auto run = [&form, control, handler] { app::RunGuarded([&] { (form.*handler)(control); }); };
    if (auto* trackBar = qobject_cast<TTrackBar*>(control)) {
        QObject::connect(trackBar, &TTrackBar::Change, &form, run);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QObject::connect(button, &QAbstractButton::clicked, &form, run);
    }
}

// Qt keeps one focus chain for the window; the layout's tab order is per parent. Walk the
// window's controls by their tab order and descend into each group box where it stands.
void SetTabOrder(const std::map<std::string, QWidget*>& controls) {
    auto ordered = [&](const char* parent) {
        std::vector<const ControlRow*> rows;
        for (const ControlRow& row : kLayout) {
            const bool sameParent = parent == nullptr
                                        ? row.parent == nullptr
                                        : row.parent && std::string(row.parent) == parent;
            if (sameParent && row.tab != kNoTab) {
                rows.push_back(&row);
            }
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const ControlRow* a, const ControlRow* b) { return a->tab < b->tab; });
        return rows;
    };
    std::vector<QWidget*> chain;
    for (const ControlRow* row : ordered(nullptr)) {
        if (qobject_cast<QGroupBox*>(controls.at(row->name))) {
            for (const ControlRow* child : ordered(row->name)) {
                chain.push_back(controls.at(child->name));
            }
        } else {
            chain.push_back(controls.at(row->name));
        }
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

}  // namespace

void TForm1::BuildLayout() {
    std::map<std::string, QWidget*> controls;
    for (const ControlRow& row : kLayout) {
        QWidget* parent =
            row.parent == nullptr ? static_cast<QWidget*>(this) : controls.at(row.parent);
        QWidget* control = row.create(*this, parent);
        control->setObjectName(QString::fromUtf8(row.name));
        control->setGeometry(row.left, row.top, row.width, row.height);
        if (row.tab == kNoTab) {
            control->setFocusPolicy(Qt::NoFocus);
        }
        ApplyKindSettings(control);
        SetStoredText(control, row.text);
        Bind(*this, control, row.handler);
        control->raise();  // later controls are drawn in front of earlier ones
        controls.emplace(row.name, control);
    }
    SetTabOrder(controls);
}

QRect DesignedPlaceInWindow(std::string_view name) {
    for (const ControlRow& row : kLayout) {
        if (name != row.name) {
            continue;
        }
        QRect place(row.left, row.top, row.width, row.height);
        if (row.parent != nullptr) {
            place.translate(DesignedPlaceInWindow(row.parent).topLeft());
        }
        return place;
    }
    return {};
}
