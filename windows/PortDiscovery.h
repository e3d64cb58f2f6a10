#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialDeviceMap.h"

// The PortNames index that a serial-map data text names, or -1 when it names none. Only
// the characters after the first three are compared, so they must spell a port number
// from 1 to 256 without leading zeros.
int PortNameIndex(std::string_view data);

// A port found by a refresh: its PortNames index and the device behind it.
struct FoundPort {
    int index;
    std::string device;
};

// Matches the map's entries (at most `limit` of them are read), leaves out those that name
// no port, and orders the rest by port number; entries naming the same port stay, in the
// map's order.
std::vector<FoundPort> FindPorts(const std::vector<platform::SerialDeviceEntry>& entries,
                                 std::size_t limit);
