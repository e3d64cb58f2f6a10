#include "app/ProgramFolder.h"

#include <limits.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace app {
namespace {

std::optional<std::string>& Override() {
    static std::optional<std::string> folder;
    return folder;
}

}  // namespace

std::string ProgramFolder() {
    if (Override()) {
        return *Override();
    }
    // Straight from the kernel: Qt's applicationDirPath goes through QString, which turns
    // a name that is not valid UTF-8 into another name.
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size() || target[0] != '/') {
        return {};
    }
    std::string path(target.data(), static_cast<std::size_t>(length));
    // Also right for an executable replaced while it runs, which the kernel names
    // "/usr/bin/lcdwall (deleted)": its folder is unchanged.
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SetProgramFolderOverride(std::optional<std::string> folder) {
    Override() = std::move(folder);
}

}  // namespace app
