#pragma once

#include <string>
#include <string_view>

namespace platform {

// Texts of the configuration file come in two encodings: UTF-8, this platform's code page,
// and GBK, the code page of files written where the program first ran. Both are read into
// UTF-8 here.

// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// `text` as UTF-8: unchanged when it is valid UTF-8, otherwise decoded as GB18030 (a
// superset of GBK). An incomplete character at the very end, as a cut to a fixed buffer
// size leaves it, is dropped in either encoding; bytes that are no GB18030 character
// become U+FFFD. Never fails; the result is always valid UTF-8.
std::string Utf8OrGb18030ToUtf8(std::string_view text);

}  // namespace platform
