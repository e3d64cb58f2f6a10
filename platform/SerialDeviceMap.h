#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One serial port as the map lists it: the device it opens and its data text, "COM"
// followed by the port number (as the original's registry values read).
struct SerialDeviceEntry {
    std::string device;  // e.g. "/dev/ttyUSB0"; for a ports-folder link, where it leads
    std::string data;    // e.g. "COM33"

    bool operator==(const SerialDeviceEntry&) const = default;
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

    // The ports in the order the map lists them: a ports folder's entries in the byte
    // order of their names (so "com12" before "com2", and a name in two letter cases
    // twice), the kernel's ports by port number. Those not fit to open as a serial device
    // (a dangling link, a link to anything but a character device) are left out.
    std::vector<SerialDeviceEntry> Entries() const;

    // The device that a port name such as "com3" opens, if the map has that port: the
    // first entry of that number, in the order above. The name is "com" and a number from
    // 1 to 256 without leading zeros, in any letter case; no other text resolves.
    std::optional<std::string> Resolve(std::string_view portName) const;

  private:
    enum class Source { PortsDir, Sysfs };
    SerialDeviceMap(Source source, std::string root, std::string devDir);

    struct Port {
        int number;
        SerialDeviceEntry entry;
    };
    // Read afresh on every call: the map is whatever is plugged in at the time.
    std::vector<Port> Ports() const;

    Source source_;
    std::string root_;
    std::string devDir_;
};

}  // namespace platform
