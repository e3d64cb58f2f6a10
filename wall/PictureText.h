#pragma once

// What the virtual wall's picture shows, in words, for screen readers: the caption (on or
// off, its text, colours, size, place and motion) and, while the LED function is on, the
// scaler and cut rectangles with their values. It says what the window draws, so values
// the wall has not been sent are told as the picture shows them (white on black, middle
// size, at the bottom, still), and a value the picture cannot show is told as the one it
// draws instead. The words are the protocol table's meanings. Free of Qt.

#include <optional>
#include <string>

#include "wall/PictureRules.h"

namespace device_link {
struct WallState;
}  // namespace device_link

// One paragraph, e.g. "Caption on: “Welcome”, white on black, middle size, at the bottom;
// caption still. LED function on: scaler x 0, y 0, 1920 × 1080; cut not sent yet."
std::string DescribePicture(const device_link::WallState& state);
