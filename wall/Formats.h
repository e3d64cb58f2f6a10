#pragma once

// What lcdwall-wall prints of the wall's model: a frame or the state as one JSON line, and
// a frame as one line of the frame log. Outside text (a caption from the line) never
// reaches a terminal as it came: its control characters are written as escapes in both.
// Never writes anything itself; LineOutput and the window do.

#include <string>
#include <string_view>

#include "device_link/WallState.h"

// A JSON string literal for any bytes: UTF-8 passes through, control characters are
// escaped and bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// One line each, without the newline: a frame with the keys t_ms (from the caller's clock
// origin), gap_ms, bytes, kind, command, param, rect, chunk, text_bytes and warnings; and
// the state as {"state": {...}}.
std::string FrameJson(const FrameRecord& record);
std::string StateJson(const WallState& state);

// Text for a terminal: as it is, but C0 and C1 control characters and DEL written as JSON
// writes them (\n, \t, \u001b ...) and bytes that are not UTF-8 as \ufffd.
std::string EscapedText(std::string_view text);

// One line of the frame log: time, gap, bytes, meaning, warnings.
std::string LogLine(const FrameRecord& record);
