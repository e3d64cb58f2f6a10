#pragma once

// The serial ports an operator can choose from, each by one number from the list to the
// open. Shared by the window's port box and the command line's --list-ports.

#include <string>
#include <vector>

#include "platform/SerialDeviceMap.h"

namespace device_link {

// One port of the list.
struct ListedPort {
    int number;          // 1 to 256; TSerialPort::Open takes it as it is
    std::string device;  // the device that opening this number uses

    bool operator==(const ListedPort&) const = default;
};

// The most ports the list shows: the window's count of them is one byte.
inline constexpr std::size_t kMaxListedPorts = 255;

// The map's ports by ascending number, each number once with the device an open of it
// really takes (the map's first entry of that number); of more than kMaxListedPorts, the
// lowest numbers.
std::vector<ListedPort> ListPorts(const platform::SerialDeviceMap& map);

// The text the operator sees for a port: "COM" and its number.
std::string PortDisplayName(int number);

}  // namespace device_link
