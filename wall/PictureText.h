#pragma once

// What the virtual wall's picture shows, in words, for screen readers: the caption (on or
// off, its text, colours, size, place and motion) and, while the LED function is on, the
// scaler and cut rectangles with their values. It says what the window draws, so values
// the wall has not been sent are told as the picture shows them (white on black, middle
// size, at the bottom, still), and a value the picture cannot show is told as the one it
// draws instead. The words are the protocol table's meanings. Free of Qt.

#include <optional>
#include <string>

#include "device_link/CommandTable.h"

namespace device_link {
struct WallState;
}  // namespace device_link

// Colours the picture uses before the wall is sent any: white text on black, a guess.
inline constexpr unsigned char kPictureDefaultText = device_link::parameter::kWhite;
inline constexpr unsigned char kPictureDefaultBackground = device_link::parameter::kBlack;

// The colour index the picture paints for a value sent (or none): the value when the
// colour table has it, else `fallback`.
unsigned char PictureColour(const std::optional<unsigned char>& sent, unsigned char fallback);

// One paragraph, e.g. "Caption on: “Welcome”, white on black, middle size, at the bottom;
// caption still. LED function on: scaler x 0, y 0, 1920 × 1080; cut not sent yet."
std::string DescribePicture(const device_link::WallState& state);
