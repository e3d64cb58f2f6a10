#pragma once

#include <cstddef>

// Every command the controller understands from us, the parameter values the controls
// send with them, and the pauses the controller needs between frames. The codes are the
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
// the virtual wall paints with.
struct ColourSwatch {
    const char* name;
    unsigned char red, green, blue;
};
inline constexpr ColourSwatch kColourSwatches[] = {
    {"red", 0xFF, 0x00, 0x00},          {"green", 0x00, 0xFF, 0x00},
    {"light yellow", 0xFF, 0xFF, 0x80}, {"violet", 0x80, 0x00, 0xFF},
    {"black", 0x00, 0x00, 0x00},        {"white", 0xFF, 0xFF, 0xFF},
    {"silver grey", 0xC0, 0xC0, 0xC0},
};
static_assert(std::size(kColourSwatches) == kSilverGrey + 1);

}  // namespace parameter

// Which of the three frame layouts carries a command.
enum class Layout : unsigned char { Command, Rect, CaptionChunk };

struct CommandInfo {
    Command command;
    const char* name;  // the enumerator's own name, as logs and scripts spell it
    Layout layout;
};

// Every command once, in code order.
inline constexpr CommandInfo kCommands[] = {
    {Command::CaptionTextChunk, "CaptionTextChunk", Layout::CaptionChunk},
    {Command::CaptionOff, "CaptionOff", Layout::Command},
    {Command::CaptionPosition, "CaptionPosition", Layout::Command},
    {Command::CaptionTextColour, "CaptionTextColour", Layout::Command},
    {Command::CaptionSpeed, "CaptionSpeed", Layout::Command},
    {Command::CaptionSize, "CaptionSize", Layout::Command},
    {Command::CaptionBackgroundColour, "CaptionBackgroundColour", Layout::Command},
    {Command::LedScaler, "LedScaler", Layout::Rect},
    {Command::LedCut, "LedCut", Layout::Rect},
    {Command::LedDisable, "LedDisable", Layout::Command},
    {Command::CaptionOn, "CaptionOn", Layout::Command},
    {Command::LedEnable, "LedEnable", Layout::Command},
    {Command::KeyInput, "KeyInput", Layout::Command},
    {Command::KeyUp, "KeyUp", Layout::Command},
    {Command::KeyDown, "KeyDown", Layout::Command},
    {Command::KeyLeft, "KeyLeft", Layout::Command},
    {Command::KeyRight, "KeyRight", Layout::Command},
    {Command::KeyOk, "KeyOk", Layout::Command},
    {Command::KeyMenu, "KeyMenu", Layout::Command},
    {Command::KeyExit, "KeyExit", Layout::Command},
    {Command::MergeSingle, "MergeSingle", Layout::Command},
};

// The table's row for a code, or nullptr for a code the controller does not know.
constexpr const CommandInfo* FindCommand(unsigned char code) {
    for (const CommandInfo& info : kCommands) {
        if (static_cast<unsigned char>(info.command) == code) {
            return &info;
        }
    }
    return nullptr;
}

constexpr const char* CommandName(Command command) {
    const CommandInfo* info = FindCommand(static_cast<unsigned char>(command));
    return info ? info->name : "";
}

namespace command_table_checks {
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
}  // namespace command_table_checks

// The controller has no flow control of its own: it needs these gaps after each frame.
inline constexpr unsigned kPauseAfterCommandMs = 100;  // after an 8- or 11-byte frame
inline constexpr unsigned kPauseAfterChunkMs = 200;    // after each caption chunk
