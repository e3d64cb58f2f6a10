/*
 * Writes and reads the text file that keeps a line's state between runs. The file has a version
 * line and a port line with the port in hex, then one line per set value with four space-separated
 * fields: name, milliseconds, kind of sender, and value text. ReadStateFile checks the size, the
 * final line break, the first line and the port, then parses each value line strictly with
 * TakeValue. Any fault rejects the whole file and gives a reason naming the line. StateFileName
 * turns a port into a file name, escaping every character other than letters, digits, '-' and '_'.
 */
#include "serve/StateFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <set>
#include <vector>

using device_link::Command;
using device_link::KeptState;
using device_link::kStateValueNames;
using device_link::StateStamp;
using device_link::WallRect;
using device_link::WallState;

namespace {

// ReadStateFile requires this exact first line, so a file of another format or version is refused.
constexpr std::string_view kFirstLine = "lcdwall-state 1";
// A kind of sender is one short lower-case word ("script", "panel", "web").
constexpr std::size_t kMaxSenderChars = 16;

// Lower-case only, and FromHex accepts only lower case, so written text reads back byte for byte.
const char kHexDigits[] = "0123456789abcdef";

// Writes "-" for no bytes so that a field is never empty, which would break the four-field split.
// For example, "AB" becomes "4142".
std::string Hex(std::string_view bytes) {
    if (bytes.empty()) {
        return "-";
    }
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Refuses odd lengths and upper-case digits. Only "-" means empty.
std::optional<std::string> FromHex(std::string_view text) {
    if (text == "-") {
        return std::string();
    }
    if (text.empty() || text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

// The whole text must be a number in [low, high]. from_chars allows no '+', spaces or trailing
// text, and for unsigned types no '-'. For example, "256" against 0..255 gives nullopt.
template <typename Number>
std::optional<Number> Parse(std::string_view text, Number low, Number high) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Always returns at least one part and keeps empty ones. "" gives one empty part and "a,,b" gives
// three, which is why lines[0] can be read below without a check.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A code counts as a key when its number lies between those of KeyInput and KeyExit, inclusive.
bool IsKey(unsigned char code) {
    return code >= static_cast<unsigned char>(Command::KeyInput) &&
           code <= static_cast<unsigned char>(Command::KeyExit);
}

// One to sixteen lower-case letters, with no spaces, so that the sender stays a single field.
bool IsSender(std::string_view text) {
    return !text.empty() && text.size() <= kMaxSenderChars &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The caller must have checked that the rect is set. The result is four comma-separated numbers.
std::string RectText(const std::optional<WallRect>& rect) {
    return std::to_string(rect->x) + "," + std::to_string(rect->y) + "," +
           std::to_string(rect->width) + "," + std::to_string(rect->height);
}

// An empty result means the value is unset, and StateFileText skips it. Flags are always "0" or
// "1", so they are never skipped for that reason.
std::string ValueText(std::string_view name, const WallState& wall) {
    const auto byte = [](const std::optional<unsigned char>& value) {
        return value ? std::to_string(*value) : std::string();
    };
    if (name == "caption_on")
        return wall.captionOn ? "1" : "0";
    if (name == "caption_text")
        return Hex(wall.captionText);
    if (name == "caption_size")
        return byte(wall.captionSize);
    if (name == "caption_position")
        return byte(wall.captionPosition);
    if (name == "caption_speed")
        return byte(wall.captionSpeed);
    if (name == "text_colour")
        return byte(wall.textColour);
    if (name == "background_colour")
        return byte(wall.backgroundColour);
    if (name == "led_on")
        return wall.ledOn ? "1" : "0";
    if (name == "scaler")
        return wall.scaler ? RectText(wall.scaler) : std::string();
    if (name == "cut")
        return wall.cut ? RectText(wall.cut) : std::string();
    if (name == "merge_single_count")
        return std::to_string(wall.mergeSingleCount);
    if (name == "key_count")
        return std::to_string(wall.keyCount);
    // keys
    std::string codes;
    for (const Command key : wall.keys) {
        codes += (codes.empty() ? "" : ",") +
                 Hex(std::string(1, static_cast<char>(static_cast<unsigned char>(key))));
    }
    return codes.empty() ? "-" : codes;
}

// Sets the value `name` of `wall` from `text`; false when the text is no such value.
bool TakeValue(std::string_view name, std::string_view text, WallState& wall) {
    const auto flag = [&](bool& on) {
        if (text != "0" && text != "1") {
            return false;
        }
        on = text == "1";
        return true;
    };
    const auto byte = [&](std::optional<unsigned char>& value) {
        const auto number = Parse<unsigned>(text, 0, 255);
        if (number) {
            value = static_cast<unsigned char>(*number);
        }
        return number.has_value();
    };
    const auto rect = [&](std::optional<WallRect>& value) {
        // Needs exactly four comma-separated int16 numbers, for example "0,0,1920,1080". A fifth
        // part or an out-of-range number refuses the value.
        const std::vector<std::string_view> parts = Split(text, ',');
        if (parts.size() != 4) {
            return false;
        }
        std::array<std::int16_t, 4> numbers{};
        for (std::size_t i = 0; i < 4; ++i) {
            const auto number =
                Parse<std::int16_t>(parts[i], std::numeric_limits<std::int16_t>::min(),
                                    std::numeric_limits<std::int16_t>::max());
            if (!number) {
                return false;
            }
            numbers[i] = *number;
        }
        value = WallRect{numbers[0], numbers[1], numbers[2], numbers[3]};
        return true;
    };
    if (name == "caption_on")
        return flag(wall.captionOn);
    if (name == "led_on")
        return flag(wall.ledOn);
    if (name == "caption_size")
        return byte(wall.captionSize);
    if (name == "caption_position")
        return byte(wall.captionPosition);
    if (name == "caption_speed")
        return byte(wall.captionSpeed);
    if (name == "text_colour")
        return byte(wall.textColour);
    if (name == "background_colour")
        return byte(wall.backgroundColour);
    if (name == "scaler")
        return rect(wall.scaler);
    if (name == "cut")
        return rect(wall.cut);
    if (name == "caption_text") {
        const std::optional<std::string> bytes = FromHex(text);
        if (bytes) {
            wall.captionText = *bytes;
        }
        return bytes.has_value();
    }
    if (name == "merge_single_count") {
        const auto number = Parse<int>(text, 0, std::numeric_limits<int>::max());
        if (number) {
            wall.mergeSingleCount = *number;
        }
        return number.has_value();
    }
    if (name == "key_count") {
        const auto number =
            Parse<std::uint64_t>(text, 0, std::numeric_limits<std::uint64_t>::max());
        if (number) {
            wall.keyCount = *number;
        }
        return number.has_value();
    }
    // Cleared before parsing so the list holds only what this line gives. More than
    // WallState::kKeptKeys keys is refused.
    if (name == "keys") {
        wall.keys.clear();
        if (text == "-") {
            return true;
        }
        for (const std::string_view part : Split(text, ',')) {
            // Each part must be exactly two hex digits, that is, one byte.
            const std::optional<std::string> code = part.size() == 2 ? FromHex(part) : std::nullopt;
            if (!code || code->size() != 1 || !IsKey(static_cast<unsigned char>((*code)[0])) ||
                wall.keys.size() == WallState::kKeptKeys) {
                return false;
            }
            wall.keys.push_back(static_cast<Command>(static_cast<unsigned char>((*code)[0])));
        }
        return true;
    }
    // ReadStateFile already checks names against kStateValueNames, so this is reached only for a
    // listed name that has no branch here.
    return false;
}

}  // namespace

// Values go in kStateValueNames order. The stamp's restored flag is not written, so every value
// read back has restored set to false.
std::string StateFileText(std::string_view port, const KeptState& kept) {
    std::string text = std::string(kFirstLine) + "\nport " + Hex(port) + "\n";
    for (const std::string_view name : kStateValueNames) {
        const auto stamp = kept.stamps.find(name);
        const std::string value = ValueText(name, kept.wall);
        if (stamp == kept.stamps.end() || value.empty()) {
            continue;  // never set: the wall's value is unknown, as at the first start
        }
        text += std::string(name) + " " + std::to_string(stamp->second.atMs) + " " +
                stamp->second.by + " " + value + "\n";
    }
    return text;
}

std::optional<KeptState> ReadStateFile(std::string_view text, std::string_view port,
                                       std::string& why) {
    // The size is checked before anything is split, to bound the work.
    if (text.size() > kMaxStateFileBytes) {
        why = "larger than a state file can be";
        return std::nullopt;
    }
    // A file cut short while being written lacks its final line break and is refused.
    if (text.empty() || text.back() != '\n') {
        why = "not ended by a line break: not written whole";
        return std::nullopt;
    }
    // The final line break is dropped before splitting. For example, "lcdwall-state 1\nport
    // 434f4d31\n" gives two lines.
    const std::vector<std::string_view> lines = Split(text.substr(0, text.size() - 1), '\n');
    if (lines[0] != kFirstLine) {
        why = "line 1: not a state file of this program";
        return std::nullopt;
    }
    // The port line must match the line being read, so a file copied from another port is refused.
    if (lines.size() < 2 || lines[1] != "port " + Hex(port)) {
        why = "line 2: the state of another line";
        return std::nullopt;
    }
    KeptState kept;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        // Line numbers in the reasons count from 1, as an editor shows them.
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        const std::vector<std::string_view> fields = Split(lines[i], ' ');
        if (fields.size() != 4) {
            why = where + "expected a name, a time, a sender and a value";
            return std::nullopt;
        }
        const std::string_view name = fields[0];
        if (std::find(kStateValueNames.begin(), kStateValueNames.end(), name) ==
            kStateValueNames.end()) {
            why = where + "no value of the wall is named so";
            return std::nullopt;
        }
        // Each value may appear once. A repeated name rejects the file.
        if (kept.stamps.contains(name)) {
            why = where + std::string(name) + " twice";
            return std::nullopt;
        }
        // Times are non-negative 64-bit milliseconds.
        const auto atMs =
            Parse<std::int64_t>(fields[1], 0, std::numeric_limits<std::int64_t>::max());
        if (!atMs || !IsSender(fields[2])) {
            why = where + "a bad time or kind of sender";
            return std::nullopt;
        }
        if (!TakeValue(name, fields[3], kept.wall)) {
            why = where + "a bad value for " + std::string(name);
            return std::nullopt;
        }
        kept.stamps.emplace(std::string(name), StateStamp{*atMs, std::string(fields[2]), false});
    }
    return kept;
}

// Keeps letters, digits, '-' and '_', and writes any other byte as '%' plus two upper-case hex
// digits. For example, "COM1" gives "COM1.state" and "/dev/ttyUSB0" gives
// "%2Fdev%2FttyUSB0.state".
std::string StateFileName(std::string_view port) {
    std::string name;
    // Read as unsigned so that c >> 4 and c & 0xF stay within the 16 entries of kHexDigits.
    for (const unsigned char c : port) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            name += static_cast<char>(c);
        } else {
            name += '%';
            name += static_cast<char>(std::toupper(kHexDigits[c >> 4]));
            name += static_cast<char>(std::toupper(kHexDigits[c & 0xF]));
        }
    }
    return name + ".state";
}
