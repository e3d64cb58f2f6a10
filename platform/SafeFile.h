#pragma once

// Reading and writing a small file safely: a whole regular file read without blocking on
// a FIFO or filling memory from a device, and a file replaced in one step (or, where only
// the file and not its folder may be changed, rewritten in place with every failure we can
// see undone), owner and mode kept. Knows nothing of what the file holds or of links.

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A settings file of this program is a few hundred bytes. Anything past this is not one
// (or a kernel file that calls itself regular, like those of /proc) and is left alone.
inline constexpr off_t kMaxProfileBytes = 16 * 1024 * 1024;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    // Closes now, for callers that must see the result of close (delayed write errors).
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

  private:
    int fd_;
};

enum class ReadResult { kOk, kMissing, kFailed };

// Reads what is left of an open file, refusing more than a settings file can hold.
bool ReadWhole(int fd, std::string& contents);

// Reads a whole regular file. Opening never blocks (a FIFO without a writer) and anything
// but a regular file of sensible size is refused before a byte is read, so a device or a
// folder put in the file's place neither hangs the program nor fills its memory.
ReadResult ReadRegularFile(const std::string& path, int openFlags, std::string& contents,
                           struct stat& status);

// The folder part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

enum class ReplaceResult { kReplaced, kFolderRefused, kFailed };

// Puts `contents` in place of `target` in one step: readers see either the old file or the
// new one, never a part, whatever happens to the process or the disk on the way. Needs
// the right to add and remove names in the target's folder; kFolderRefused when that is
// what is missing, with nothing changed. `old` is the status of the file replaced, if any.
ReplaceResult ReplaceFile(const std::string& target, std::string_view contents,
                          const std::optional<struct stat>& old);

// Rewrites an open file in place, for a file we may write in a folder we may not change;
// false, with the old bytes put back, when that fails (see SafeFile.cpp).
bool RewriteInPlace(int fd, const std::string& oldContents, std::string_view contents);

}  // namespace platform
