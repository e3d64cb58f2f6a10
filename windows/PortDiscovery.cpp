/*
 * Finds which serial-map entries name a PortNames entry and returns them ordered by port number.
 * PortNameIndex chooses the index range by the text's length and compares only what follows the
 * first three characters; FindPorts applies it to at most limit entries.
 */
#include "windows/PortDiscovery.h"

#include <algorithm>

#include "app/Globals.h"

int PortNameIndex(std::string_view data) {
    // Each length of name has its own range of ports: COM1-COM9, COM10-COM99, COM100-COM256.
    struct Range {
        std::size_t length;
        int first, last;
    };
    // A five-character text ending in 12, for example, is compared only against indices 9 to 98.
    constexpr Range kRanges[] = {{4, 0, 8}, {5, 9, 98}, {6, 99, 255}};
    for (const Range& range : kRanges) {
        if (data.size() != range.length) {
            continue;
        }
        for (int k = range.first; k <= range.last; ++k) {
            if (std::string_view(PortNames[k]).substr(3) == data.substr(3)) {
                return k;
            }
        }
    }
    return -1;
}

std::vector<FoundPort> FindPorts(const std::vector<platform::SerialDeviceEntry>& entries,
                                 std::size_t limit) {
    std::vector<FoundPort> found;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        const int index = PortNameIndex(entries[i].data);
        if (index >= 0) {
            found.push_back({index, entries[i].device});
        }
    }
    // Stable, so entries naming the same port keep the map's order.
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundPort& a, const FoundPort& b) { return a.index < b.index; });
    return found;
}
