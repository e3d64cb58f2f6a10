#include "platform/DeviceIdentity.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

namespace platform {
namespace {

// A USB device sits a few levels above its tty in sysfs (interface, then device); a
// bound keeps a strange tree from sending the walk to the root.
constexpr int kMostLevelsToUsbDevice = 6;

std::optional<DeviceIdentityRoots>& RootsOverride() {
    static std::optional<DeviceIdentityRoots> roots;
    return roots;
}

std::string Resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    std::string out = real;
    std::free(real);
    return out;
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name under <dev>/serial/by-id that leads to the same device, if any. The first in
// byte order when there are several, so the answer never depends on listing order.
std::optional<std::string> ByIdName(const struct stat& device, const std::string& devDir) {
    const std::string folder = devDir + "/serial/by-id";
    DIR* stream = ::opendir(folder.c_str());
    if (stream == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> matches;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        struct stat target {};
        if (name != "." && name != ".." && ::stat((folder + "/" + name).c_str(), &target) == 0 &&
            S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
            matches.push_back(name);
        }
    }
    ::closedir(stream);
    if (matches.empty()) {
        return std::nullopt;
    }
    return *std::min_element(matches.begin(), matches.end());
}

// The serial number of the USB device above the tty `name` in sysfs, with its vendor and
// product ids: "0403:6001 A50285BI".
std::optional<std::string> UsbSerialNumber(const std::string& name,
                                           const std::string& sysClassTty) {
    std::string folder = Resolved(sysClassTty + "/" + name + "/device");
    for (int level = 0; level < kMostLevelsToUsbDevice && folder.size() > 1; ++level) {
        const std::string serial = FirstLine(folder + "/serial");
        const std::string vendor = FirstLine(folder + "/idVendor");
        const std::string product = FirstLine(folder + "/idProduct");
        if (!vendor.empty()) {
            // The first folder up with a vendor id is the adapter's own USB device. One
            // without a serial number has nothing that tells two of a kind apart; the hub
            // further up must not lend it its own.
            if (serial.empty()) {
                return std::nullopt;
            }
            return vendor + ":" + product + " " + serial;
        }
        folder = folder.substr(0, folder.rfind('/'));
    }
    return std::nullopt;
}

}  // namespace

bool IsNetworkAddress(std::string_view device) {
    const std::size_t separator = device.find("://");
    if (separator == std::string_view::npos || separator == 0) {
        return false;
    }
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(device[0])) {
        return false;
    }
    return std::all_of(
        device.begin(), device.begin() + static_cast<std::ptrdiff_t>(separator),
        [&](char c) { return letter(c) || digit(c) || c == '+' || c == '-' || c == '.'; });
}

std::optional<std::string> DeviceIdentityOf(const std::string& device) {
    return DeviceIdentityOf(device, RootsOverride().value_or(DeviceIdentityRoots{}));
}

std::optional<std::string> DeviceIdentityOf(const std::string& device,
                                            const DeviceIdentityRoots& roots) {
    if (IsNetworkAddress(device)) {
        return "address " + device;
    }
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) {
        return std::nullopt;
    }
    if (std::optional<std::string> name = ByIdName(node, roots.devDir)) {
        return "by-id " + *name;
    }
    // The tty's own name: as given (a map's /dev/ttyUSB0), else where its links lead.
    for (const std::string& name : {BaseName(device), BaseName(Resolved(device))}) {
        if (std::optional<std::string> serial = UsbSerialNumber(name, roots.sysClassTty)) {
            return "usb " + *serial;
        }
    }
    return std::nullopt;
}

void SetDeviceIdentityRoots(std::optional<DeviceIdentityRoots> roots) {
    RootsOverride() = std::move(roots);
}

}  // namespace platform
