/*
 * Turns lcdwall-send's words into controller frames and frames back into words. At compile time it
 * builds, from the command table and kWordOrder, one row per command word with its argument kind
 * and, for choice words, a span into a single flat array of choice words. The static_asserts prove
 * each word unique and each frame reachable by exactly one wording. ParseCommandWords reads a flat
 * word list and ParseCommandScript reads a script line by line; both go through ParseOne and keep
 * no commands once an error appears. FrameCommand gives a frame's words, and SendWordCommand sends
 * a parsed command.
 */
#include "device_link/CommandWords.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "device_link/CaptionText.h"
#include "device_link/FrameSender.h"
#include "platform/Utf8.h"

namespace device_link {

namespace {

using K = ArgumentKind;

// The command words in the order the help lists them, and what messages call their
// choices. Everything else about a word (its commands, their codes and values, its choice
// words) is the command table's.
struct WordOrder {
    std::string_view word;
    std::string_view choiceName;
};
// Only words that take a choice have a choiceName; ChoicesAreWellFormed below fails the build if a
// choice row has no name, or if a row without choices has one.
constexpr WordOrder kWordOrder[] = {
    {"caption-on", {}},
    {"caption-off", {}},
    {"caption-size", "a size"},
    {"caption-position", "a position"},
    {"caption-speed", "a speed"},
    {"caption-colour", "a text colour"},
    {"caption-background", "a background colour"},
    {"caption", {}},
    {"led-on", {}},
    {"led-off", {}},
    {"led-scaler", {}},
    {"led-cut", {}},
    {"merge-single", {}},
    {"key", "a key"},
};

// A command whose value is named by a word after the command word.
constexpr bool HasChoiceWords(const CommandInfo& info) {
    // The first choice's word decides for the whole command, because the table's
    // WordsAreUnambiguous allows empty choice words only on a lone single-choice command; the
    // rectangle and caption layouts have no choices and give false.
    return !info.choices.empty() && !std::string_view(info.choices[0].word).empty();
}

// Counts accepted choices only, so silver grey gets no word under caption-colour (6 accepted) but
// does under caption-background (7): 2 positions + 6 + 3 speeds + 3 sizes + 7 + 8 keys = 29.
constexpr std::size_t CountArgumentWords() {
    std::size_t count = 0;
    for (const CommandInfo& info : kCommands) {
        count += HasChoiceWords(info) ? info.accepted : 0;
    }
    return count;
}

// Every choice word of the table, grouped by command word in the help's order, each group
// in code order and then in the order of the command's choices.
constexpr std::array<ArgumentWord, CountArgumentWords()> MakeArgumentWords() {
    std::array<ArgumentWord, CountArgumentWords()> words{};
    std::size_t n = 0;
    // The outer loop runs over command words, so all choices of one command word land next to each
    // other; MakeCommandWord relies on that to cover them with one span.
    for (const WordOrder& order : kWordOrder) {
        for (const CommandInfo& info : kCommands) {
            if (order.word != info.word || !HasChoiceWords(info)) {
                continue;
            }
            for (std::size_t i = 0; i < info.accepted; ++i) {
                words[n++] = {info.choices[i].word, info.command, info.choices[i].value};
            }
        }
    }
    return words;
}
constexpr auto kArgumentWords = MakeArgumentWords();

constexpr CommandWord MakeCommandWord(const WordOrder& order) {
    // A row starts as a no-argument row; the CaptionTextChunk command is only a placeholder and is
    // replaced by each table command that carries this word, which EveryCommandHasWords requires
    // to exist.
    CommandWord row{order.word, K::None, Command::CaptionTextChunk, parameter::kNone, {}, {}};
    std::size_t first = kArgumentWords.size();
    std::size_t count = 0;
    for (const CommandInfo& info : kCommands) {
        if (order.word != info.word) {
            continue;
        }
        // The eight remote keys share "key", so the row keeps the last of them; a choice row's
        // frames come from each ArgumentWord's own command instead.
        row.command = info.command;
        switch (info.layout) {
            case Layout::Rect:
                row.kind = K::Rectangle;
                break;
            case Layout::CaptionChunk:
                row.kind = K::Text;
                break;
            case Layout::Command:
                if (!HasChoiceWords(info)) {
                    // A lone-value command such as caption-on keeps kind None and takes its only
                    // choice's value as the fixed parameter.
                    row.parameter = info.choices[0].value;
                    break;
                }
                row.kind = K::Choice;
                // Each key command adds its one word here; first ends at the lowest index and
                // count at 8, and since the group is contiguous the span holds exactly the "key"
                // choices.
                for (std::size_t i = 0; i < kArgumentWords.size(); ++i) {
                    if (kArgumentWords[i].command == info.command) {
                        first = std::min(first, i);
                        ++count;
                    }
                }
                break;
        }
    }
    if (row.kind == K::Choice) {
        // The span points into kArgumentWords, a constexpr array with static storage, so the row
        // stays valid for the program's life.
        row.choices = std::span<const ArgumentWord>(kArgumentWords.data() + first, count);
        row.choiceName = order.choiceName;
    }
    return row;
}

constexpr std::array<CommandWord, std::size(kWordOrder)> MakeCommandWords() {
    std::array<CommandWord, std::size(kWordOrder)> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = MakeCommandWord(kWordOrder[i]);
    }
    return rows;
}
constexpr auto kCommandWords = MakeCommandWords();

// Every command of the table has its words, and every word its command.
constexpr bool EveryCommandHasWords() {
    for (const CommandInfo& info : kCommands) {
        bool listed = false;
        for (const WordOrder& order : kWordOrder) {
            listed = listed || order.word == info.word;
        }
        if (!listed) {
            return false;
        }
    }
    for (const WordOrder& order : kWordOrder) {
        bool found = false;
        for (const CommandInfo& info : kCommands) {
            found = found || order.word == info.word;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}
static_assert(EveryCommandHasWords());

// --- The table's shape, proved when it is compiled ---

// Each command word once, so a word never has two meanings.
constexpr bool CommandWordsAreUnique() {
    // A word listed twice in kWordOrder would give two rows, and FindCommand would only ever reach
    // the first.
    for (std::size_t i = 0; i < std::size(kCommandWords); ++i) {
        for (std::size_t j = i + 1; j < std::size(kCommandWords); ++j) {
            if (kCommandWords[i].word == kCommandWords[j].word) {
                return false;
            }
        }
    }
    return true;
}
static_assert(CommandWordsAreUnique());

// Each choice once within its command, and every row of the right shape: choices only
// where a choice is asked for, and a name for them in messages.
constexpr bool ChoicesAreWellFormed() {
    for (const CommandWord& row : kCommandWords) {
        if ((row.kind == K::Choice) != !row.choices.empty() ||
            (row.kind == K::Choice) != !row.choiceName.empty()) {
            return false;
        }
        for (std::size_t i = 0; i < row.choices.size(); ++i) {
            for (std::size_t j = i + 1; j < row.choices.size(); ++j) {
                // Words only need to differ within a row: "middle" is both a size and a speed, in
                // different rows.
                if (row.choices[i].word == row.choices[j].word) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(ChoicesAreWellFormed());

// Every word or word pair stands for a frame no other words give: one way to say each
// thing, so a script reads the same whoever wrote it.
struct FrameKey {
    Command command;
    unsigned char parameter;
    bool operator==(const FrameKey&) const = default;
};
constexpr std::size_t CountFrames() {
    std::size_t count = 0;
    for (const CommandWord& row : kCommandWords) {
        // Rows without choices give one key each, with their fixed parameter, or kNone for the
        // rectangle and caption rows, which are told apart by command alone.
        count += row.kind == K::Choice ? row.choices.size() : 1;
    }
    return count;
}
constexpr std::array<FrameKey, CountFrames()> AllFrames() {
    std::array<FrameKey, CountFrames()> keys{};
    std::size_t n = 0;
    for (const CommandWord& row : kCommandWords) {
        if (row.kind == K::Choice) {
            for (const ArgumentWord& choice : row.choices) {
                keys[n++] = {choice.command, choice.parameter};
            }
        } else {
            keys[n++] = {row.command, row.parameter};
        }
    }
    return keys;
}
constexpr bool FramesAreUnique() {
    constexpr auto keys = AllFrames();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(FramesAreUnique());

// --- Parsing ---

const CommandWord* FindCommand(std::string_view word) {
    for (const CommandWord& row : kCommandWords) {
        if (row.word == word) {
            return &row;
        }
    }
    return nullptr;
}

// "small, middle or large"
std::string ChoiceList(const CommandWord& row) {
    // Two choices give "top or bottom"; one choice gives just its word.
    std::string list;
    for (std::size_t i = 0; i < row.choices.size(); ++i) {
        if (i > 0) {
            list += i + 1 == row.choices.size() ? " or " : ", ";
        }
        list += row.choices[i].word;
    }
    return list;
}

std::string CommandList() {
    std::string list;
    for (const CommandWord& row : kCommandWords) {
        list += list.empty() ? "" : ", ";
        list += row.word;
    }
    return list;
}

std::string_view WhatItTakes(ArgumentKind kind) {
    switch (kind) {
        case K::None:
            return "takes no argument";
        case K::Choice:
            return "takes one word";
        case K::Rectangle:
            return "takes four numbers";
        case K::Text:
            return "takes one text";
    }
    return {};
}

// previous is the command parsed just before, named because an unknown word often is a surplus
// argument to it, as in "caption-on 5".
std::string UnknownCommand(std::string_view word, const CommandWord* previous) {
    std::string message = QuotedWord(word) + " is not a command";
    if (previous != nullptr) {
        message += " (" + std::string(previous->word) + " " +
                   std::string(WhatItTakes(previous->kind)) + ")";
    }
    return message + ": expected one of " + CommandList();
}

constexpr std::array<std::string_view, 4> kRectNames = {"X", "Y", "W", "H"};

std::string RectExpectation() {
    return "expected four whole numbers X Y W H, each from " + std::to_string(kMinRectValue) +
           " to " + std::to_string(kMaxRectValue);
}

// A rectangle value: an optional '-' and decimal digits, inside the accepted range.
std::optional<std::int32_t> RectValue(std::string_view word) {
    // from_chars reads a '-' and digits only, and stop != end rejects trailing characters such as
    // "12px"; a number too large for int64 comes back as an error rather than wrapping.
    std::int64_t value = 0;
    const char* end = word.data() + word.size();
    if (word.empty() || word.front() == '+') {
        return std::nullopt;
    }
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    if (error != std::errc{} || stop != end || value < kMinRectValue || value > kMaxRectValue) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF, no NUL, which
// would end the caption early) and its length in UTF-16 units; nullopt and the offset of
// the first bad byte otherwise.
struct TextCheck {
    std::optional<std::size_t> units;
    std::size_t badByte = 0;
};
TextCheck CheckUtf8(std::string_view text) {
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // at keeps the start of the code point because the call moves pos, so the reported byte is
        // where the bad sequence begins.
        const std::size_t at = pos;
        const std::optional<char32_t> cp = platform::NextStrictCodePoint(text, pos);
        if (!cp || *cp == 0) {
            return {std::nullopt, at};
        }
        // A code point at or above U+10000 needs a surrogate pair: "é" counts 1 unit, an emoji
        // counts 2.
        units += *cp >= 0x10000 ? 2 : 1;
    }
    return {units, 0};
}

// Checks a caption text; the error message, or empty.
std::string CaptionTextError(std::string_view text) {
    if (text.empty()) {
        return "caption: missing text: expected the caption text, 1 to " +
               std::to_string(kMaxCaptionUnits) + " UTF-16 units";
    }
    const TextCheck check = CheckUtf8(text);
    if (!check.units) {
        // The byte is shown counting from 1, so a bad first byte reads "byte 1 of N".
        return "caption: the text is not valid UTF-8 (byte " + std::to_string(check.badByte + 1) +
               " of " + std::to_string(text.size()) + "): expected UTF-8 text without NUL";
    }
    if (*check.units > static_cast<std::size_t>(kMaxCaptionUnits)) {
        return "caption: the text has " + std::to_string(*check.units) +
               " UTF-16 units: expected at most " + std::to_string(kMaxCaptionUnits);
    }
    return {};
}

// Reads one command from words[at...]: its word and as many arguments as it takes, no
// more. Moves `at` past what it used; the error message, or empty.
std::string ParseOne(std::span<const std::string_view> words, std::size_t& at,
                     const CommandWord*& row, WordCommand& out) {
    // row carries the previously parsed command between calls and is replaced here, with nullptr
    // for an unknown word.
    const std::string_view word = words[at++];
    const CommandWord* previous = row;
    row = FindCommand(word);
    if (row == nullptr) {
        return UnknownCommand(word, previous);
    }
    out.words = std::string(word);
    const std::string name(row->word);
    // left counts the words after the command word, the ones still available as arguments.
    const std::size_t left = words.size() - at;
    switch (row->kind) {
        case K::None:
            out.frame = CommandFrame(row->command, row->parameter);
            return {};
        case K::Choice: {
            const std::string expected = ": expected " + ChoiceList(*row);
            if (left == 0) {
                return name + ": missing " + std::string(row->choiceName) + expected;
            }
            // The choice word is consumed even when it matches nothing, so that the error can
            // quote it.
            const std::string_view choice = words[at++];
            for (const ArgumentWord& option : row->choices) {
                if (option.word == choice) {
                    out.words += ' ';
                    out.words += choice;
                    out.frame = CommandFrame(option.command, option.parameter);
                    return {};
                }
            }
            return name + ": " + QuotedWord(choice) + " is not " + std::string(row->choiceName) +
                   expected;
        }
        case K::Rectangle: {
            std::array<std::int32_t, 4> values{};
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (at >= words.size()) {
                    // The count of numbers already read picks the grammar: "after 0 numbers",
                    // "after 1 number", "after 2 numbers".
                    return name + ": missing " + std::string(kRectNames[i]) + " after " +
                           std::to_string(i) + (i == 1 ? " number: " : " numbers: ") +
                           RectExpectation();
                }
                const std::string_view number = words[at++];
                const std::optional<std::int32_t> value = RectValue(number);
                if (!value) {
                    return name + ": " + std::string(kRectNames[i]) + " " + QuotedWord(number) +
                           " is not a number in range: " + RectExpectation();
                }
                values[i] = *value;
                // The numbers are echoed as typed, e.g. "led-scaler 0 0 1920 1080".
                out.words += ' ';
                out.words += number;
            }
            out.frame = RectFrame(row->command, values);
            return {};
        }
        case K::Text: {
            if (left == 0) {
                // Passing an empty text yields the "missing text" message.
                return CaptionTextError({});
            }
            const std::string_view text = words[at++];
            std::string error = CaptionTextError(text);
            // No frame is set, so SendWordCommand sends this text as chunks; the text is stored
            // even when error is set, but callers then drop the command.
            out.captionText = std::string(text);
            return error;
        }
    }
    return {};
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Runs of spaces or tabs separate words and no empty word is produced: "  a\t b " gives "a" and
// "b".
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && IsBlank(line[pos])) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < line.size() && !IsBlank(line[pos])) {
            ++pos;
        }
        if (pos > start) {
            words.push_back(line.substr(start, pos - start));
        }
    }
    return words;
}

}  // namespace

std::span<const CommandWord> CommandWords() {
    return kCommandWords;
}

WordParse ParseCommandWords(std::span<const std::string_view> words) {
    WordParse parse;
    std::size_t at = 0;
    const CommandWord* row = nullptr;
    while (at < words.size()) {
        WordCommand command;
        // On error every command already parsed is dropped, so a word list either yields all its
        // frames or none.
        parse.error = ParseOne(words, at, row, command);
        if (!parse.ok()) {
            parse.commands.clear();
            return parse;
        }
        parse.commands.push_back(std::move(command));
    }
    return parse;
}

WordParse ParseCommandScript(std::string_view script) {
    WordParse parse;
    // The size limit is checked before any line is read.
    if (script.size() > kMaxScriptBytes) {
        parse.error = "the script has more than " + std::to_string(kMaxScriptBytes) +
                      " bytes: expected a shorter script";
        return parse;
    }
    int lineNumber = 0;
    std::size_t pos = 0;
    while (pos < script.size()) {
        // A last line without '\n' makes find return npos, which min clamps to the size; pos then
        // passes the end and the loop stops, and a trailing '\n' adds no empty line.
        const std::size_t end = std::min(script.find('\n', pos), script.size());
        std::string_view line = script.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        // A line ending in CRLF is read the same as one ending in LF.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::vector<std::string_view> words = SplitBlanks(line);
        // SplitBlanks yields no empty words, so front() exists; a first word starting with '#'
        // makes the whole line a comment, indented or not.
        if (words.empty() || words.front().front() == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        const CommandWord* row = FindCommand(words.front());
        // In "caption  Hello  world" the word ends at 7, and the text starts at 8 as " Hello
        // world": only one blank is skipped. "caption" or "caption " alone leaves the text empty,
        // which gives the missing-text error.
        if (row != nullptr && row->kind == K::Text) {
            // The text is everything after the word and one blank, blanks included.
            const std::size_t wordEnd =
                static_cast<std::size_t>(words.front().data() - line.data()) + words.front().size();
            const std::string_view text =
                wordEnd < line.size() ? line.substr(wordEnd + 1) : std::string_view{};
            words = {words.front()};
            if (!text.empty()) {
                words.push_back(text);
            }
        }
        std::size_t at = 0;
        const CommandWord* parsed = nullptr;
        WordCommand command;
        command.line = lineNumber;
        std::string error = ParseOne(words, at, parsed, command);
        // A line holds one command; a word left over is an error, and parsed is set whenever
        // ParseOne returned no error.
        if (error.empty() && at < words.size()) {
            error = std::string(parsed->word) + " " + std::string(WhatItTakes(parsed->kind)) +
                    ": unexpected " + QuotedWord(words[at]) + " after " + QuotedWord(command.words);
        }
        if (!error.empty()) {
            parse.commands.clear();
            parse.error = where + error;
            return parse;
        }
        parse.commands.push_back(std::move(command));
    }
    return parse;
}

// Works the other way from parsing: a parameter value with no word falls back to the number, so
// CaptionTextColour with value 6 gives "caption-colour 6" and KeyUp with value 3 gives "key 3".
WordCommand FrameCommand(const Frame& frame) {
    WordCommand command;
    command.frame = frame;
    const std::span<const unsigned char> bytes = frame.bytes();
    // The code is an unsigned char, so this calls the table's FindCommand by code, not the lookup
    // by word above.
    const CommandInfo* info = FindCommand(bytes[frame::kCodeOffset]);
    if (info == nullptr) {
        return command;  // FrameFromBytes makes no such frame
    }
    command.words = info->word;
    switch (info->layout) {
        case Layout::Command: {
            const unsigned char value = bytes[frame::kParameterOffset];
            // A lone-value command gives just its word, a choice gives the command word and the
            // choice word.
            for (const CommandWord& word : CommandWords()) {
                if (word.kind == ArgumentKind::None && word.command == info->command &&
                    word.parameter == value) {
                    return command;
                }
                if (word.kind == ArgumentKind::Choice) {
                    for (const ArgumentWord& choice : word.choices) {
                        if (choice.command == info->command && choice.parameter == value) {
                            command.words = std::string(word.word) + " " + std::string(choice.word);
                            return command;
                        }
                    }
                }
            }
            command.words += " " + std::to_string(value);
            break;
        }
        case Layout::Rect:
            for (std::size_t i = 0; i < frame::kRectValueCount; ++i) {
                // Each value is two bytes, high first: 07 80 reads as 1920, so values shown range
                // from 0 to 65535.
                command.words +=
                    " " + std::to_string(bytes[frame::kRectValuesOffset + 2 * i] * 256 +
                                         bytes[frame::kRectValuesOffset + 2 * i + 1]);
            }
            break;
        case Layout::CaptionChunk:
            // A chunk shows only as "caption"; its text bytes are not read back.
            break;
    }
    return command;
}

// A command with a frame sends that frame and its pause; otherwise it is a caption, sent in
// chunks. The sink's answer, Stop included, is passed back to the caller.
LineAnswer SendWordCommand(FrameSink& sink, const WordCommand& command) {
    if (command.frame) {
        return SendAndPause(sink, *command.frame);
    }
    return SendCaptionText(sink, command.captionText);
}

}  // namespace device_link
