#pragma once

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

}  // namespace parameter

// The controller has no flow control of its own: it needs these gaps after each frame.
inline constexpr unsigned kPauseAfterCommandMs = 100;  // after an 8- or 11-byte frame
inline constexpr unsigned kPauseAfterChunkMs = 200;    // after each caption chunk
