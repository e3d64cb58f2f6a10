#pragma once

// What proves that a device is the one that was there before: the only ground on which a
// lost port is opened again without the operator. A device number (/dev/ttyUSB0,
// /dev/pts/7) proves nothing: the kernel hands it to whatever comes next.
//
// Offers: the lasting identity of a serial device, where it has one. A USB serial adapter
// has the name udev gives it under /dev/serial/by-id (vendor, model and serial number),
// or, failing that, the serial number its USB device reports in sysfs. A network link
// ("tcp://host:port", "rfc2217://host:port": any device named scheme://...) is the
// address itself. Anything else (a pseudo-terminal, a built-in UART, a device node of
// unknown origin) has none. Never opens the device.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where the identity is read from; tests hand in a tree of their own.
struct DeviceIdentityRoots {
    std::string sysClassTty = "/sys/class/tty";
    std::string devDir = "/dev";
};

// True for a device named by a network address: a scheme of letters, digits, '+', '-'
// and '.' that starts with a letter, then "://".
bool IsNetworkAddress(std::string_view device);

// The device's lasting identity, or nullopt when nothing proves one. Two devices with
// the same identity are the same device. `device` is a path (links are followed) or an
// address.
std::optional<std::string> DeviceIdentityOf(const std::string& device);
std::optional<std::string> DeviceIdentityOf(const std::string& device,
                                            const DeviceIdentityRoots& roots);

// Replaces the roots DeviceIdentityOf(device) reads (tests); nullopt restores the system's.
void SetDeviceIdentityRoots(std::optional<DeviceIdentityRoots> roots);

}  // namespace platform
