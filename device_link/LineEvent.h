#pragma once

// What a held line tells everyone who listens: a command sent in full (and by whom), the
// line lost, the line back. One kind of event for every listener of a holder: the share
// sockets, the HTTP clients and the log.

#include <string>

namespace device_link {

struct LineEvent {
    // StateChanged: what the line's frames leave on the wall changed (HeldLines::StateJson).
    enum class Kind { CommandSent, Lost, Back, StateChanged };
    Kind kind = Kind::CommandSent;
    std::string port;    // the held line's name ("COM3", or its device)
    std::string words;   // for CommandSent: the command's words ("caption-size large")
    std::string sender;  // for CommandSent: "panel", "script" or "web"
};

}  // namespace device_link
