#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Ports are numbered 1 to kLastPortNumber ("COM1" to "COM256"), the numbers the operator
// knows them by, on every platform the program has run on.
inline constexpr int kLastPortNumber = 256;

// The number in a port name: "com" in any letter case and 1 to kLastPortNumber without
// leading zeros ("com3", "COM3"); nullopt for any other text.
std::optional<int> PortNumberOfName(std::string_view name);

// One serial port as the map lists it: its number and the device it opens.
struct SerialDeviceEntry {
    int number;          // 1 to 256
    std::string device;  // e.g. "/dev/ttyUSB0"; for a ports-folder link, where it leads, or
                         // the network address that is its target text ("tcp://host:7000")

    bool operator==(const SerialDeviceEntry&) const = default;
};

// Which device each port number (COM1 to COM256) opens.
//
// When LCDWALL_PORTS_DIR is set, the folder it names is the whole map, always: each entry
// named com1 to com256 (any letter case; a symbolic link or a device node) is a port (a
// link whose target text is a network address, see NetworkAddress.h, is that address), and
// a folder that is missing, unreadable or removed is an empty map, never the kernel's
// ports. Otherwise the map is built from the serial ports the kernel lists under
// /sys/class/tty, with fixed numbers by device name (see the README for the bands).
class SerialDeviceMap {
  public:
    // A relative LCDWALL_PORTS_DIR is taken from the folder the program was started in,
    // whatever the working folder is by the time the map is read.
    static SerialDeviceMap FromEnvironment();
    static SerialDeviceMap FromPortsDir(std::string dir);
    static SerialDeviceMap FromSysfs(std::string sysClassTty = "/sys/class/tty",
                                     std::string devDir = "/dev");

    // The ports in the order the map lists them: a ports folder's entries in the byte
    // order of their names (so "com12" before "com2", and a name in two letter cases
    // twice), the kernel's ports by port number. Those not fit to open as a serial device
    // (a dangling link, a link to anything but a character device or a well-formed network
    // address) are left out.
    std::vector<SerialDeviceEntry> Entries() const;

    // The device that port `number` opens, if the map has that port: the first entry of
    // that number, in the order above.
    std::optional<std::string> DeviceOf(int number) const;

    // The folders whose changes can change the map: where ports appear and disappear.
    std::vector<std::string> FoldersToWatch() const;

  private:
    enum class Source { PortsDir, Sysfs };
    SerialDeviceMap(Source source, std::string root, std::string devDir);

    Source source_;
    std::string root_;
    std::string devDir_;
};

}  // namespace platform
