#pragma once

// How a picture of the wall is drawn from its state: the one set of rules that the virtual
// wall's window (wall/WallWindow, Qt) and the web remote's picture (an SVG drawn by
// serve/web/remote.js from the rules lcdwall-serve writes into the page) both follow.
//
// - The wall is a canvas of kPictureWidthUnits × kPictureHeightUnits, black, scaled to fit.
// - While the LED function is on, each rectangle sent (scaler, then cut) is an outline
//   kRectPenUnits wide in its colour, labelled "scaler  x, y  w × h" in text
//   kRectLabelUnits high, set in by kRectLabelOffset from its top left corner.
// - While the caption is on, a band the full width of the wall, CaptionBandUnits(size)
//   high, at the top (position top) or the bottom (any other), in the background colour,
//   with the text in the text colour filling kTextOfBand of the band's height. Still, the
//   text is centred; scrolling, it enters at the right edge, leaves at the left and comes
//   round again, at CaptionUnitsPerSecond(speed).
// - A colour not sent, or one the colour table lacks, is drawn as the default (white text
//   on a black band): PictureColour.
// How the controller itself renders a size or a speed is not known: these are plain,
// proportionate choices. Free of Qt.

#include <optional>

#include "device_link/CommandTable.h"

inline constexpr double kPictureWidthUnits = 1920;
inline constexpr double kPictureHeightUnits = 1080;

// The caption band's height for small, middle and large text.
inline constexpr double kBandSmallUnits = 60;
inline constexpr double kBandMiddleUnits = 90;
inline constexpr double kBandLargeUnits = 135;
inline constexpr double kTextOfBand = 0.7;
// Scrolling right to left: middle crosses the wall in 8 s, fast in 4 s.
inline constexpr double kMiddleUnitsPerSecond = kPictureWidthUnits / 8;
inline constexpr double kFastUnitsPerSecond = kPictureWidthUnits / 4;

// The rectangles' outlines and labels.
struct PictureRgb {
    unsigned char red, green, blue;
};
inline constexpr PictureRgb kScalerColour = {0x00, 0xC8, 0xFF};
inline constexpr PictureRgb kCutColour = {0xFF, 0x9A, 0x00};
inline constexpr double kRectPenUnits = 6;
inline constexpr double kRectLabelUnits = 40;
inline constexpr double kRectLabelOffsetXUnits = 14;
inline constexpr double kRectLabelOffsetYUnits = 48;  // to the text's baseline

// Colours the picture uses before the wall is sent any: white text on black, a guess.
inline constexpr unsigned char kPictureDefaultText = device_link::parameter::kWhite;
inline constexpr unsigned char kPictureDefaultBackground = device_link::parameter::kBlack;

// Any size but small and large draws as middle.
constexpr double CaptionBandUnits(const std::optional<unsigned char>& size) {
    if (size == device_link::parameter::kSizeSmall) {
        return kBandSmallUnits;
    }
    if (size == device_link::parameter::kSizeLarge) {
        return kBandLargeUnits;
    }
    return kBandMiddleUnits;
}

// Any place but the top draws at the bottom.
constexpr bool CaptionAtTop(const std::optional<unsigned char>& position) {
    return position == device_link::parameter::kPositionTop;
}

// Any speed but middle and fast draws still (0).
constexpr double CaptionUnitsPerSecond(const std::optional<unsigned char>& speed) {
    if (speed == device_link::parameter::kSpeedMiddle) {
        return kMiddleUnitsPerSecond;
    }
    if (speed == device_link::parameter::kSpeedFast) {
        return kFastUnitsPerSecond;
    }
    return 0;
}

// The colour index the picture paints for a value sent (or none): the value when the
// colour table has it, else `fallback`.
constexpr unsigned char PictureColour(const std::optional<unsigned char>& sent,
                                      unsigned char fallback) {
    return sent && *sent < std::size(device_link::parameter::kColours) ? *sent : fallback;
}
