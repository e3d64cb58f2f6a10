#pragma once

// The names the two windows' controls give assistive technology (a screen reader such as
// Orca, through AT-SPI): what each control does, in the current language, whatever its
// caption shows ("+", a bare colour, "SP"). One row per control, by the control's name in
// the layout; the name is the texts of the row's parts from the text table, joined by the
// separator pair ("Scaler X" + "increase" -> "Scaler X: increase"). A colour swatch's
// second part is its own colour, so a swatch is named by the colour it sends.
// Offers the tables (checked at compile time against the windows' layouts) and the step
// that names a window's controls; it never changes a caption or what a control does.

#include <cstddef>
#include <span>
#include <string_view>

#include "app/TextTable.h"

class QWidget;

namespace accessible {

// Stand-ins for a part that is not a fixed pair.
inline constexpr TextPair kNoPart = static_cast<TextPair>(-1);
inline constexpr TextPair kOwnColour = static_cast<TextPair>(-2);   // the swatch's colour
inline constexpr TextPair kPortAction = static_cast<TextPair>(-3);  // open or close the port

struct NameRow {
    const char* control;  // the control's object name
    TextPair first;
    TextPair second = kNoPart;
};

// clang-format off
inline constexpr NameRow kMainWindowNames[] = {
    // The caption and connection panel.
    {"GroupBox1", kNameCaptionPanel},
    {"ComboBox_COM", kNamePortBox},
    {"com_connect", kPortAction},
    {"Button2", kNameCaption, kNameOn},
    {"Button3", kNameCaption, kNameOff},
    {"Button4", kNameCaptionSize, kNameSmall},
    {"Button5", kNameCaptionSize, kNameMiddleSize},
    {"Button6", kNameCaptionSize, kNameLarge},
    {"Button7", kNameCaptionPosition, kNameTop},
    {"Button8", kNameCaptionPosition, kNameBottom},
    {"Button9", kNameCaptionSpeed, kNameStill},
    {"Button10", kNameCaptionSpeed, kNameMiddleSpeed},
    {"Button11", kNameCaptionSpeed, kNameFast},
    {"text_edit", kNameCaptionText},
    {"Button12", kNameSendCaption},
    {"Button_reflash", kNameRefreshPorts},
    {"language_select", kNameSwitchLanguage},
    {"BitBtn1", kNameTextColour, kOwnColour},
    {"BitBtn2", kNameTextColour, kOwnColour},
    {"BitBtn3", kNameTextColour, kOwnColour},
    {"BitBtn4", kNameTextColour, kOwnColour},
    {"BitBtn5", kNameTextColour, kOwnColour},
    {"BitBtn6", kNameTextColour, kOwnColour},
    {"BitBtn7", kNameBackgroundColour, kOwnColour},
    {"BitBtn8", kNameBackgroundColour, kOwnColour},
    {"BitBtn9", kNameBackgroundColour, kOwnColour},
    {"BitBtn10", kNameBackgroundColour, kOwnColour},
    {"BitBtn11", kNameBackgroundColour, kOwnColour},
    {"BitBtn12", kNameBackgroundColour, kOwnColour},
    {"BitBtn13", kNameBackgroundColour, kOwnColour},
    {"Button1", kNameMergeSingle},
    {"Button32", kNameOpenRemote},
    // The LED panel.
    {"GroupBox2", kNameLedPanel},
    {"CheckBox1", kNameLedEnabled},
    {"TrackBar_Scaler_X_Pos", kNameScalerX},
    {"TrackBar_Scaler_Y_Pos", kNameScalerY},
    {"TrackBar_Scaler_Width", kNameScalerWidth},
    {"TrackBar_Scaler_Height", kNameScalerHeight},
    {"TrackBar_Cut_X_Pos", kNameCutX},
    {"TrackBar_Cut_Y_Pos", kNameCutY},
    {"TrackBar_Cut_Width", kNameCutWidth},
    {"Cut_Scaler_Height", kNameCutHeight},
    {"Button13", kNameScalerX, kNameDecrease},
    {"Button14", kNameScalerY, kNameDecrease},
    {"Button15", kNameScalerWidth, kNameDecrease},
    {"Button17", kNameScalerHeight, kNameDecrease},
    {"Button16", kNameCutX, kNameDecrease},
    {"Button20", kNameCutY, kNameDecrease},
    {"Button19", kNameCutWidth, kNameDecrease},
    {"Button18", kNameCutHeight, kNameDecrease},
    {"Button21", kNameScalerX, kNameIncrease},
    {"Button27", kNameScalerY, kNameIncrease},
    {"Button26", kNameScalerWidth, kNameIncrease},
    {"Button25", kNameScalerHeight, kNameIncrease},
    {"Button24", kNameCutX, kNameIncrease},
    {"Button23", kNameCutY, kNameIncrease},
    {"Button22", kNameCutWidth, kNameIncrease},
    {"Button28", kNameCutHeight, kNameIncrease},
    {"Button29", kNameSendScaler},
    {"Button30", kNameSendCut},
};

inline constexpr NameRow kRemoteNames[] = {
    {"Button1", kNameKeyInput},
    {"Button2", kNameKeyUp},
    {"Button3", kNameKeyDown},
    {"Button4", kNameKeyRight},
    {"Button5", kNameKeyLeft},
    {"Button6", kNameKeyOk},
    {"Button7", kNameKeyExit},
    {"Button8", kNameKeyMenu},
    {"Button9", kNameMergeSingle},  // "SP": the same switch as the main window's button
};
// clang-format on

// How many rows name `control`: the layouts' checks want exactly one for each control.
constexpr int RowsNaming(std::span<const NameRow> rows, std::string_view control) {
    int count = 0;
    for (const NameRow& row : rows) {
        count += std::string_view(row.control) == control ? 1 : 0;
    }
    return count;
}

namespace checks {
constexpr bool IsTextPair(TextPair part) {
    return part >= 0 && part < kTextPairCount && part != kTextTitle;
}
// Every part is a text of the table or a stand-in; a stand-in for a colour only second.
constexpr bool PartsExist(std::span<const NameRow> rows) {
    for (const NameRow& row : rows) {
        const bool first = IsTextPair(row.first) || row.first == kPortAction;
        const bool second = row.second == kNoPart || IsTextPair(row.second) ||
                            (row.second == kOwnColour && row.first != kPortAction);
        if (!first || !second) {
            return false;
        }
    }
    return true;
}
static_assert(PartsExist(kMainWindowNames) && PartsExist(kRemoteNames));
// No two controls of a window say the same, in any language: a name tells them apart.
constexpr bool NamesDiffer(std::span<const NameRow> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[i].first == rows[j].first && rows[i].second == rows[j].second &&
                rows[i].second != kOwnColour) {
                return false;
            }
        }
    }
    return true;
}
static_assert(NamesDiffer(kMainWindowNames) && NamesDiffer(kRemoteNames));
}  // namespace checks

// Makes the main window known to screen readers as a window, and the check box's action
// click it. Once per process, before the main window is first asked about.
void InstallAccessibles();

// Names every control of the table in `window` in the current language, and gives each
// swatch its colour as its tooltip. portOpen chooses the connect button's name.
void NameControls(QWidget& window, std::span<const NameRow> rows, bool portOpen = false);

}  // namespace accessible
