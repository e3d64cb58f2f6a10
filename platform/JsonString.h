#pragma once

// How this system writes outside text (a port's name, a caption from the line, a message)
// where it must stay one line and never act on a terminal: as a JSON string literal, or
// with the same escapes in a plain text line. One rule for every program: `"` and `\`
// escaped; the control characters (U+0000-U+001F, U+007F, U+0080-U+009F) as \n, \r, \t or
// \u00xx; a byte that does not begin well-formed UTF-8 as \ufffd; everything else as it
// came. Pure: no I/O.

#include <string>
#include <string_view>

namespace platform {

// `text` as a JSON string literal, quotes included.
std::string JsonString(std::string_view text);

// `text` with the control characters and malformed bytes escaped as above, for a plain
// text line; `"` and `\` stay as they are.
std::string EscapedText(std::string_view text);

}  // namespace platform
