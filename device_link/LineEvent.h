#pragma once

// What a held line tells everyone who listens: a command sent in full (and by whom), the
// line lost, the line back, the wall's kept state changed. One kind of event for every listener of
// a holder: the share sockets, the HTTP clients and the log.

#include <string>
#include <vector>

namespace device_link {

struct LineEvent {
    enum class Kind { CommandSent, Lost, Back, StateChanged };
    Kind kind = Kind::CommandSent;
    std::string port;    // the held line's name ("COM3", or its device)
    std::string words;   // for CommandSent: the command's words ("caption-size large")
    std::string sender;  // for CommandSent: "panel", "script" or "web"
    // For StateChanged: the names of the values that were set ("caption_size", ...), as
    // in the line's state document (HeldLines::StateJson).
    std::vector<std::string> changed = {};
    // For StateChanged: those values with their stamps, as one JSON object (the `changed`
    // of the event stream's `state` event).
    std::string values = {};
};

}  // namespace device_link
