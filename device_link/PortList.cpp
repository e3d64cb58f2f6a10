/*
 * Builds the operator's port list from the serial device map: one entry per number, with that
 * number's first device, sorted ascending and cut to kMaxListedPorts.
 */
#include "device_link/PortList.h"

#include <algorithm>

namespace device_link {

std::vector<ListedPort> ListPorts(const platform::SerialDeviceMap& map) {
    std::vector<ListedPort> ports;
    for (platform::SerialDeviceEntry& entry : map.Entries()) {
        // A number already seen keeps its first device: that is the one DeviceOf opens.
        const bool seen = std::any_of(ports.begin(), ports.end(), [&](const ListedPort& port) {
            return port.number == entry.number;
        });
        if (!seen) {
            ports.push_back({entry.number, std::move(entry.device)});
        }
    }
    // Each number appears once by now, so the sort's lack of stability cannot reorder anything.
    std::sort(ports.begin(), ports.end(),
              [](const ListedPort& a, const ListedPort& b) { return a.number < b.number; });
    // The cut comes after the sort so that it keeps the lowest numbers: ports 1 to 256 leave 1 to
    // 255.
    if (ports.size() > kMaxListedPorts) {
        ports.resize(kMaxListedPorts);
    }
    return ports;
}

std::string PortDisplayName(int number) {
    return "COM" + std::to_string(number);
}

}  // namespace device_link
