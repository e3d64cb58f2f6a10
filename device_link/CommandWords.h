#pragma once

// Command words: the control panel's actions spelled as words ("caption-size large",
// "led-cut 0 0 960 540", "key ok"), for programs that drive the wall without a window.
// Offers the word table, a parser for words given one by one (a command line) or as a
// script (one command a line), and the sending of a parsed command through a FrameSink.
// Every word maps to the frame the matching window control sends. The words, their commands
// and values all come from the command table; this file adds only the order the help lists
// them in and what messages call each choice. It never opens a port or prints.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CommandTable.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "platform/Utf8.h"

namespace device_link {

// A rectangle value as the window can produce it. The window keeps int32 values and sends
// two bytes of each (RectValueBytes); 0 to 65535 reach every pair of bytes the line can
// carry, and negative values down to -32768 go out as the window sends them (-1 as 00 FF,
// not as 65535's FF FF).
inline constexpr std::int32_t kMinRectValue = -32768;
inline constexpr std::int32_t kMaxRectValue = 65535;

// A script is read whole before anything is sent, so its size is bounded; this is far
// beyond any useful script (a full caption is at most 2000 bytes of UTF-8).
inline constexpr std::size_t kMaxScriptBytes = 1024 * 1024;

enum class ArgumentKind {
    None,       // the command word alone
    Choice,     // one word from the command's choices
    Rectangle,  // four numbers: X Y W H
    Text,       // caption text
};

// One word of a choice and the frame it stands for. The remote's keys are one command
// word whose choices are different commands, so each choice carries its command too.
struct ArgumentWord {
    std::string_view word;
    Command command;
    unsigned char parameter;
};

struct CommandWord {
    std::string_view word;
    ArgumentKind kind;
    Command command;                        // for None, Rectangle and Text
    unsigned char parameter;                // for None
    std::span<const ArgumentWord> choices;  // for Choice
    std::string_view choiceName;            // for Choice, in messages: "a size"
};

// A word as messages quote it (one rule for every program's messages).
using platform::QuotedWord;

// Every command word, in the order the help text lists them.
std::span<const CommandWord> CommandWords();

// One parsed command: a single frame, or a caption text that goes out in chunks.
struct WordCommand {
    std::string words;           // as given, blank-separated ("caption-size large"); the
                                 // caption text is left out: "caption"
    std::optional<Frame> frame;  // set for every command but the caption text
    std::string captionText;     // UTF-8, 1 to kMaxCaptionUnits UTF-16 units
    int line = 0;                // the script line it came from; 0 on a command line
};

// The commands in order, or a message that names the bad word and what was expected.
struct WordParse {
    std::vector<WordCommand> commands;
    std::string error;  // empty when every word was right

    bool ok() const { return error.empty(); }
};

// Words as a command line gives them: a command word, its arguments, the next command
// word, and so on. The caption text is the one word after "caption".
WordParse ParseCommandWords(std::span<const std::string_view> words);

// A script: one command a line, its words separated by blanks (spaces or tabs). Blank
// lines and lines whose first non-blank character is '#' are skipped; one carriage return
// at a line's end is dropped. For "caption", the text is the rest of the line after the
// word and the one blank that follows it, kept as it is, blanks and '#' included.
WordParse ParseCommandScript(std::string_view script);

// One frame as a command of its own, as a window hands it over: the frame, and words that
// name it for events and traces ("caption-size large", "led-cut 0 0 960 540"; a caption's
// chunk is "caption"). A value no word stands for is named by its number.
WordCommand FrameCommand(const Frame& frame);

// Sends the command's frames with their pauses, exactly as the window's control does;
// Stop when the sink answered Stop, the rest of the command unsent.
LineAnswer SendWordCommand(FrameSink& sink, const WordCommand& command);

}  // namespace device_link
