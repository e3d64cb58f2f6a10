#pragma once

// lcdwall-send's side of a shared line. When a port does not open because a program of
// ours holds it, the commands go to that holder instead: found on the line's share
// socket, checked to be the device's real holder, handed over whole, and followed to
// their end. (While lcdwall-send holds a port itself, BusyShareListener answers for it.)

#include <cstddef>
#include <span>
#include <string>

#include "device_link/CommandWords.h"

struct HandOffOutcome {
    enum class Kind {
        NoHolder,    // nobody of ours holds the device: it is in use by another program
        Retry,       // the holder let the port go: open it again
        Refused,     // the holder would not take the commands (`why` says why)
        Sent,        // every command went out
        LineFailed,  // the line failed, or the holder ended, after sentInFull commands
    };
    Kind kind = Kind::NoHolder;
    std::size_t sentInFull = 0;
    std::string why;
    int holderPid = 0;
};

// Hands `commands` to the holder of `device` (the device the port stood for, or the
// address) and waits for their outcome: at most a few seconds for the holder to answer, as
// long as the holder lives while they wait their turn, and a bounded time for each command
// once they go out.
HandOffOutcome HandToHolder(const std::string& device,
                            std::span<const device_link::WordCommand> commands);

// What the holder of a line keeps of the wall's state.
struct StateOutcome {
    enum class Kind {
        NoHolder,  // nobody of ours holds the device
        Refused,   // the holder keeps no state, or would not tell this caller (`why`)
        State,     // `json` is the holder's state of the line
    };
    Kind kind = Kind::NoHolder;
    std::string json;
    std::string why;
    int holderPid = 0;
};

// Asks the holder of `device` for the state it keeps of the line: a few seconds at most.
StateOutcome AskHolderForState(const std::string& device);
