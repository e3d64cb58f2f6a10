#pragma once

// A held line's kept state as a small text file in the server's state folder, so that a
// restart goes on from what was last sent. Offers the text for a state and the state read
// back from a text, strictly: anything that is not a whole file of this kind for this
// very line (another line's, a half-written one, another program's) is refused with the
// reason, never half taken. Pure: no I/O; the server reads and writes the file.
//
// The text, one value a line, each with its stamp:
//     lcdwall-state 1
//     port <the line's name, hex>
//     <value name> <ms since the epoch> <kind of sender> <value>
// where the value is 0/1 (caption_on, led_on), a byte (caption_size, ...), the caption's
// UTF-8 as hex ("-" when empty), a rectangle as x,y,width,height, a count, or the kept
// keys as their command codes in hex, comma-separated ("-" when none).

#include <optional>
#include <string>
#include <string_view>

#include "device_link/LineState.h"

// Larger than any state this program writes (a caption of 255 chunks), far smaller than
// anything that would hurt to read.
inline constexpr std::size_t kMaxStateFileBytes = 64 * 1024;

std::string StateFileText(std::string_view port, const device_link::KeptState& kept);

// The state in `text` if it is whole and for `port`; else nullopt and `why` says what is
// wrong ("line 3: ..."). Stamps come back as written (not marked restored).
std::optional<device_link::KeptState> ReadStateFile(std::string_view text, std::string_view port,
                                       std::string& why);

// The file's name in the state folder for the line named `port`: its letters, digits,
// '-' and '_' as they are, every other byte as %XX, then ".state".
std::string StateFileName(std::string_view port);
