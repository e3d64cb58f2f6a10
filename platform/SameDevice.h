#pragma once

// Whether a device that comes back after a loss is the one that was lost: a holder reopens
// a line only then, never an unrelated device that happens to take the old name. A USB
// adapter is known by its /dev/serial/by-id name (maker, model, serial number), a network
// address by itself, a built-in port by its path; a pseudo-terminal never comes back (its
// number is handed to the next terminal opened).

#include <string>

namespace platform {

struct DeviceMark {
    std::string path;  // every link followed
    std::string byId;  // the /dev/serial/by-id name leading to it; empty when none does
    bool pseudoTerminal = false;
    bool network = false;
};

// The mark of the device at `device` (a path or a network address) as it is now.
DeviceMark MarkDevice(const std::string& device);

// True when `deviceNow` is the device `before` marked.
bool SameDevice(const DeviceMark& before, const std::string& deviceNow);

}  // namespace platform
