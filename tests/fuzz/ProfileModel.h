#pragma once

// How a reader of the settings file sees names and values, as an oracle for the fuzz
// targets of the INI code. It is written apart from that code, with regular expressions and
// the C library's case folding instead of its character loops, so that a slip in either
// shows up as a difference instead of being checked against itself.
//
// The rules: the blanks are space, tab, CR, VT and FF; a name or value loses them at both
// ends; a value then loses one pair of the same quote mark (' or ") around all of it;
// names match when they are equal after that trimming and with ASCII letters folded.

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <string_view>

namespace profile_model {

inline std::string Trimmed(std::string_view text) {
    static const std::regex kEndBlanks("^[ \\t\\r\\v\\f]+|[ \\t\\r\\v\\f]+$");
    return std::regex_replace(std::string(text), kEndBlanks, "");
}

// The value a reader gives back for `written`.
inline std::string AsRead(std::string_view written) {
    static const std::regex kQuoted("^([\"'])([\\s\\S]*)\\1$");
    const std::string trimmed = Trimmed(written);
    std::smatch quoted;
    if (std::regex_match(trimmed, quoted, kQuoted)) {
        return quoted[2].str();
    }
    return trimmed;
}

// The form of a section or key name under which two names are the same. The program never
// sets a locale, so tolower folds A to Z only.
inline std::string NameForm(std::string_view name) {
    std::string form = Trimmed(name);
    std::transform(form.begin(), form.end(), form.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return form;
}

inline bool SameName(std::string_view a, std::string_view b) {
    return NameForm(a) == NameForm(b);
}

}  // namespace profile_model
