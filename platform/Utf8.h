#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One UTF-8 codec for the whole program: captions typed in the window or given on the
// command line are read here, and the virtual wall writes the caption it put together
// from the line's UTF-16 units back out here. Nothing here allocates beyond its result.

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The code point that starts at `pos` in `text`, when it is well-formed there (no stray or
// missing continuation bytes, no overlong form, no surrogate, nothing above U+10FFFF); pos
// then moves past it. Left where it was otherwise.
std::optional<char32_t> NextStrictCodePoint(std::string_view text, std::size_t& pos);

// The same, but a malformed sequence reads as U+FFFD and only its first byte is passed
// over, as the platform's converters do.
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

// Appends `c` in UTF-8; `c` must be a code point outside the surrogates.
void AppendUtf8(std::string& out, char32_t c);

// A word as messages quote it: 'word', with control characters and bytes that are not
// UTF-8 written as \xNN, since a script or an argument may hold anything.
std::string QuotedWord(std::string_view word);

}  // namespace platform
