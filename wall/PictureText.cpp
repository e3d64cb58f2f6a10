#include "wall/PictureText.h"

#include <iterator>
#include <optional>

#include "device_link/WallState.h"

namespace {

std::string ColourName(const std::optional<unsigned char>& sent, unsigned char fallback) {
    return parameter::kColourSwatches[PictureColour(sent, fallback)].name;
}

// The picture draws any size but small and large as middle, any place but the top at the
// bottom, and any speed but middle and fast as still.
const char* SizeText(const std::optional<unsigned char>& size) {
    if (size == parameter::kSizeSmall) {
        return "small size";
    }
    if (size == parameter::kSizeLarge) {
        return "large size";
    }
    return "middle size";
}

const char* PlaceText(const std::optional<unsigned char>& position) {
    return position == parameter::kPositionTop ? "at the top" : "at the bottom";
}

const char* MotionText(const std::optional<unsigned char>& speed) {
    if (speed == parameter::kSpeedMiddle) {
        return "scrolling at middle speed";
    }
    if (speed == parameter::kSpeedFast) {
        return "scrolling fast";
    }
    return "still";
}

std::string RectText(const char* name, const std::optional<WallRect>& rect) {
    if (!rect) {
        return std::string(name) + " not sent yet";
    }
    return std::string(name) + " x " + std::to_string(rect->x) + ", y " + std::to_string(rect->y) +
           ", " + std::to_string(rect->width) + " × " + std::to_string(rect->height);
}

}  // namespace

unsigned char PictureColour(const std::optional<unsigned char>& sent, unsigned char fallback) {
    return sent && *sent < std::size(parameter::kColourSwatches) ? *sent : fallback;
}

std::string DescribePicture(const WallState& state) {
    std::string text;
    if (state.captionOn) {
        text += "Caption on: ";
        text += state.captionText.empty() ? "no text yet" : "“" + state.captionText + "”";
        text += ", " + ColourName(state.textColour, kPictureDefaultText) + " on " +
                ColourName(state.backgroundColour, kPictureDefaultBackground) + ", " +
                SizeText(state.captionSize) + ", " + PlaceText(state.captionPosition) + ", " +
                MotionText(state.captionSpeed) + ".";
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
