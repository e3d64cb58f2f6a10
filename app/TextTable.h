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
    // The link as it is kept while the program runs.
    kTextLinkLost = 37,         // heading of the box that tells of a lost device
    kTextLinkNotReopened = 38,  // heading of the box that tells of a port not reopened
    kTextLostReopens = 39,      // %1 the device: one that proves to be itself when back
    kTextLostStaysClosed = 40,  // %1 the device: one that cannot
    kTextNotSameDevice = 41,    // %1 the port, %2 the device it leads to now
    kTextGatewayLost = 42,      // %1 the address: a network line that stopped answering or
                                // closed, and reopens by itself when it answers again

    // Names for assistive technology (screen readers): what each control does, said in
    // full. A control's name is one or two of these, joined by the separator pair.
    kNameSeparator = 43,
    kNamePortBox = 44,
    kNameOpenPort = 45,
    kNameClosePort = 46,
    kNameRefreshPorts = 47,
    kNameSwitchLanguage = 48,  // each language names the other one
    kNameCaption = 49,
    kNameOn = 50,
    kNameOff = 51,
    kNameCaptionSize = 52,
    kNameSmall = 53,
    kNameMiddleSize = 54,
    kNameLarge = 55,
    kNameCaptionPosition = 56,
    kNameTop = 57,
    kNameBottom = 58,
    kNameCaptionSpeed = 59,
    kNameStill = 60,
    kNameMiddleSpeed = 61,
    kNameFast = 62,
    kNameTextColour = 63,
    kNameBackgroundColour = 64,
    kNameColourFirst = 65,  // the colours, in colour index order; English from the protocol
    kNameCaptionText = 72,
    kNameSendCaption = 73,
    kNameMergeSingle = 74,
    kNameOpenRemote = 75,
    kNameLedEnabled = 76,
    kNameScalerX = 77,
    kNameScalerY = 78,
    kNameScalerWidth = 79,
    kNameScalerHeight = 80,
    kNameCutX = 81,
    kNameCutY = 82,
    kNameCutWidth = 83,
    kNameCutHeight = 84,
    kNameIncrease = 85,
    kNameDecrease = 86,
    kNameSendScaler = 87,
    kNameSendCut = 88,
    kNameCaptionPanel = 89,
    kNameLedPanel = 90,
    kNameKeyInput = 91,
    kNameKeyUp = 92,
    kNameKeyDown = 93,
    kNameKeyLeft = 94,
    kNameKeyRight = 95,
    kNameKeyOk = 96,
    kNameKeyMenu = 97,
    kNameKeyExit = 98,

    // A port held by lcdwall-serve, which the window goes through.
    kTextThroughHolder = 99,    // the port's tooltip: %1 the device, %2 the holder's process
    kTextHolderLineLost = 100,  // %1 the device: its holder lost it, and waits for it
    kTextHolderEnded = 101,     // %1 the device: its holder ended
};

inline constexpr int kTextPairCount = 102;

// The pair that names colour `index` of the protocol's colour table.
constexpr TextPair ColourNamePair(unsigned char index) {
    return static_cast<TextPair>(kNameColourFirst + index);
}

// 0 Chinese, 1 English. Only these two values are ever stored (see Config).
extern std::uint8_t LanguageIndex;

// The UI texts of both languages (UTF-8). Pair 36, the window title, comes from the
// configuration file at start; the others are fixed, the colours' English names (from
// pair kNameColourFirst on) taken from the protocol's colour table.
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

// `pair` in the current language with "%1" and "%2" replaced by `first` and `second`.
std::string FilledText(const TTextTable& table, TextPair pair, const std::string& first,
                       const std::string& second = {});
