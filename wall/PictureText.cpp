/*
 * Builds the single paragraph a screen reader hears for the picture from a WallState: the caption
 * part first, then the LED part. Colours are named through PictureColour, the same choice the
 * canvas paints with. Size, place and speed are named through Drawn, so each word is the protocol
 * table's meaning of what is actually drawn. Rectangles not yet sent are said to be missing rather
 * than given as zeros.
 */
#include "wall/PictureText.h"

#include <iterator>
#include <optional>
#include <span>

#include "device_link/WallState.h"

using device_link::ParameterChoice;
using device_link::WallRect;
using device_link::WallState;

namespace {

std::string ColourName(const std::optional<unsigned char>& sent, unsigned char fallback) {
    return device_link::parameter::kColours[PictureColour(sent, fallback)].meaning;
}

// The meaning of the value the picture draws: the one sent when the picture can show it,
// else `drawn` (any size but small and large draws as middle, any place but the top at
// the bottom, any speed but middle and fast still).
const char* Drawn(std::span<const ParameterChoice> choices,
                  const std::optional<unsigned char>& sent, unsigned char drawn) {
    // One pass over the table. The first choice equal to the sent value is returned at once.
    // Meanwhile the choice equal to `drawn` is remembered, so an unsent or unknown value, such as
    // a size the table lacks, falls back to the kSizeMiddle entry. If `drawn` is not in the table
    // either, the text gets an empty word.
    const ParameterChoice* fallback = nullptr;
    for (const ParameterChoice& choice : choices) {
        if (sent && choice.value == *sent) {
            return choice.meaning;
        }
        fallback = choice.value == drawn ? &choice : fallback;
    }
    return fallback != nullptr ? fallback->meaning : "";
}

std::string RectText(const char* name, const std::optional<WallRect>& rect) {
    if (!rect) {
        return std::string(name) + " not sent yet";
    }
    return std::string(name) + " x " + std::to_string(rect->x) + ", y " + std::to_string(rect->y) +
           ", " + std::to_string(rect->width) + " × " + std::to_string(rect->height);
}

}  // namespace

std::string DescribePicture(const WallState& state) {
    std::string text;
    if (state.captionOn) {
        text += "Caption on: ";
        text += state.captionText.empty() ? "no text yet" : "“" + state.captionText + "”";
        text += ", " + ColourName(state.textColour, kPictureDefaultText) + " on " +
                ColourName(state.backgroundColour, kPictureDefaultBackground) + ", " +
                Drawn(device_link::parameter::kSizes, state.captionSize,
                      device_link::parameter::kSizeMiddle) +
                " size, " +
                Drawn(device_link::parameter::kPositions, state.captionPosition,
                      device_link::parameter::kPositionBottom) +
                "; " +
                Drawn(device_link::parameter::kSpeeds, state.captionSpeed,
                      device_link::parameter::kSpeedStill) +
                ".";
    } else {
        text += "Caption off.";
    }
    if (state.ledOn) {
        text += " LED function on: " + RectText("scaler", state.scaler) + "; " +
                RectText("cut", state.cut) + ".";
    } else {
        text += " LED function off.";
    }
    return text;
}
