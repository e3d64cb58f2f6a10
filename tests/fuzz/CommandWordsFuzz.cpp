// The command-word parser on any bytes, read both as a script and as command-line words
// (split at newlines). A refused input names why and yields no command; an accepted one
// yields only well-formed frames, and written back out as a script or as words it parses
// to the very same frames.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/CaptionText.h"
#include "device_link/CommandTable.h"
#include "device_link/CommandWords.h"
#include "device_link/FrameSender.h"
#include "device_link/Frames.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/PauseRecorder.h"

using device_link::Command;
using device_link::Frame;
using device_link::FrameSink;
using device_link::kPauseAfterChunkMs;
using device_link::kPauseAfterCommandMs;
using device_link::ParseCommandScript;
using device_link::ParseCommandWords;
using device_link::SendFrame;
using device_link::SendWordCommand;
using device_link::WordCommand;
using device_link::WordParse;

namespace {

using Bytes = std::vector<unsigned char>;

// Keeps each sent frame's bytes in order for comparison and reports every send as successful.
class RecordingSink : public FrameSink {
  public:
    bool SendFrame(const unsigned char* bytes, int length) override {
        frames.emplace_back(bytes, bytes + length);
        return true;
    }
    std::vector<Bytes> frames;
};

// Gives the command's byte value, the one a frame carries at offset 2.
constexpr unsigned char Code(Command command) {
    return static_cast<unsigned char>(command);
}

// Checks the frames of one command against the line's frame layouts and returns them.
std::vector<Bytes> CheckedFrames(const WordCommand& command) {
    testing_support::PauseRecorder pauses;
    RecordingSink sink;
    SendWordCommand(sink, command);
    const std::vector<Bytes>& frames = sink.frames;
    // Every frame, whatever its layout, is followed by exactly one pause.
    FUZZ_CHECK(pauses.Pauses().size() == frames.size());
    // A command with a fixed frame sends exactly one frame. A caption command sends its text as 1
    // to 100 chunks, never zero.
    if (command.frame) {
        FUZZ_CHECK(frames.size() == 1);
    } else {
        FUZZ_CHECK(!frames.empty() && frames.size() <= 100);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Bytes& f = frames[i];
        // Byte 1 of every frame holds that frame's own length.
        FUZZ_CHECK(f.size() >= 3 && f[0] == 0xFF && f[1] == f.size());
        // The length alone decides which layout a frame has, so a frame of any other length fails
        // the check.
        switch (f.size()) {
            case Frame::kCommandLength:
                FUZZ_CHECK(!command.captionText.size());
                FUZZ_CHECK(f[2] != Code(Command::CaptionTextChunk) &&
                           f[2] != Code(Command::LedScaler) && f[2] != Code(Command::LedCut));
                FUZZ_CHECK(f[4] == 0x00 && f[5] == 0x78 && f[6] == 0x79 && f[7] == 0xFF);
                FUZZ_CHECK(pauses.Pauses()[i] == kPauseAfterCommandMs);
                break;
            case Frame::kRectLength:
                FUZZ_CHECK(f[2] == Code(Command::LedScaler) || f[2] == Code(Command::LedCut));
                FUZZ_CHECK(pauses.Pauses()[i] == kPauseAfterCommandMs);
                break;
            case Frame::kCaptionChunkLength:
                FUZZ_CHECK(!command.frame);
                // Chunks are numbered from 1 in send order, matching their place in this command's
                // frames.
                FUZZ_CHECK(f[2] == Code(Command::CaptionTextChunk) && f[3] == i + 1);
                FUZZ_CHECK(pauses.Pauses()[i] == kPauseAfterChunkMs);
                break;
            default:
                FUZZ_CHECK(false);
        }
    }
    return frames;
}

// Joins the frames in command order, so two parses compare equal only when they send the same
// frames in the same order.
std::vector<Bytes> AllFrames(const WordParse& parse) {
    std::vector<Bytes> all;
    for (const WordCommand& command : parse.commands) {
        for (Bytes& frame : CheckedFrames(command)) {
            all.push_back(std::move(frame));
        }
    }
    return all;
}

void CheckRefusal(const WordParse& parse) {
    FUZZ_CHECK(parse.commands.empty());
    FUZZ_CHECK(!parse.error.empty());
    // One line, with whatever the input held shown rather than passed to the terminal.
    for (const char c : parse.error) {
        // No byte below 0x20 and no DEL, so the message can hold no line break or control
        // character. Bytes from 0x80 up pass, because the cast makes them large.
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
}

// The commands written out again: as script lines, and as words.
std::string AsScript(const WordParse& parse) {
    // One line per command: its words, then, for a caption command, a space and the text.
    std::string script;
    for (const WordCommand& command : parse.commands) {
        script += command.words;
        if (!command.frame) {
            script += " " + command.captionText;
        }
        script += "\n";
    }
    return script;
}
std::vector<std::string> AsWords(const WordParse& parse) {
    std::vector<std::string> words;
    for (const WordCommand& command : parse.commands) {
        std::size_t pos = 0;
        while (pos < command.words.size()) {
            // find gives npos for the last word and min clamps it to the size. So "a b" gives "a"
            // and "b", while "a  b" keeps an empty word between them.
            const std::size_t end = std::min(command.words.find(' ', pos), command.words.size());
            words.push_back(command.words.substr(pos, end - pos));
            pos = end + 1;
        }
        if (!command.frame) {
            // The caption text goes in as one word, spaces and all.
            words.push_back(command.captionText);
        }
    }
    return words;
}

void CheckAccepted(const WordParse& parse) {
    const std::vector<Bytes> frames = AllFrames(parse);
    const std::string script = AsScript(parse);
    const WordParse fromScript = ParseCommandScript(script);
    // A caption text that ends in a carriage return cannot be written as a script line.
    bool carriageReturnAtEnd = false;
    for (const WordCommand& command : parse.commands) {
        carriageReturnAtEnd |= !command.frame && command.captionText.ends_with('\r');
    }
    // Only the script round trip is skipped here. The words round trip below is still checked.
    if (!carriageReturnAtEnd) {
        FUZZ_CHECK(fromScript.ok());
        FUZZ_CHECK(AllFrames(fromScript) == frames);
    }
    const std::vector<std::string> words = AsWords(parse);
    const std::vector<std::string_view> views(words.begin(), words.end());
    const WordParse fromWords = ParseCommandWords(views);
    // Written back out as words, every accepted parse must parse again to the same frames.
    FUZZ_CHECK(fromWords.ok());
    FUZZ_CHECK(AllFrames(fromWords) == frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const WordParse script = ParseCommandScript(text);
    if (script.ok()) {
        CheckAccepted(script);
        for (const WordCommand& command : script.commands) {
            // Script commands are numbered by line, counting from 1.
            FUZZ_CHECK(command.line >= 1);
        }
    } else {
        CheckRefusal(script);
        // A refused script either names the offending line or reports that it is too long.
        FUZZ_CHECK(script.error.starts_with("line ") ||
                   script.error.starts_with("the script has more than"));
    }

    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Splits at each '\n'. A trailing newline adds no empty word, because the loop stops when
        // pos reaches the size, but "a\n\nb" gives "a", "", "b". Empty input gives no words at
        // all.
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    const WordParse parse = ParseCommandWords(words);
    if (parse.ok()) {
        // Each accepted command takes at least one word.
        FUZZ_CHECK(parse.commands.size() <= words.size());
        CheckAccepted(parse);
    } else {
        CheckRefusal(parse);
    }
    return 0;
}
