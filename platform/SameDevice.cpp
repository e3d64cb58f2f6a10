/*
 * Tells whether the device now at a name is the one seen earlier. MarkDevice notes the name's
 * LineIdentity, whether it holds "://" (a network address), whether it is a pseudo-terminal, and
 * which /dev/serial/by-id entry leads to it. SameDevice marks the name again and compares the two
 * marks: by-id names when either side has one, otherwise paths.
 */
#include "platform/SameDevice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <system_error>

#include "platform/ShareSocket.h"

namespace platform {
namespace {

constexpr const char* kByIdFolder = "/dev/serial/by-id";
// Unix98 pseudo-terminal slaves have majors 136 to 143.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kLastPtyMajor = 143;

std::string ByIdNameOf(const std::string& resolved) {
    std::error_code error;
    // A missing or unreadable by-id folder sets `error` and lists nothing, so the name stays
    // empty.
    for (const auto& entry : std::filesystem::directory_iterator(kByIdFolder, error)) {
        if (LineIdentity(entry.path().string()) == resolved) {
            return entry.path().filename().string();
        }
    }
    return {};
}

}  // namespace

DeviceMark MarkDevice(const std::string& device) {
    DeviceMark mark;
    mark.network = device.find("://") != std::string::npos;
    mark.path = LineIdentity(device);
    // A network address gets no stat or by-id lookup; only its path is compared later.
    if (mark.network) {
        return mark;
    }
    struct stat node {};
    // A /dev/pts path counts even when stat fails, as for a terminal already closed.
    mark.pseudoTerminal =
        mark.path.rfind("/dev/pts/", 0) == 0 ||
        (::stat(mark.path.c_str(), &node) == 0 && S_ISCHR(node.st_mode) &&
         major(node.st_rdev) >= kFirstPtyMajor && major(node.st_rdev) <= kLastPtyMajor);
    mark.byId = ByIdNameOf(mark.path);
    return mark;
}

bool SameDevice(const DeviceMark& before, const std::string& deviceNow) {
    if (before.pseudoTerminal) {
        return false;
    }
    const DeviceMark now = MarkDevice(deviceNow);
    if (before.network || now.network) {
        return before.network && now.network && before.path == now.path;
    }
    // Only one side having a by-id name is a mismatch, e.g. "" against "usb-X".
    if (!before.byId.empty() || !now.byId.empty()) {
        return before.byId == now.byId;
    }
    return !now.pseudoTerminal && before.path == now.path;
}

}  // namespace platform
