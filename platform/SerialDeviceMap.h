#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One serial port as the map lists it: the device it opens and its data text, "COM"
// followed by the port number (as the original's registry values read).
struct SerialDeviceEntry {
    std::string device;  // e.g. "/dev/ttyUSB0"
    std::string data;    // e.g. "COM33"
};

// Our stand-in for the registry's serial device map.
//
// When LCDWALL_PORTS_DIR names a folder, that folder is the whole map: each entry named
// com1 to com256 (any letter case; a symbolic link or a device node) is a port. Otherwise
// the map is built from the serial ports the kernel lists under /sys/class/tty, with fixed
// numbers by device name (see the README for the bands).
class SerialDeviceMap {
public:
    static SerialDeviceMap FromEnvironment();
    static SerialDeviceMap FromPortsDir(std::string dir);
    static SerialDeviceMap FromSysfs(std::string sysClassTty = "/sys/class/tty",
                                     std::string devDir = "/dev");

    // The ports in the order the map lists them.
    std::vector<SerialDeviceEntry> Entries() const;

    // The device that a port name such as "com3" opens, if the map has that port.
    std::optional<std::string> Resolve(std::string_view portName) const;

private:
    enum class Source { PortsDir, Sysfs };
    SerialDeviceMap(Source source, std::string root, std::string devDir);

    Source source_;
    std::string root_;
    std::string devDir_;
};

}  // namespace platform
