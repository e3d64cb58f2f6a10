#include "platform/ProfileText.h"
#include "platform/AsciiText.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// One line of the file as byte offsets: [begin, contentEnd) is the text, [contentEnd, end)
// its ending ("\n", "\r\n", or nothing on a last line without one).
struct Line {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t end;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t newline = text.find('\n', begin);
        if (newline == std::string_view::npos) {
            lines.push_back({begin, text.size(), text.size()});
            break;
        }
        std::size_t contentEnd = newline;
        if (contentEnd > begin && text[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        lines.push_back({begin, contentEnd, newline + 1});
        begin = newline + 1;
    }
    return lines;
}

// Where a section and a key of it stand in the file. Only the first section of the name
// counts, and within it only the first key of the name, for reading and writing alike.
struct Location {
    bool sectionFound = false;
    // The section's last line that is not blank; its header when nothing else is.
    std::size_t sectionLastFilledLine = 0;
    bool keyFound = false;
    // The value: from just after the key's "=" to the end of its line's text.
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

Location Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
    Location location;
    bool inSection = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        std::size_t contentBegin = line.begin;
        // Editors on this platform may put a byte-order mark before the first header.
        if (index == 0 && text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
            contentBegin = std::min(kUtf8Bom.size(), line.contentEnd);
        }
        const std::string_view content =
            Trim(text.substr(contentBegin, line.contentEnd - contentBegin));
        if (content.empty()) {
            continue;
        }
        if (content.front() == '[') {
            if (inSection) {
                break;
            }
            std::string_view name = content.substr(1);
            name = name.substr(0, name.find(']'));
            if (!location.sectionFound && AsciiSameIgnoringCase(Trim(name), section)) {
                location.sectionFound = true;
                location.sectionLastFilledLine = index;
                inSection = true;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        location.sectionLastFilledLine = index;
        if (location.keyFound) {
            continue;
        }
        const std::size_t equals = content.find('=');
        if (equals != std::string_view::npos &&
            AsciiSameIgnoringCase(Trim(content.substr(0, equals)), key)) {
            location.keyFound = true;
            location.valueBegin =
                static_cast<std::size_t>(content.data() - text.data()) + equals + 1;
            location.valueEnd = line.contentEnd;
        }
    }
    return location;
}

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Values in quotes, as hand-written settings files may hold them: one pair of the same quote
// mark, single or double, around the whole value is taken off.
std::string_view WithoutEnclosingQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::string_view TrimProfileBlanks(std::string_view text) {
    return Trim(text);
}

std::optional<std::string_view> ProfileValue(std::string_view text, std::string_view section,
                                             std::string_view key) {
    const Location location = Locate(text, SplitLines(text), section, key);
    if (!location.keyFound) {
        return std::nullopt;
    }
    std::string_view value =
        text.substr(location.valueBegin, location.valueEnd - location.valueBegin);
    // The value reaches the caller as a C string would.
    return WithoutEnclosingQuotes(Trim(value.substr(0, value.find('\0'))));
}

bool ProfileEntryFits(std::string_view section, std::string_view key, std::string_view value) {
    // Names and values that the file's line format cannot hold would break it up. A key
    // line starting with "[" would read as a section header.
    return !section.empty() && !key.empty() && !HasLineBreakOrNul(section) &&
           !HasLineBreakOrNul(key) && !HasLineBreakOrNul(value) &&
           section.find(']') == std::string_view::npos && key.find('=') == std::string_view::npos &&
           key.front() != '[';
}

std::string ProfileWithValue(std::string_view contents, std::string_view section,
                             std::string_view key, std::string_view value) {
    const std::vector<Line> lines = SplitLines(contents);
    // New lines follow the file's own line ending, taken from its first line.
    std::string ending = "\n";
    if (!lines.empty() && lines.front().end - lines.front().contentEnd == 2) {
        ending = "\r\n";
    }
    const Location location = Locate(contents, lines, section, key);
    std::string result;
    if (location.keyFound) {
        result.append(contents, 0, location.valueBegin);
        result.append(value);
        result.append(contents, location.valueEnd);
        return result;
    }
    const std::string keyLine = std::string(key) + "=" + std::string(value);
    // A file that ends without a line ending keeps ending so: new text after its last line
    // gets an ending in front of it instead of after it.
    if (location.sectionFound) {
        const Line& after = lines[location.sectionLastFilledLine];
        result.append(contents, 0, after.end);
        if (after.contentEnd == after.end) {
            result += ending + keyLine;
        } else {
            result += keyLine + ending;
        }
        result.append(contents, after.end);
        return result;
    }
    result = std::string(contents);
    const std::string sectionLines = "[" + std::string(section) + "]" + ending + keyLine;
    if (result.empty() || result.back() == '\n') {
        result += sectionLines + ending;
    } else {
        result += ending + sectionLines;
    }
    return result;
}

}  // namespace platform
