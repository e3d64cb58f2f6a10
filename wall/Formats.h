#pragma once

// What lcdwall-wall prints of the wall's model: a frame or the state as one JSON line, and
// a frame as one line of the frame log. Outside text (a caption from the line) never
// reaches a terminal as it came: its control characters are written as escapes in both.
// Never writes anything itself; LineOutput and the window do.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device_link/WallState.h"

// One line each, without the newline: a frame with the keys t_ms (from the caller's clock
// origin), gap_ms, bytes, kind, command, param, rect, chunk, text_bytes and warnings; and
// the state as {"state": {...}}.
std::string FrameJson(const device_link::FrameRecord& record);
std::string StateJson(const device_link::WallState& state);
// Each value of the state with its name (kStateValueNames, in that order) as JSON: the
// pieces StateJson is made of, for whoever shows values one by one.
std::vector<std::pair<std::string_view, std::string>> StateValuesJson(const device_link::WallState& state);

// One line of the frame log: time, gap, bytes, meaning, warnings.
std::string LogLine(const device_link::FrameRecord& record);
