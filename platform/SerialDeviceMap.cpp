#include "platform/SerialDeviceMap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/NetworkAddress.h"

namespace platform {
namespace {

// A run of decimal digits without a leading zero ("0" itself allowed when zeroAllowed),
// short enough not to overflow; nullopt otherwise.
std::optional<int> DecimalNumber(std::string_view digits, bool zeroAllowed) {
    if (digits.empty() || digits.size() > 4 || (digits[0] == '0' && digits.size() > 1) ||
        (digits == "0" && !zeroAllowed)) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

std::string CurrentFolder() {
    char* folder = ::getcwd(nullptr, 0);
    std::string path = folder != nullptr ? folder : "";
    std::free(folder);
    return path;
}

// Taken before main() runs, so that a later change of working folder cannot move it.
const std::string gStartFolder = CurrentFolder();

// The names in a folder, in byte order; empty when it cannot be read.
std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

// The character device that a ports-folder entry (a symbolic link or a device node)
// leads to, as an absolute path with every link resolved; nullopt for anything else.
std::optional<std::string> CharacterDeviceOf(const std::string& path) {
    struct stat own {};
    struct stat target {};
    if (::lstat(path.c_str(), &own) != 0 || !(S_ISLNK(own.st_mode) || S_ISCHR(own.st_mode)) ||
        ::stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) {
        return std::nullopt;
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string device = resolved;
    std::free(resolved);
    return device;
}

// The network address a ports-folder link names as its target text ("rfc2217://10.0.0.5:7000"):
// the link is never followed, its text is the device. nullopt for anything else.
std::optional<std::string> NetworkAddressOf(const std::string& path) {
    char target[1024];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) {
        return std::nullopt;
    }
    std::string text(target, static_cast<std::size_t>(n));
    if (!ParseNetworkAddress(text)) {
        return std::nullopt;
    }
    return text;
}

// Fixed port numbers by kernel device name, so that a port keeps its number whatever
// else is plugged in. The README shows the same table.
struct Band {
    std::string_view family;
    int firstPort;
    int count;
};
constexpr Band kBands[] = {
    {"ttyS", 1, 32},        // built-in and PCI UARTs
    {"ttyUSB", 33, 64},     // USB serial converters
    {"ttyACM", 97, 64},     // USB CDC-ACM devices
    {"ttyAMA", 161, 16},    // ARM PL011 UARTs
    {"ttySC", 177, 16},     // SPI/I2C bridged UARTs (SC16IS7xx) and SuperH SCI
    {"ttyXRUSB", 193, 16},  // Exar USB UARTs
    {"rfcomm", 209, 16},    // Bluetooth serial links
    {"ttyTHS", 225, 16},    // NVIDIA Tegra high-speed UARTs
    {"ttyGS", 241, 16},     // USB gadget serial
};

constexpr bool BandsTile() {
    int next = 1;
    for (const Band& band : kBands) {
        if (band.firstPort != next) {
            return false;
        }
        next += band.count;
    }
    return next == kLastPortNumber + 1;
}
static_assert(BandsTile(), "the bands must cover COM1 to COM256 without gaps or overlaps");

std::optional<int> BandedPortNumber(std::string_view deviceName) {
    const std::size_t digitsAt = deviceName.find_first_of("0123456789");
    if (digitsAt == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view family = deviceName.substr(0, digitsAt);
    const std::optional<int> index = DecimalNumber(deviceName.substr(digitsAt), true);
    if (!index) {
        return std::nullopt;
    }
    for (const Band& band : kBands) {
        if (band.family == family && *index < band.count) {
            return band.firstPort + *index;
        }
    }
    return std::nullopt;
}

// serial_core gives each port a `type` attribute; 0 is PORT_UNKNOWN, a UART that is not
// there. The 8250 driver registers such placeholders for every legacy ttyS slot.
bool IsUnknownUart(const std::string& ttyDir) {
    std::ifstream in(ttyDir + "/type");
    int type = -1;
    return in >> type && type == 0;
}

bool HasDevice(const std::string& ttyDir) {
    struct stat link {};
    return ::lstat((ttyDir + "/device").c_str(), &link) == 0;
}

}  // namespace

std::optional<int> PortNumberOfName(std::string_view name) {
    constexpr std::string_view kPrefix = "com";
    if (name.size() <= kPrefix.size()) {
        return std::nullopt;
    }
    if (!AsciiStartsIgnoringCase(name, kPrefix)) {
        return std::nullopt;
    }
    const std::optional<int> number = DecimalNumber(name.substr(kPrefix.size()), false);
    if (!number || *number > kLastPortNumber) {
        return std::nullopt;
    }
    return number;
}

SerialDeviceMap::SerialDeviceMap(Source source, std::string root, std::string devDir)
    : source_(source), root_(std::move(root)), devDir_(std::move(devDir)) {}

SerialDeviceMap SerialDeviceMap::FromEnvironment() {
    const char* dir = std::getenv("LCDWALL_PORTS_DIR");
    if (dir == nullptr || *dir == '\0') {
        return FromSysfs();
    }
    if (dir[0] == '/') {
        return FromPortsDir(dir);
    }
    return FromPortsDir(gStartFolder + "/" + dir);
}

SerialDeviceMap SerialDeviceMap::FromPortsDir(std::string dir) {
    return SerialDeviceMap(Source::PortsDir, std::move(dir), std::string());
}

SerialDeviceMap SerialDeviceMap::FromSysfs(std::string sysClassTty, std::string devDir) {
    return SerialDeviceMap(Source::Sysfs, std::move(sysClassTty), std::move(devDir));
}

std::vector<SerialDeviceEntry> SerialDeviceMap::Entries() const {
    std::vector<SerialDeviceEntry> ports;
    for (const std::string& name : NamesIn(root_)) {
        const std::string path = root_ + "/" + name;
        if (source_ == Source::PortsDir) {
            // Read at every listing and every open, so an operator can repoint a link
            // while the program runs.
            const std::optional<int> number = PortNumberOfName(name);
            std::optional<std::string> device = number ? NetworkAddressOf(path) : std::nullopt;
            if (number && !device) {
                device = CharacterDeviceOf(path);
            }
            if (device) {
                ports.push_back({*number, *device});
            }
        } else {
            const std::optional<int> number = BandedPortNumber(name);
            if (number && HasDevice(path) && !IsUnknownUart(path)) {
                ports.push_back({*number, devDir_ + "/" + name});
            }
        }
    }
    if (source_ == Source::Sysfs) {
        std::stable_sort(ports.begin(), ports.end(),
                         [](const SerialDeviceEntry& a, const SerialDeviceEntry& b) {
                             return a.number < b.number;
                         });
    }
    return ports;
}

std::optional<std::string> SerialDeviceMap::DeviceOf(int number) const {
    for (SerialDeviceEntry& port : Entries()) {
        if (port.number == number) {
            return std::move(port.device);
        }
    }
    return std::nullopt;
}

std::vector<std::string> SerialDeviceMap::FoldersToWatch() const {
    if (source_ == Source::Sysfs) {
        // Devices come and go in /dev; sysfs itself sends no change notices.
        return {devDir_};
    }
    // The folder's own entries (and its removal), or, while it is missing, its parent for
    // its coming back; and the devices its links lead to. A pseudo-terminal that goes away
    // shows in its own folder.
    std::string watched = root_;
    struct stat info {};
    if (::stat(root_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // The parent of "/srv/ports/" is "/srv", as of "/srv/ports".
        const std::size_t last = root_.find_last_not_of('/');
        const std::size_t slash = last == std::string::npos ? 0 : root_.find_last_of('/', last);
        watched = slash == std::string::npos ? "." : slash == 0 ? "/" : root_.substr(0, slash);
    }
    return {watched, "/dev", "/dev/pts"};
}

}  // namespace platform
