#include "platform/SymlinkPolicy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/SafeFile.h"

namespace platform {

namespace {

// Whether a symbolic link may be followed. In a folder that everyone may write and
// only owners may delete from (sticky and world-writable, like /tmp), anyone can plant a
// link named like our file; following it would let them choose which file we read, create
// or overwrite, with our rights. As the kernel's protected_symlinks rule does, such a link
// is followed only when it belongs to us or to the folder's owner. The rule is applied
// here too because that setting may be off, and because root passes it anyway for
// writes.
bool MayFollowSymlink(const std::string& link, const struct stat& linkStatus) {
    struct stat folder {};
    if (::stat(DirectoryOf(link).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || linkStatus.st_uid == folder.st_uid || linkStatus.st_uid == ::geteuid();
}

}  // namespace

std::optional<std::string> ResolveSymlinks(std::string path) {
    constexpr int kMaxSymlinkHops = 40;  // the kernel's own limit
    for (int hops = 0; hops < kMaxSymlinkHops; ++hops) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return path;
            }
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) {
            return path;
        }
        if (!MayFollowSymlink(path, status)) {
            return std::nullopt;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return std::nullopt;
        }
        std::string link(target.data(), static_cast<std::size_t>(length));
        if (link.empty()) {
            return std::nullopt;
        }
        path = link.front() == '/' ? link : DirectoryOf(path) + "/" + link;
    }
    return std::nullopt;  // a loop of links
}

}  // namespace platform
