#pragma once

// The INI text model behind the private-profile functions: finding a key's value in a
// settings file's text and setting it, every other byte kept where it was. Pure: text in,
// text out; it never opens a file. Section and key names match in any letter case; only
// the first section of a name, and the first key of a name in it, count.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The text without the blanks (space, tab, CR, VT, FF) at either end.
std::string_view TrimProfileBlanks(std::string_view text);

// The value of `key` in `section` as a reader gets it: up to a NUL, blanks trimmed, one
// pair of matching quotes (single or double) around the whole value taken off. nullopt
// when the section or the key is absent.
std::optional<std::string_view> ProfileValue(std::string_view text, std::string_view section,
                                             std::string_view key);

// Whether the line format can hold the names and the value as given (no line break or NUL,
// no "]" in the section, no "=" in the key, no key starting like a header).
bool ProfileEntryFits(std::string_view section, std::string_view key, std::string_view value);

// The whole text after setting `key` in `section` to `value` (which must fit): the value
// replaced where the key stands, or a key line added at the end of its section, or the
// section added at the end; new lines end as the text's first line does.
std::string ProfileWithValue(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

}  // namespace platform
