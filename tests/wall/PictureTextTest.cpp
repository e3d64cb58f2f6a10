// The virtual wall's picture in words: what a screen reader says the window shows.

#include "wall/PictureText.h"

#include <gtest/gtest.h>

#include "device_link/WallState.h"

using device_link::WallRect;
using device_link::WallState;

namespace {

namespace p = device_link::parameter;

// Returns a state with the caption on and the given text, every other field left at WallState's
// default.
WallState CaptionOn(std::string text) {
    WallState state;
    state.captionOn = true;
    state.captionText = std::move(text);
    return state;
}

struct Case {
    const char* what;
    WallState state;
    const char* expected;
};

// Builds a case from CaptionOn("Hall A") changed by `set`. The lambdas below capture nothing, so
// they convert to this function pointer.
Case WithCaption(const char* what, void (*set)(WallState&), const char* expected) {
    WallState state = CaptionOn("Hall A");
    set(state);
    return {what, state, expected};
}

TEST(PictureText, SaysWhatTheWindowDraws) {
    WallState led;
    led.ledOn = true;
    led.scaler = WallRect{0, 0, 1920, 1080};
    // A cut with x -1 and height 0 is still described with its numbers as they stand.
    led.cut = WallRect{-1, 600, 960, 0};
    WallState ledHalf;
    ledHalf.ledOn = true;
    ledHalf.cut = WallRect{10, 20, 30, 40};
    // A copy of led with only the on flag cleared: its rectangles stay set, but the description
    // leaves them out.
    WallState ledOff = led;  // rectangles kept but not drawn
    ledOff.ledOn = false;
    WallState hidden = CaptionOn("not shown");
    hidden.captionOn = false;

    // Fields never sent are described as the window draws them: white on black, middle size, at
    // the bottom, caption still.
    const Case cases[] = {
        {"nothing sent yet", WallState{}, "Caption off. LED function off."},
        {"text kept while the caption is off", hidden, "Caption off. LED function off."},
        {"unsent values as drawn: white on black, middle, bottom, still", CaptionOn("Hall A"),
         "Caption on: “Hall A”, white on black, middle size, at the bottom; caption still. LED "
         "function "
         "off."},
        {"no text yet", CaptionOn(""),
         "Caption on: no text yet, white on black, middle size, at the bottom; caption still. LED "
         "function off."},
        WithCaption(
            "every value sent",
            [](WallState& s) {
                s.textColour = p::kLightYellow;
                s.backgroundColour = p::kSilverGrey;
                s.captionSize = p::kSizeLarge;
                s.captionPosition = p::kPositionTop;
                s.captionSpeed = p::kSpeedFast;
            },
            "Caption on: “Hall A”, light yellow on silver grey, large size, at the top; "
            "scrolling fast. LED function off."),
        WithCaption(
            "small and middle speed",
            [](WallState& s) {
                s.captionSize = p::kSizeSmall;
                s.captionPosition = p::kPositionBottom;
                s.captionSpeed = p::kSpeedMiddle;
            },
            "Caption on: “Hall A”, white on black, small size, at the bottom; scrolling at "
            "middle speed. LED function off."),
        WithCaption(
            "values the picture cannot show are told as drawn",
            [](WallState& s) {
                // Values the picture has no name for fall back to those drawn defaults rather than
                // appearing as numbers.
                s.textColour = 7;
                s.backgroundColour = 200;
                s.captionSize = 5;
                s.captionPosition = 1;
                s.captionSpeed = 9;
            },
            "Caption on: “Hall A”, white on black, middle size, at the bottom; caption still. LED "
            "function off."),
        {"both rectangles, as the frames carry them", led,
         "Caption off. LED function on: scaler x 0, y 0, 1920 × 1080; cut x -1, y 600, 960 × "
         "0."},
        {"a rectangle not sent yet", ledHalf,
         "Caption off. LED function on: scaler not sent yet; cut x 10, y 20, 30 × 40."},
        {"rectangles are not drawn while the LED function is off", ledOff,
         "Caption off. LED function off."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribePicture(c.state), c.expected) << c.what;
    }
}

// PictureColour returns the sent colour when the picture can paint it, otherwise the fallback.
// kSilverGrey + 1 gets the fallback, as does a colour never sent.
TEST(PictureText, PaintsTheColourSentOrTheFallback) {
    EXPECT_EQ(PictureColour(p::kViolet, p::kWhite), p::kViolet);
    EXPECT_EQ(PictureColour(p::kSilverGrey, p::kWhite), p::kSilverGrey);
    EXPECT_EQ(PictureColour(p::kSilverGrey + 1, p::kWhite), p::kWhite);
    EXPECT_EQ(PictureColour(std::nullopt, p::kBlack), p::kBlack);
}

}  // namespace
