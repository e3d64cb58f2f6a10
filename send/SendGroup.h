#pragma once

// Sends the checked commands to each port given, all at once, each line with its own
// pauses: a port held by a program of ours gets them through its holder. The exit status
// is the worst of the ports'; every message of a group names its port.

#include <optional>
#include <string>
#include <vector>

#include "device_link/CommandWords.h"
#include "platform/SerialDeviceMap.h"

struct SendTarget {
    std::optional<int> port;  // --port COMn
    std::string device;       // --device PATH, when no port
};

// The exit status (SendExit): Sent, PortNotOpened or LineFailed. Port numbers are opened
// through `map`.
int SendToTargets(const std::vector<SendTarget>& targets, const device_link::WordParse& parse,
                  const platform::SerialDeviceMap& map);
