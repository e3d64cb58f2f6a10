#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/OpenFailure.h"

// The pairs of the two-language table, by what they are shown on. Pair p holds the Chinese
// text at flat entry 2p and the English text at 2p + 1.
enum TextPair : int {
    kTextChinese = 0,  // English entry names Chinese on the language button
    kTextEnglish = 1,  // Chinese entry names English on the language button
    kTextPortOpen = 2,
    kTextPortClosed = 3,
    kTextComLabel = 4,
    kTextRefresh = 5,
    kTextScreenRow = 6,
    kTextScreenOn = 7,
    kTextScreenOff = 8,
    kTextSizeRow = 9,
    kTextSizeSmall = 10,
    kTextSizeMiddle = 11,
    kTextSizeLarge = 12,
    kTextPositionRow = 13,
    kTextPositionTop = 14,
    kTextPositionBottom = 15,
    kTextSpeedRow = 16,
    kTextSpeedStill = 17,
    kTextSpeedMiddle = 18,
    kTextSpeedFast = 19,
    kTextColourRow = 20,
    kTextBackgroundRow = 21,
    kTextCaptionRow = 22,
    kTextSend = 23,
    kTextLedEnabled = 24,
    kTextScalerHeading = 25,
    kTextCutHeading = 26,
    kTextXPos = 27,
    kTextYPos = 28,
    kTextWidth = 29,
    kTextHeight = 30,
    kTextOk = 31,
    kTextMergeSingle = 32,
    kTextVirtualKey = 33,
    kTextOpenError = 34,
    kTextOpenErrorCaption = 35,
    kTextTitle = 36,

    // Names for assistive technology (screen readers): what each control does, said in
    // full. A control's name is one or two of these, joined by the separator pair.
    kNameSeparator = 37,
    kNamePortBox = 38,
    kNameOpenPort = 39,
    kNameClosePort = 40,
    kNameRefreshPorts = 41,
    kNameSwitchLanguage = 42,  // each language names the other one
    kNameCaption = 43,
    kNameOn = 44,
    kNameOff = 45,
    kNameCaptionSize = 46,
    kNameSmall = 47,
    kNameMiddleSize = 48,
    kNameLarge = 49,
    kNameCaptionPosition = 50,
    kNameTop = 51,
    kNameBottom = 52,
    kNameCaptionSpeed = 53,
    kNameStill = 54,
    kNameMiddleSpeed = 55,
    kNameFast = 56,
    kNameTextColour = 57,
    kNameBackgroundColour = 58,
    kNameColourFirst = 59,  // the colours, in colour index order; English from the protocol
    kNameCaptionText = 66,
    kNameSendCaption = 67,
    kNameMergeSingle = 68,
    kNameOpenRemote = 69,
    kNameLedEnabled = 70,
    kNameScalerX = 71,
    kNameScalerY = 72,
    kNameScalerWidth = 73,
    kNameScalerHeight = 74,
    kNameCutX = 75,
    kNameCutY = 76,
    kNameCutWidth = 77,
    kNameCutHeight = 78,
    kNameIncrease = 79,
    kNameDecrease = 80,
    kNameSendScaler = 81,
    kNameSendCut = 82,
    kNameCaptionPanel = 83,
    kNameLedPanel = 84,
    kNameKeyInput = 85,
    kNameKeyUp = 86,
    kNameKeyDown = 87,
    kNameKeyLeft = 88,
    kNameKeyRight = 89,
    kNameKeyOk = 90,
    kNameKeyMenu = 91,
    kNameKeyExit = 92,
};

inline constexpr int kTextPairCount = 93;

// The pair that names colour `index` of the protocol's colour table.
constexpr TextPair ColourNamePair(unsigned char index) {
    return static_cast<TextPair>(kNameColourFirst + index);
}

// 0 Chinese, 1 English. Only these two values are ever stored (see Config).
extern std::uint8_t LanguageIndex;

// The UI texts of both languages (UTF-8). Pairs 0 to 35 are fixed; pair 36, the window
// title, comes from the configuration file at start; the names from pair 37 on are fixed,
// the colours' English names taken from the protocol's colour table.
class TTextTable {
  public:
    TTextTable();

    // The text of `pair` in the current language.
    const std::string& Text(TextPair pair) const;
    // Flat entry 2 * pair + language.
    const std::string& Entry(int index) const { return entries_.at(index); }
    void SetTitles(std::string chinese, std::string english);

  private:
    std::array<std::string, 2 * kTextPairCount> entries_;
};

// The language button's caption: the other language, named in the current one.
const std::string& LanguageButtonText(const TTextTable& table);

// OpenFailureReason in the current language: the line below the open-error text.
std::string OpenFailureText(platform::OpenFailure why, const std::string& device);
