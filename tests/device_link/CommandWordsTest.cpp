// The command words: what each gives on the line, how a script is read, and that any bad
// word refuses the whole call with a message naming it. That each word gives the same
// frame as its window control is proved by tests/windows/CommandWordsTest.cpp.

#include "device_link/CommandWords.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "device_link/FrameSender.h"
#include "support/Bytes.h"
#include "support/PauseRecorder.h"

using device_link::ArgumentKind;
using device_link::ArgumentWord;
using device_link::CommandWord;
using device_link::CommandWords;
using device_link::FrameSink;
using device_link::kMaxScriptBytes;
using device_link::kPauseAfterChunkMs;
using device_link::kPauseAfterCommandMs;
using device_link::ParseCommandScript;
using device_link::ParseCommandWords;
using device_link::SendFrame;
using device_link::SendWordCommand;
using device_link::WordCommand;
using device_link::WordParse;

namespace {

using testing_support::Bytes;
using testing_support::HexBytes;
using testing_support::HexText;
using testing_support::PauseRecorder;

// Keeps the raw bytes of every frame and reports every send as done, so a command never stops
// partway through.
class RecordingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        frames.emplace_back(bytes, bytes + length);
        return true;
    }
    std::vector<Bytes> frames;
};

// The views point into the caller's strings, so those strings must outlive any use of the result.
std::vector<std::string_view> Words(const std::vector<std::string>& words) {
    return {words.begin(), words.end()};
}

// Both `words` and `views` live through the call, so the parse can read the words without copying
// them first.
WordParse Parse(const std::vector<std::string>& words) {
    const std::vector<std::string_view> views = Words(words);
    return ParseCommandWords(views);
}

// Every frame the commands send, one hex line each, with the pauses taken after them.
struct Sent {
    std::vector<std::string> frames;
    std::vector<unsigned> pauses;
};
// Sends every parsed command in order to one sink while a recorder is live. It returns all the
// frames as hex lines, together with every pause the sending asked for.
Sent SendAll(const WordParse& parse) {
    PauseRecorder pauses;
    RecordingSink sink;
    for (const WordCommand& command : parse.commands) {
        SendWordCommand(sink, command);
    }
    Sent sent;
    for (const Bytes& frame : sink.frames) {
        sent.frames.push_back(HexText(frame));
    }
    sent.pauses = pauses.Pauses();
    return sent;
}

// Builds long captions from a multi-byte piece, for example 250 copies of a four-byte character to
// reach 500 UTF-16 units.
std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// --- Frames ---

struct FrameCase {
    // One command line, split into words the way a shell would pass them.
    std::vector<std::string> words;
    const char* frame;
};

// An expectation of our own for the values the window's sliders cannot show: the ends of
// the accepted range, and negative values, whose high byte is value / 256 truncated
// toward zero (-1 is 00 FF, not the FF FF of two's complement).
const FrameCase kRectangleFrames[] = {
    {{"led-scaler", "0", "0", "1920", "1080"}, "FF 0B 33 00 00 00 00 07 80 04 38"},
    {{"led-cut", "-1", "-32768", "65535", "32767"}, "FF 0B 34 00 FF 80 00 FF FF 7F FF"},
    {{"led-scaler", "-300", "-256", "-257", "255"}, "FF 0B 33 FF D4 FF 00 FF FF 00 FF"},
    {{"led-cut", "007", "-0", "256", "1"}, "FF 0B 34 00 07 00 00 01 00 00 01"},
};

// Each rectangle must parse into exactly one command that sends exactly one frame. The ends of the
// range check that -32768 and 65535 are both accepted.
TEST(CommandWords, RectanglesCarryEachValueAsTheWindowSendsIt) {
    for (const FrameCase& c : kRectangleFrames) {
        SCOPED_TRACE(c.frame);
        const WordParse parse = Parse(c.words);
        // ok() is false when an error text is set, and that text is printed to show which word was
        // refused.
        ASSERT_TRUE(parse.ok()) << parse.error;
        EXPECT_EQ(SendAll(parse).frames, std::vector<std::string>{c.frame});
    }
}

TEST(CommandWords, SeveralCommandsGoOutInOrderEachWithItsPause) {
    // The words are split into commands by the command table alone: "large" goes with
    // caption-size, "menu" goes with key, and "led-cut" takes the next four numbers.
    const WordParse parse = Parse({"caption-on", "caption-size", "large", "caption", "Hello!",
                                   "key", "menu", "led-cut", "1", "2", "3", "4", "merge-single"});
    ASSERT_TRUE(parse.ok()) << parse.error;
    // A command's words field is its own words joined by single blanks; the caption text itself is
    // not part of it.
    const std::vector<std::string> words = {"caption-on", "caption-size large", "caption",
                                            "key menu",   "led-cut 1 2 3 4",    "merge-single"};
    std::vector<std::string> got;
    for (const WordCommand& command : parse.commands) {
        got.push_back(command.words);
        EXPECT_EQ(command.line, 0);
    }
    EXPECT_EQ(got, words);
    const Sent sent = SendAll(parse);
    // Six commands give seven frames, because "Hello!" is six units, or 12 bytes, and fills two
    // chunks.
    EXPECT_EQ(sent.frames, (std::vector<std::string>{
                               "FF 08 3B 01 00 78 79 FF",
                               "FF 08 2F 0A 00 78 79 FF",
                               "FF 0E 2A 01 48 00 65 00 6C 00 6C 00 6F 00",
                               "FF 0E 2A 02 21 00 FF FF FF FF FF FF FF FF",
                               "FF 08 4D 00 00 78 79 FF",
                               "FF 0B 34 00 01 00 02 00 03 00 04",
                               "FF 08 4F 00 00 78 79 FF",
                           }));
    // The two caption chunks are each followed by the chunk pause, and every other frame by the
    // command pause, in the order the frames went out.
    EXPECT_EQ(sent.pauses,
              (std::vector<unsigned>{kPauseAfterCommandMs, kPauseAfterCommandMs, kPauseAfterChunkMs,
                                     kPauseAfterChunkMs, kPauseAfterCommandMs, kPauseAfterCommandMs,
                                     kPauseAfterCommandMs}));
}

// Each case reaches its chunk count from the unit count: 500 ASCII letters are 500 units or 1000
// bytes, which is 100 chunks. 250 characters outside the basic plane take two units each, which
// again is 100 chunks. Blanks count as text, so two blanks make one chunk and are not taken as a
// missing text.
TEST(CommandWords, TheLongestCaptionsAreTakenWhole) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t chunks;
    };
    const Case cases[] = {
        {"500 ASCII letters", std::string(500, 'x'), 100},
        {"250 characters outside the BMP, two units each", Repeat("\xF0\x9F\x98\x80", 250), 100},
        {"500 Chinese characters", Repeat("\xE4\xB8\xAD", 500), 100},
        {"one letter", "x", 1},
        {"blanks only", "  ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WordParse parse = Parse({"caption", c.text});
        ASSERT_TRUE(parse.ok()) << parse.error;
        const Sent sent = SendAll(parse);
        ASSERT_EQ(sent.frames.size(), c.chunks);
        // The fourth byte of the last frame is its chunk number, so it must equal the count: 0x64
        // for 100 chunks.
        EXPECT_EQ(sent.frames.back().substr(0, 11),
                  "FF 0E 2A " + HexText({static_cast<unsigned char>(c.chunks)}));
    }
}

// Goes through the command table itself, so a row added to it is checked without changing this
// test. Each row is tried once, or once for each of its choices, with arguments of the kind it
// takes.
TEST(CommandWords, EveryCommandWordParsesWithEachOfItsChoices) {
    for (const CommandWord& row : CommandWords()) {
        SCOPED_TRACE(std::string(row.word));
        std::vector<std::vector<std::string>> calls;
        switch (row.kind) {
            case ArgumentKind::None:
                calls.push_back({std::string(row.word)});
                break;
            case ArgumentKind::Choice:
                for (const ArgumentWord& choice : row.choices) {
                    calls.push_back({std::string(row.word), std::string(choice.word)});
                }
                break;
            case ArgumentKind::Rectangle:
                calls.push_back({std::string(row.word), "1", "2", "3", "4"});
                break;
            case ArgumentKind::Text:
                calls.push_back({std::string(row.word), "text"});
                break;
        }
        for (const auto& call : calls) {
            const WordParse parse = Parse(call);
            ASSERT_TRUE(parse.ok()) << parse.error;
            // Every call must give exactly one command, so no choice word is ever read as a second
            // command.
            ASSERT_EQ(parse.commands.size(), 1u);
        }
    }
}

// --- Errors: every one refuses the whole call and names the bad word ---

struct ErrorCase {
    std::vector<std::string> words;
    // Messages ending in "expected one of " or "numbers: ", and those in kWordErrors that end in
    // "range: ", are kept short here; the loop below adds the shared ending.
    const char* message;  // the whole message
};

// Must list every command word in the order the parser names them, because it is compared
// character for character.
const std::string kCommandList =
    "caption-on, caption-off, caption-size, caption-position, caption-speed, caption-colour, "
    "caption-background, caption, led-on, led-off, led-scaler, led-cut, merge-single, key";
const std::string kRectRange = "expected four whole numbers X Y W H, each from -32768 to 65535";

// Words are matched by case, so "Caption-On" and "OK" are refused. A word left over after a
// complete command is read as the next command, so its message says what the command before it
// takes. Numbers must be plain decimal from -32768 to 65535, with no '+', blank, point or hex
// prefix. Caption text must be valid UTF-8 without NUL, 1 to 500 units long. A UTF-8 error names
// the first byte of the bad sequence, counted from 1.
const ErrorCase kWordErrors[] = {
    {{"caption-blink"}, "'caption-blink' is not a command: expected one of "},
    {{"Caption-On"}, "'Caption-On' is not a command: expected one of "},
    {{"caption-on", "caption-blink"},
     "'caption-blink' is not a command (caption-on takes no argument): expected one of "},
    {{"caption-on", "large"},
     "'large' is not a command (caption-on takes no argument): expected one of "},
    {{"key", "ok", "ok"}, "'ok' is not a command (key takes one word): expected one of "},
    {{"led-cut", "1", "2", "3", "4", "5"},
     "'5' is not a command (led-cut takes four numbers): expected one of "},
    {{"caption", "a", "b"}, "'b' is not a command (caption takes one text): expected one of "},
    {{"caption-size"}, "caption-size: missing a size: expected small, middle or large"},
    {{"caption-size", "huge"},
     "caption-size: 'huge' is not a size: expected small, middle or large"},
    {{"caption-position", "middle"},
     "caption-position: 'middle' is not a position: expected top or bottom"},
    {{"caption-speed", "slow"},
     "caption-speed: 'slow' is not a speed: expected still, middle or fast"},
    {{"caption-colour", "silver"},
     "caption-colour: 'silver' is not a text colour: expected red, green, yellow, violet, "
     "black or white"},
    {{"caption-background", "blue"},
     "caption-background: 'blue' is not a background colour: expected red, green, yellow, "
     "violet, black, white or silver"},
    {{"key", "enter"},
     "key: 'enter' is not a key: expected input, up, down, left, right, ok, menu or exit"},
    {{"key", "OK"},
     "key: 'OK' is not a key: expected input, up, down, left, right, ok, menu or exit"},
    {{"led-scaler"}, "led-scaler: missing X after 0 numbers: "},
    {{"led-scaler", "1", "2"}, "led-scaler: missing W after 2 numbers: "},
    {{"led-scaler", "1", "2", "3"}, "led-scaler: missing H after 3 numbers: "},
    {{"led-cut", "65536", "0", "0", "0"}, "led-cut: X '65536' is not a number in range: "},
    {{"led-cut", "0", "-32769", "0", "0"}, "led-cut: Y '-32769' is not a number in range: "},
    {{"led-cut", "0", "0", "99999999999999999999", "0"},
     "led-cut: W '99999999999999999999' is not a number in range: "},
    {{"led-cut", "0", "0", "0", "+5"}, "led-cut: H '+5' is not a number in range: "},
    {{"led-cut", "1.5", "0", "0", "0"}, "led-cut: X '1.5' is not a number in range: "},
    {{"led-cut", "0x10", "0", "0", "0"}, "led-cut: X '0x10' is not a number in range: "},
    {{"led-cut", "", "0", "0", "0"}, "led-cut: X '' is not a number in range: "},
    {{"led-cut", "-", "0", "0", "0"}, "led-cut: X '-' is not a number in range: "},
    {{"led-cut", " 1", "0", "0", "0"}, "led-cut: X ' 1' is not a number in range: "},
    {{"caption"}, "caption: missing text: expected the caption text, 1 to 500 UTF-16 units"},
    {{"caption", ""}, "caption: missing text: expected the caption text, 1 to 500 UTF-16 units"},
    {{"caption", std::string(501, 'x')},
     "caption: the text has 501 UTF-16 units: expected at most 500"},
    {{"caption", Repeat("\xF0\x9F\x98\x80", 250) + "x"},
     "caption: the text has 501 UTF-16 units: expected at most 500"},
    {{"caption", "ab\xFF"},
     "caption: the text is not valid UTF-8 (byte 3 of 3): expected UTF-8 text without NUL"},
    {{"caption", "\xC0\xAF"},  // an overlong '/'
     "caption: the text is not valid UTF-8 (byte 1 of 2): expected UTF-8 text without NUL"},
    {{"caption", "\xED\xA0\x80"},  // a lone surrogate
     "caption: the text is not valid UTF-8 (byte 1 of 3): expected UTF-8 text without NUL"},
    {{"caption", "x\xE4\xB8"},  // cut short
     "caption: the text is not valid UTF-8 (byte 2 of 3): expected UTF-8 text without NUL"},
    {{"caption", std::string("a\0b", 3)},
     "caption: the text is not valid UTF-8 (byte 2 of 3): expected UTF-8 text without NUL"},
    // A bad word late in the call refuses the good ones before it as well.
    {{"caption-on", "led-on", "key", "ok", "caption-size", "XL"},
     "caption-size: 'XL' is not a size: expected small, middle or large"},
};

TEST(CommandWords, AnyBadWordRefusesTheWholeCallAndIsNamed) {
    for (const ErrorCase& c : kWordErrors) {
        SCOPED_TRACE(c.message);
        const WordParse parse = Parse(c.words);
        EXPECT_FALSE(parse.ok());
        // A refused call keeps none of its commands, even those parsed before the bad word.
        EXPECT_TRUE(parse.commands.empty());
        std::string expected = c.message;
        if (expected.ends_with("expected one of ")) {
            expected += kCommandList;
        } else if (expected.ends_with("range: ") || expected.ends_with("numbers: ")) {
            expected += kRectRange;
        }
        EXPECT_EQ(parse.error, expected);
    }
}

// --- Scripts ---

TEST(CommandWordsScript, ReadsOneCommandALineAndSkipsBlanksAndComments) {
    // Blank or whitespace-only lines and lines whose first non-blank is '#' are skipped. Other
    // words are split on runs of blanks and tabs, and \r\n is taken as a line end. After "caption"
    // and one separating blank, the rest of the line is the text as it stands, with '#', inner
    // blanks and trailing blanks kept. The last line needs no newline.
    const std::string script =
        "# morning set-up\n"
        "\n"
        "   \t\n"
        "caption-on\r\n"
        "  caption-size\t large  \n"
        "\t# an indented comment\n"
        "caption Good morning,  # everyone  \n"
        "caption \t two leading blanks\r\n"
        "led-scaler 0 -1 1920   1080\n"
        "key exit";  // no newline at the end
    const WordParse parse = ParseCommandScript(script);
    ASSERT_TRUE(parse.ok()) << parse.error;
    struct Expected {
        int line;
        const char* words;
        const char* text;
    };
    const Expected expected[] = {
        {4, "caption-on", ""},
        {5, "caption-size large", ""},
        {7, "caption", "Good morning,  # everyone  "},
        {8, "caption", "\t two leading blanks"},
        {9, "led-scaler 0 -1 1920 1080", ""},
        {10, "key exit", ""},
    };
    // Six lines are skipped, and each of the other six lines gives one command.
    ASSERT_EQ(parse.commands.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].words);
        EXPECT_EQ(parse.commands[i].line, expected[i].line);
        EXPECT_EQ(parse.commands[i].words, expected[i].words);
        EXPECT_EQ(parse.commands[i].captionText, expected[i].text);
    }
}

// A script and the same words on a command line must produce the same frames, so the two ways of
// reading cannot drift apart.
TEST(CommandWordsScript, GivesTheSameFramesAsTheSameWordsOnACommandLine) {
    const WordParse script = ParseCommandScript(
        "caption-colour violet\ncaption-background silver\ncaption \xE4\xB8\xAD\xE6\x96\x87\n"
        "led-cut 10 20 30 40\nmerge-single\n");
    const WordParse words =
        Parse({"caption-colour", "violet", "caption-background", "silver", "caption",
               "\xE4\xB8\xAD\xE6\x96\x87", "led-cut", "10", "20", "30", "40", "merge-single"});
    ASSERT_TRUE(script.ok()) << script.error;
    ASSERT_TRUE(words.ok()) << words.error;
    const Sent fromScript = SendAll(script);
    EXPECT_EQ(fromScript.frames, SendAll(words).frames);
    // The colour and background commands send one frame each, so the caption's only chunk is frame
    // 2. Its bytes match the "Chinese" case in the caption tests.
    EXPECT_EQ(fromScript.frames[2], "FF 0E 2A 01 2D 4E 87 65 FF FF FF FF FF FF");
}

struct ScriptErrorCase {
    std::string script;
    const char* message;
};

// Unlike the command line, a script line that holds too many words is refused with the words it
// already read, not as an unknown command. Bytes that could cut the message short or reach the
// terminal are shown as \xNN, while valid non-control UTF-8 such as 中 is shown as it is. A script
// over kMaxScriptBytes is refused as a whole, with no line number.
const ScriptErrorCase kScriptErrors[] = {
    {"caption-on\n\nbogus\n", "line 3: 'bogus' is not a command: expected one of "},
    {"caption-on x\n", "line 1: caption-on takes no argument: unexpected 'x' after 'caption-on'"},
    {"caption-size large small\n",
     "line 1: caption-size takes one word: unexpected 'small' after 'caption-size large'"},
    {"led-cut 1 2 3 4 5\n",
     "line 1: led-cut takes four numbers: unexpected '5' after 'led-cut 1 2 3 4'"},
    {"led-cut 1 2 3\n", "line 1: led-cut: missing H after 3 numbers: "},
    {"key\n",
     "line 1: key: missing a key: expected input, up, down, left, right, ok, menu or exit"},
    {"caption\n",
     "line 1: caption: missing text: expected the caption text, 1 to 500 UTF-16 units"},
    {"caption \n",
     "line 1: caption: missing text: expected the caption text, 1 to 500 UTF-16 units"},
    {"# first\ncaption " + std::string(501, 'y') + "\n",
     "line 2: caption: the text has 501 UTF-16 units: expected at most 500"},
    {"caption-on\ncaption ok\ncaption-size big\n",
     "line 3: caption-size: 'big' is not a size: expected small, middle or large"},
    // Whatever bytes a script holds, the message shows them without passing them on: a
    // NUL would cut it short, an escape sequence would reach the terminal.
    {std::string("caption-on\nca\0ption-on\n", 23),
     "line 2: 'ca\\x00ption-on' is not a command: expected one of "},
    {"key \x1B[2Jok\n",
     "line 1: key: '\\x1B[2Jok' is not a key: expected input, up, down, left, right, ok, menu "
     "or exit"},
    {"led-on \xC2\x9B\xE4\xB8\xAD\xFF\x7F\n",
     "line 1: led-on takes no argument: unexpected '\\xC2\\x9B\xE4\xB8\xAD\\xFF\\x7F' after "
     "'led-on'"},
    {std::string(kMaxScriptBytes + 1, '\n'),
     "the script has more than 1048576 bytes: expected a shorter script"},
};

// Every line error starts with "line N: ". Only the "numbers: " ending gets the range text here,
// since no script case ends in "range: ".
TEST(CommandWordsScript, AnyBadLineRefusesTheWholeScriptAndIsNamedByNumber) {
    for (const ScriptErrorCase& c : kScriptErrors) {
        SCOPED_TRACE(c.message);
        const WordParse parse = ParseCommandScript(c.script);
        EXPECT_FALSE(parse.ok());
        EXPECT_TRUE(parse.commands.empty());
        std::string expected = c.message;
        if (expected.ends_with("expected one of ")) {
            expected += kCommandList;
        } else if (expected.ends_with("numbers: ")) {
            expected += kRectRange;
        }
        EXPECT_EQ(parse.error, expected);
    }
}

TEST(CommandWordsScript, AScriptOfTheLongestSizeIsRead) {
    // The newlines plus the 11 bytes of "caption-on\n" make exactly kMaxScriptBytes bytes, the
    // most a script may hold.
    std::string script(kMaxScriptBytes - 11, '\n');
    script += "caption-on\n";
    ASSERT_EQ(script.size(), kMaxScriptBytes);
    const WordParse parse = ParseCommandScript(script);
    ASSERT_TRUE(parse.ok()) << parse.error;
    ASSERT_EQ(parse.commands.size(), 1u);
    // kMaxScriptBytes - 11 empty lines come first, so the command sits on line kMaxScriptBytes -
    // 11 + 1, which is kMaxScriptBytes - 10.
    EXPECT_EQ(parse.commands[0].line, static_cast<int>(kMaxScriptBytes - 10));
}

}  // namespace
