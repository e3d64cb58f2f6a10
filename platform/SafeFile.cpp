#include "platform/SafeFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

namespace {

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// A new, empty file beside `target` under a name no one uses, made with `mode` less what
// the kernel takes off every new file there (the umask, or what the folder's default ACL
// says instead). A new settings file keeps that mode; reading the umask to work it out
// would mean setting it for a moment, which races with the toolkit's own threads.
FileDescriptor CreateTemporary(const std::string& target, mode_t mode, std::string& temporary) {
    constexpr int kAttempts = 100;
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::size_t kRandomLetters = 6;
    const std::string prefix = DirectoryOf(target) + "/." + BaseNameOf(target) + ".";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        unsigned char random[kRandomLetters];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return FileDescriptor();
        }
        temporary = prefix;
        for (const unsigned char byte : random) {
            temporary += kLetters[byte % kLetters.size()];
        }
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return FileDescriptor(fd);
        }
    }
    errno = EEXIST;
    return FileDescriptor();
}

bool IsPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

bool PwriteAll(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
        offset += count;
    }
    return true;
}

}  // namespace

bool ReadWhole(int fd, std::string& contents) {
    contents.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 0) {
            return true;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
        if (static_cast<off_t>(contents.size()) > kMaxProfileBytes) {
            return false;
        }
    }
}

ReadResult ReadRegularFile(const std::string& path, int openFlags, std::string& contents,
                           struct stat& status) {
    FileDescriptor fd(::open(path.c_str(), openFlags | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
    }
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxProfileBytes) {
        return ReadResult::kFailed;
    }
    return ReadWhole(fd.Get(), contents) ? ReadResult::kOk : ReadResult::kFailed;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

ReplaceResult ReplaceFile(const std::string& target, std::string_view contents,
                          const std::optional<struct stat>& old) {
    const std::string directory = DirectoryOf(target);
    // A copy of an existing file stays private until it has that file's mode.
    constexpr mode_t kPrivateFileMode = 0600;
    constexpr mode_t kNewFileMode = 0666;
    std::string temporary;
    FileDescriptor fd = CreateTemporary(target, old ? kPrivateFileMode : kNewFileMode, temporary);
    if (fd.Get() < 0) {
        return IsPermissionError(errno) ? ReplaceResult::kFolderRefused : ReplaceResult::kFailed;
    }
    if (old && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
        // Keep the owner when allowed to (an administrator fixing a user's file); otherwise
        // the new file is ours, with the old permission bits.
        if (::fchown(fd.Get(), old->st_uid, old->st_gid) != 0) {
            [[maybe_unused]] const int groupOnly =
                ::fchown(fd.Get(), static_cast<uid_t>(-1), old->st_gid);
        }
    }
    const bool written = WriteAll(fd.Get(), contents) &&
                         (!old || ::fchmod(fd.Get(), old->st_mode & 07777) == 0) &&
                         ::fsync(fd.Get()) == 0;
    if (!fd.Close() || !written) {
        ::unlink(temporary.c_str());
        return ReplaceResult::kFailed;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // A sticky folder lets us add the temporary file but not replace another user's
        // file with it.
        const int error = errno;
        ::unlink(temporary.c_str());
        return IsPermissionError(error) ? ReplaceResult::kFolderRefused : ReplaceResult::kFailed;
    }
    // Make the rename itself durable; the file is already in place if this fails.
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0) {
        (void)::fsync(folder.Get());
    }
    return ReplaceResult::kReplaced;
}

// Rewrites an open file in place, for a file we may write in a folder we may not change
// (an administrator made the file, not the folder, writable). No rename is possible, so
// the one step of ReplaceFile is out of reach; instead every failure we can see is caught
// before or undone after it touches the file:
// - the space the new text needs is reserved first, without changing the file's size (a
//   full disk fails here, with the file untouched; readers never see the reserved space);
// - only the bytes from the first difference on are written, usually the one digit of the
//   language value, in one pwrite: other programs reading meanwhile see the old or the new
//   digit, and a process killed between two system calls leaves the one or the other;
// - a write that still fails puts the old bytes and length back.
// Only a crash of the whole machine before the data reaches the disk can leave a mix, as
// with any in-place edit; the file's owner, mode and links stay as they are.
bool RewriteInPlace(int fd, const std::string& oldContents, std::string_view contents) {
    std::size_t first = 0;
    while (first < oldContents.size() && first < contents.size() &&
           oldContents[first] == contents[first]) {
        ++first;
    }
    if (first == oldContents.size() && first == contents.size()) {
        return true;
    }
    if (contents.size() > oldContents.size()) {
        // Some file systems cannot reserve space; the write below then finds out.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(contents.size())) != 0 &&
            errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
            return false;
        }
    }
    const auto offset = static_cast<off_t>(first);
    if (!PwriteAll(fd, contents.substr(first), offset) ||
        (contents.size() < oldContents.size() &&
         ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) ||
        ::fsync(fd) != 0) {
        const std::string_view oldTail = std::string_view(oldContents).substr(first);
        // Best effort: the write that failed may fail again.
        [[maybe_unused]] const bool restored =
            PwriteAll(fd, oldTail, offset) &&
            ::ftruncate(fd, static_cast<off_t>(oldContents.size())) == 0;
        return false;
    }
    return true;
}

}  // namespace platform
