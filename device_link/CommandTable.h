#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

namespace device_link {

// The protocol's one vocabulary: every command the controller understands from us, the
// layout of its frame and the frame's fixed bytes, the parameter values it takes with the
// word lcdwall-send has for each and what the virtual wall shows for it, the colours of the
// swatches, and the pauses the controller needs between frames. The window's controls,
// lcdwall-send's words and help, the frame builders, the decoder and the wall's meanings
// all read it: adding a command or a word is one edit here. The codes are the
// controller's; keep them here and nowhere else.

enum class Command : unsigned char {
    CaptionTextChunk = 0x2A,
    CaptionOff = 0x2B,
    CaptionPosition = 0x2C,
    CaptionTextColour = 0x2D,
    CaptionSpeed = 0x2E,
    CaptionSize = 0x2F,
    CaptionBackgroundColour = 0x30,
    LedScaler = 0x33,
    LedCut = 0x34,
    LedDisable = 0x35,
    CaptionOn = 0x3B,  // not 0x2B+1: the controller's own numbering
    LedEnable = 0x46,
    KeyInput = 0x47,
    KeyUp = 0x48,
    KeyDown = 0x49,
    KeyLeft = 0x4A,
    KeyRight = 0x4B,
    KeyOk = 0x4C,
    KeyMenu = 0x4D,
    KeyExit = 0x4E,
    MergeSingle = 0x4F,  // the same frame toggles either way; we keep no state of it
};

namespace parameter {

inline constexpr unsigned char kNone = 0;

inline constexpr unsigned char kCaptionOn = 1;

// The controller documents only middle and large; small is the one value below both.
inline constexpr unsigned char kSizeSmall = 0;
inline constexpr unsigned char kSizeMiddle = 1;
inline constexpr unsigned char kSizeLarge = 10;

inline constexpr unsigned char kPositionTop = 0;
inline constexpr unsigned char kPositionBottom = 2;

inline constexpr unsigned char kSpeedStill = 0;
inline constexpr unsigned char kSpeedMiddle = 1;
inline constexpr unsigned char kSpeedFast = 2;

// Colour indexes, shared by the text and the background colour commands. Silver grey
// exists for the background only.
inline constexpr unsigned char kRed = 0;
inline constexpr unsigned char kGreen = 1;
inline constexpr unsigned char kLightYellow = 2;
inline constexpr unsigned char kViolet = 3;
inline constexpr unsigned char kBlack = 4;
inline constexpr unsigned char kWhite = 5;
inline constexpr unsigned char kSilverGrey = 6;

// The colour each index stands for: the swatches on the panel's buttons and the colours
// the virtual wall paints with. Their names are in kColours below.
struct ColourSwatch {
    unsigned char red, green, blue;
};
inline constexpr ColourSwatch kColourSwatches[] = {
    {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x80}, {0x80, 0x00, 0xFF},
    {0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF}, {0xC0, 0xC0, 0xC0},
};
static_assert(std::size(kColourSwatches) == kSilverGrey + 1);

}  // namespace parameter

// Which of the three frame layouts carries a command.
enum class Layout : unsigned char { Command, Rect, CaptionChunk };

// The frame's fixed bytes and where each field sits. Every frame starts with kStart,
// carries its total length at kLengthOffset and its command code at kCodeOffset.
namespace frame {

inline constexpr unsigned char kStart = 0xFF;
inline constexpr std::size_t kLengthOffset = 1;
inline constexpr std::size_t kCodeOffset = 2;

// FF 08 code parameter 00 78 79 FF
inline constexpr int kCommandLength = 8;
inline constexpr std::size_t kParameterOffset = 3;
inline constexpr std::size_t kCommandTailOffset = 4;
inline constexpr unsigned char kCommandTail[] = {0x00, 0x78, 0x79, 0xFF};

// FF 0B code, then X, Y, W and H as two bytes each, high byte first.
inline constexpr int kRectLength = 11;
inline constexpr std::size_t kRectValuesOffset = 3;
inline constexpr std::size_t kRectValueCount = 4;

// FF 0E 2A, the chunk number's low 8 bits, then ten bytes of caption text.
inline constexpr int kCaptionChunkLength = 14;
inline constexpr std::size_t kChunkNumberOffset = 3;
inline constexpr std::size_t kChunkTextOffset = 4;
inline constexpr int kChunkTextBytes = 10;

constexpr int LayoutLength(Layout layout) {
    switch (layout) {
        case Layout::Command:
            return kCommandLength;
        case Layout::Rect:
            return kRectLength;
        case Layout::CaptionChunk:
            return kCaptionChunkLength;
    }
    return 0;
}

// Each layout's fields fill it exactly, and the lengths tell the layouts apart.
static_assert(kCommandTailOffset == kParameterOffset + 1 &&
              kCommandTailOffset + std::size(kCommandTail) == kCommandLength);
static_assert(kRectValuesOffset + 2 * kRectValueCount == kRectLength);
static_assert(kChunkTextOffset == kChunkNumberOffset + 1 &&
              kChunkTextOffset + kChunkTextBytes == kCaptionChunkLength);
static_assert(kCommandLength != kRectLength && kRectLength != kCaptionChunkLength &&
              kCommandLength != kCaptionChunkLength);
// A length byte never reads as a start byte, so a frame's head is never taken for the next.
static_assert(kCommandLength != kStart && kRectLength != kStart && kCaptionChunkLength != kStart);

}  // namespace frame

// One parameter value a command takes: the byte, the word lcdwall-send takes for it, and
// what the virtual wall shows for it.
struct ParameterChoice {
    unsigned char value;
    const char* word;     // after the command word; "" where the command word stands alone
    const char* meaning;  // the wall's words, after the command's meaning prefix
};

namespace parameter {

// The colours of both colour commands, by index. The word is lcdwall-send's, the meaning
// the colour's full name.
inline constexpr ParameterChoice kColours[] = {
    {kRed, "red", "red"},
    {kGreen, "green", "green"},
    {kLightYellow, "yellow", "light yellow"},
    {kViolet, "violet", "violet"},
    {kBlack, "black", "black"},
    {kWhite, "white", "white"},
    {kSilverGrey, "silver", "silver grey"},
};
constexpr bool ColoursAreByIndex() {
    for (std::size_t i = 0; i < std::size(kColours); ++i) {
        if (kColours[i].value != i) {
            return false;
        }
    }
    return std::size(kColours) == std::size(kColourSwatches);
}
static_assert(ColoursAreByIndex(), "each colour at its own index, with its swatch");

inline constexpr ParameterChoice kSizes[] = {
    {kSizeSmall, "small", "small"},
    {kSizeMiddle, "middle", "middle"},
    {kSizeLarge, "large", "large"},
};
inline constexpr ParameterChoice kPositions[] = {
    {kPositionTop, "top", "at the top"},
    {kPositionBottom, "bottom", "at the bottom"},
};
inline constexpr ParameterChoice kSpeeds[] = {
    {kSpeedStill, "still", "caption still"},
    {kSpeedMiddle, "middle", "scrolling at middle speed"},
    {kSpeedFast, "fast", "scrolling fast"},
};

// Commands that take one fixed value, alone or as one key of the remote.
inline constexpr ParameterChoice kCaptionOnValue[] = {{kCaptionOn, "", "caption on"}};
inline constexpr ParameterChoice kCaptionOffValue[] = {{kNone, "", "caption off"}};
inline constexpr ParameterChoice kLedEnableValue[] = {{kNone, "", "LED function on"}};
inline constexpr ParameterChoice kLedDisableValue[] = {{kNone, "", "LED function off"}};
inline constexpr ParameterChoice kMergeSingleValue[] = {{kNone, "", "merge/single switch"}};
inline constexpr ParameterChoice kKeyInput[] = {{kNone, "input", "Input"}};
inline constexpr ParameterChoice kKeyUp[] = {{kNone, "up", "Up"}};
inline constexpr ParameterChoice kKeyDown[] = {{kNone, "down", "Down"}};
inline constexpr ParameterChoice kKeyLeft[] = {{kNone, "left", "Left"}};
inline constexpr ParameterChoice kKeyRight[] = {{kNone, "right", "Right"}};
inline constexpr ParameterChoice kKeyOk[] = {{kNone, "ok", "Ok"}};
inline constexpr ParameterChoice kKeyMenu[] = {{kNone, "menu", "Menu"}};
inline constexpr ParameterChoice kKeyExit[] = {{kNone, "exit", "Exit"}};

}  // namespace parameter

struct CommandInfo {
    Command command;
    const char* name;  // the enumerator's own name, as logs and scripts spell it
    Layout layout;
    // lcdwall-send's command word. Commands that share one (the remote's keys) are told
    // apart by their choice's word.
    const char* word;
    // The values the command is known to take, in the order lcdwall-send lists them. The
    // first `accepted` of them are taken; the rest are only named (silver grey is a colour
    // of the background only). Empty for the rectangle and caption text layouts.
    std::span<const ParameterChoice> choices;
    std::size_t accepted;
    // The wall's meaning of a frame: `meaning` followed by the choice's meaning. A value
    // that is no choice shows as `otherValue` and its number; a command with a single
    // choice shows that choice's meaning whatever value came.
    const char* meaning;
    const char* otherValue;
};

// Every command once, in code order.
// clang-format off
inline constexpr CommandInfo kCommands[] = {
    {Command::CaptionTextChunk, "CaptionTextChunk", Layout::CaptionChunk, "caption", {}, 0, "caption text chunk", ""},
    {Command::CaptionOff, "CaptionOff", Layout::Command, "caption-off", parameter::kCaptionOffValue, 1, "", ""},
    {Command::CaptionPosition, "CaptionPosition", Layout::Command, "caption-position", parameter::kPositions, 2, "caption ", "caption position "},
    {Command::CaptionTextColour, "CaptionTextColour", Layout::Command, "caption-colour", parameter::kColours, 6, "text colour ", "text colour colour "},
    {Command::CaptionSpeed, "CaptionSpeed", Layout::Command, "caption-speed", parameter::kSpeeds, 3, "", "caption speed "},
    {Command::CaptionSize, "CaptionSize", Layout::Command, "caption-size", parameter::kSizes, 3, "text size ", "text size "},
    {Command::CaptionBackgroundColour, "CaptionBackgroundColour", Layout::Command, "caption-background", parameter::kColours, 7, "background colour ", "background colour colour "},
    {Command::LedScaler, "LedScaler", Layout::Rect, "led-scaler", {}, 0, "scaler", ""},
    {Command::LedCut, "LedCut", Layout::Rect, "led-cut", {}, 0, "cut", ""},
    {Command::LedDisable, "LedDisable", Layout::Command, "led-off", parameter::kLedDisableValue, 1, "", ""},
    {Command::CaptionOn, "CaptionOn", Layout::Command, "caption-on", parameter::kCaptionOnValue, 1, "", ""},
    {Command::LedEnable, "LedEnable", Layout::Command, "led-on", parameter::kLedEnableValue, 1, "", ""},
    {Command::KeyInput, "KeyInput", Layout::Command, "key", parameter::kKeyInput, 1, "remote key ", ""},
    {Command::KeyUp, "KeyUp", Layout::Command, "key", parameter::kKeyUp, 1, "remote key ", ""},
    {Command::KeyDown, "KeyDown", Layout::Command, "key", parameter::kKeyDown, 1, "remote key ", ""},
    {Command::KeyLeft, "KeyLeft", Layout::Command, "key", parameter::kKeyLeft, 1, "remote key ", ""},
    {Command::KeyRight, "KeyRight", Layout::Command, "key", parameter::kKeyRight, 1, "remote key ", ""},
    {Command::KeyOk, "KeyOk", Layout::Command, "key", parameter::kKeyOk, 1, "remote key ", ""},
    {Command::KeyMenu, "KeyMenu", Layout::Command, "key", parameter::kKeyMenu, 1, "remote key ", ""},
    {Command::KeyExit, "KeyExit", Layout::Command, "key", parameter::kKeyExit, 1, "remote key ", ""},
    {Command::MergeSingle, "MergeSingle", Layout::Command, "merge-single", parameter::kMergeSingleValue, 1, "", ""},
};
// clang-format on

// The table's row for a code, or nullptr for a code the controller does not know.
constexpr const CommandInfo* FindCommand(unsigned char code) {
    for (const CommandInfo& info : kCommands) {
        if (static_cast<unsigned char>(info.command) == code) {
            return &info;
        }
    }
    return nullptr;
}

constexpr const CommandInfo& InfoOf(Command command) {
    return *FindCommand(static_cast<unsigned char>(command));
}

constexpr const char* CommandName(Command command) {
    const CommandInfo* info = FindCommand(static_cast<unsigned char>(command));
    return info ? info->name : "";
}

// The choice a value stands for among those the command takes; nullptr for any other.
constexpr const ParameterChoice* AcceptedChoice(const CommandInfo& info, unsigned char value) {
    for (std::size_t i = 0; i < info.accepted; ++i) {
        if (info.choices[i].value == value) {
            return &info.choices[i];
        }
    }
    return nullptr;
}

namespace command_table_checks {

constexpr bool SameText(const char* a, const char* b) {
    return std::string_view(a) == std::string_view(b);
}

// Strictly rising codes: no command twice, and the order above is the code order.
constexpr bool CodesRise() {
    for (std::size_t i = 1; i < std::size(kCommands); ++i) {
        if (kCommands[i - 1].command >= kCommands[i].command) {
            return false;
        }
    }
    return true;
}
static_assert(CodesRise(), "every command appears once, in code order");
// The enumeration has 21 commands; the table must name each of them.
static_assert(std::size(kCommands) == 21, "a command of the enumeration is missing");
static_assert(FindCommand(0x2A)->layout == Layout::CaptionChunk);
static_assert(FindCommand(0x33)->layout == Layout::Rect &&
              FindCommand(0x34)->layout == Layout::Rect);

// Choices only where a parameter byte is carried; at least one there, each value and each
// word once per command, and the accepted ones among them.
constexpr bool ChoicesAreWellFormed() {
    for (const CommandInfo& info : kCommands) {
        if ((info.layout == Layout::Command) == info.choices.empty() ||
            info.accepted > info.choices.size() ||
            (info.layout == Layout::Command && info.accepted == 0)) {
            return false;
        }
        for (std::size_t i = 0; i < info.choices.size(); ++i) {
            for (std::size_t j = i + 1; j < info.choices.size(); ++j) {
                if (info.choices[i].value == info.choices[j].value ||
                    SameText(info.choices[i].word, info.choices[j].word)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(ChoicesAreWellFormed());

// A command word either stands alone (one command, one value, no choice word) or is
// followed by a choice word naming a command and value; never both, so that every word
// sequence means one frame.
constexpr bool WordsAreUnambiguous() {
    for (const CommandInfo& a : kCommands) {
        const bool alone = a.choices.size() == 1 && SameText(a.choices[0].word, "");
        for (const CommandInfo& b : kCommands) {
            if (&a == &b || !SameText(a.word, b.word)) {
                continue;
            }
            // Shared only by single-choice commands with words, whose words differ.
            if (alone || a.choices.size() != 1 || b.choices.size() != 1 ||
                SameText(a.choices[0].word, b.choices[0].word)) {
                return false;
            }
        }
        for (const ParameterChoice& choice : a.choices) {
            if (!alone && SameText(choice.word, "")) {
                return false;
            }
        }
    }
    return true;
}
static_assert(WordsAreUnambiguous());

}  // namespace command_table_checks

// The controller has no flow control of its own: it needs these gaps after each frame.
inline constexpr unsigned kPauseAfterCommandMs = 100;  // after an 8- or 11-byte frame
inline constexpr unsigned kPauseAfterChunkMs = 200;    // after each caption chunk

}  // namespace device_link
