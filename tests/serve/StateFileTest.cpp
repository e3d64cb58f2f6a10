// The kept state's file: what is written reads back the same, and anything that is not a
// whole state file of this very line is refused with a reason, never half taken.

#include <gtest/gtest.h>

#include <string>

#include "serve/StateFile.h"

namespace {

using device_link::KeptState;
using device_link::StateStamp;
using device_link::WallRect;
using device_link::Command;

// Every value of the wall is set here except backgroundColour and cut, and at awkward points:
// non-ASCII caption text, a colour of 0, a scaler at -32768 and 32767 (one past, 32768, is refused
// below), and a key count that needs more than 32 bits.
KeptState Sample() {
    KeptState kept;
    kept.wall.captionOn = true;
    kept.wall.captionText = "Grüße, wall ✓";
    kept.wall.captionSize = 10;
    kept.wall.textColour = 0;
    kept.wall.ledOn = false;
    kept.wall.scaler = WallRect{-32768, 0, 1920, 32767};
    kept.wall.mergeSingleCount = 3;
    kept.wall.keys = {Command::KeyOk, Command::KeyMenu};
    kept.wall.keyCount = 12345678901234ULL;
    // Each value set above gets a stamp under the name the file uses for it, the same names the
    // refusal cases write as a line's first field.
    for (const char* name : {"caption_on", "caption_text", "caption_size", "text_colour", "led_on",
                             "scaler", "merge_single_count", "keys", "key_count"}) {
        kept.stamps[name] = StateStamp{1797528669948, "script", false};
    }
    // One stamp differs from the rest, so a reader that gave every value the same stamp would fail
    // the comparison of stamps.
    kept.stamps["caption_size"].by = "web";
    return kept;
}

TEST(StateFile, WhatIsWrittenReadsBackTheSame) {
    const KeptState kept = Sample();
    const std::string text = StateFileText("COM1", kept);
    std::string why;
    // The port given to ReadStateFile must match the one the text was written for. On refusal,
    // `why` holds the reason, which the assertion prints together with the text.
    const std::optional<KeptState> back = ReadStateFile(text, "COM1", why);
    ASSERT_TRUE(back) << why << "\n" << text;
    EXPECT_EQ(back->stamps, kept.stamps);
    EXPECT_EQ(back->wall.captionOn, true);
    EXPECT_EQ(back->wall.captionText, kept.wall.captionText);
    EXPECT_EQ(back->wall.captionSize, kept.wall.captionSize);
    EXPECT_EQ(back->wall.textColour, kept.wall.textColour);
    EXPECT_FALSE(back->wall.backgroundColour) << "never set stays unknown";
    EXPECT_EQ(back->wall.scaler, kept.wall.scaler);
    EXPECT_FALSE(back->wall.cut);
    EXPECT_EQ(back->wall.mergeSingleCount, 3);
    EXPECT_EQ(back->wall.keys, kept.wall.keys);
    EXPECT_EQ(back->wall.keyCount, kept.wall.keyCount);
    // A state with nothing set is a file too.
    ASSERT_TRUE(ReadStateFile(StateFileText("/dev/ttyUSB0", KeptState{}), "/dev/ttyUSB0", why))
        << why;
}

TEST(StateFile, AnythingButAWholeFileOfThisLineIsRefused) {
    const std::string good = StateFileText("COM1", Sample());
    const std::string head = "lcdwall-state 1\nport 434f4d31\n";
    struct Case {
        std::string text;
        std::string why;
    };
    // Each case is a text and the start of the reason it must give; only that start is compared.
    // Cutting five bytes off a good file removes its final line break. A second space gives an
    // empty field where a name is expected. 18446744073709551616 is one past the largest 64-bit
    // unsigned value.
    const Case cases[] = {
        {"", "not ended by a line break"},
        {good.substr(0, good.size() - 5), "not ended by a line break"},
        {"[Settings]\nPort=1\n", "line 1: not a state file"},
        {"lcdwall-state 2\nport 434f4d31\n", "line 1: not a state file"},
        {StateFileText("COM2", Sample()), "line 2: the state of another line"},
        {"lcdwall-state 1\n", "line 2: the state of another line"},
        {head + "caption_size 1 web 10\ncaption_size 2 web 1\n", "line 4: caption_size twice"},
        {head + "brightness 1 web 10\n", "line 3: no value of the wall is named so"},
        {head + "caption_size 1 web 256\n", "line 3: a bad value for caption_size"},
        {head + "caption_size 1 web -1\n", "line 3: a bad value for caption_size"},
        {head + "caption_size -1 web 1\n", "line 3: a bad time or kind of sender"},
        {head + "caption_size 1 Web 1\n", "line 3: a bad time or kind of sender"},
        {head + "caption_size 1 web 1 2\n", "line 3: expected a name"},
        {head + "caption_size  1 web 1\n", "line 3: expected a name"},
        {head + "caption_on 1 web 2\n", "line 3: a bad value for caption_on"},
        {head + "caption_text 1 web 4\n", "line 3: a bad value for caption_text"},
        {head + "caption_text 1 web 4G\n", "line 3: a bad value for caption_text"},
        {head + "scaler 1 web 1,2,3\n", "line 3: a bad value for scaler"},
        {head + "scaler 1 web 1,2,3,32768\n", "line 3: a bad value for scaler"},
        {head + "keys 1 web 2b\n", "line 3: a bad value for keys"},
        {head + "keys 1 web 4c,\n", "line 3: a bad value for keys"},
        {head + "merge_single_count 1 web -4\n", "line 3: a bad value"},
        {head + "key_count 1 web 18446744073709551616\n", "line 3: a bad value"},
        {head + "\n", "line 3: expected a name"},
        {head + std::string(kMaxStateFileBytes, 'x') + "\n", "larger than a state file"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(ReadStateFile(c.text, "COM1", why)) << c.text;
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << c.text;
    }
}

// '/', '.' and ':' become % followed by two hex digits, so no port name can climb out of the
// folder. The last check shows that a name already holding such an escape still gets a file of its
// own.
TEST(StateFile, EachLineHasAFileNameOfItsOwnThatStaysInTheFolder) {
    EXPECT_EQ(StateFileName("COM1"), "COM1.state");
    EXPECT_EQ(StateFileName("/dev/ttyUSB0"), "%2Fdev%2FttyUSB0.state");
    EXPECT_EQ(StateFileName("../x"), "%2E%2E%2Fx.state");
    EXPECT_EQ(StateFileName("gw.example:2001"), "gw%2Eexample%3A2001.state");
    EXPECT_NE(StateFileName("a%2Fb"), StateFileName("a/b"));
}

}  // namespace
