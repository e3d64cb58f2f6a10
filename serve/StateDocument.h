#pragma once

// What every client is shown of a held line's kept state: the state document (GET
// /api/ports/COMn/state, the WebSocket's snapshot, lcdwall-send --state) and the values a
// change set (the `state` event). The wall's values are written exactly as the virtual
// wall prints them, each with when and by which kind of sender it was last set. Pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device_link/LineState.h"

// Since when the kept state has gone unchecked by a fresh start of the line: the holder's
// start, or the line's last loss (the wall may have been switched off or swapped then).
struct StateSince {
    enum class Event { Started, Lost };
    Event event = Event::Started;
    std::int64_t atMs = 0;  // milliseconds since the epoch
};

// One line of JSON:
//   {"port": "COM1", "line": "open", "kept": "what was last sent; ...",
//    "since": {"event": "started", "at": "2026-...Z", "seconds": 12},
//    "state": {...as lcdwall-wall prints it...},
//    "picture": "Caption on: “Welcome”, white on black, ... LED function off.",
//    "set": {"caption_size": {"at": "...", "by": "script", "restored": false}, ...}}
std::string StateDocumentJson(std::string_view port, bool open, const StateSince& since,
                              const device_link::KeptState& kept, std::int64_t nowMs);

// The values named in `names` with their stamps, as one JSON object:
//   {"caption_size": {"value": 10, "at": "...", "by": "script", "restored": false}}
std::string ChangedValuesJson(const device_link::KeptState& kept,
                              const std::vector<std::string>& names);

// "2026-12-17T17:20:01.123Z"
std::string UtcTimeText(std::int64_t msSinceEpoch);
