#include "platform/PrivateProfile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

// A settings file of this program is a few hundred bytes. Anything past this is not one
// (or a kernel file that calls itself regular, like those of /proc) and is left alone.
constexpr off_t kMaxProfileBytes = 16 * 1024 * 1024;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// One line of the file as byte offsets: [begin, contentEnd) is the text, [contentEnd, end)
// its ending ("\n", "\r\n", or nothing on a last line without one).
struct Line {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t end;
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t newline = text.find('\n', begin);
        if (newline == std::string_view::npos) {
            lines.push_back({begin, text.size(), text.size()});
            break;
        }
        std::size_t contentEnd = newline;
        if (contentEnd > begin && text[contentEnd - 1] == '\r') {
            --contentEnd;
        }
        lines.push_back({begin, contentEnd, newline + 1});
        begin = newline + 1;
    }
    return lines;
}

// Where a section and a key of it stand in the file. Only the first section of the name
// counts, and within it only the first key of the name, for reading and writing alike.
struct Location {
    bool sectionFound = false;
    // The section's last line that is not blank; its header when nothing else is.
    std::size_t sectionLastFilledLine = 0;
    bool keyFound = false;
    // The value: from just after the key's "=" to the end of its line's text.
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

Location Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
    Location location;
    bool inSection = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const Line& line = lines[index];
        std::size_t contentBegin = line.begin;
        // Editors on this platform may put a byte-order mark before the first header.
        if (index == 0 && text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
            contentBegin = std::min(kUtf8Bom.size(), line.contentEnd);
        }
        const std::string_view content =
            Trim(text.substr(contentBegin, line.contentEnd - contentBegin));
        if (content.empty()) {
            continue;
        }
        if (content.front() == '[') {
            if (inSection) {
                break;
            }
            std::string_view name = content.substr(1);
            name = name.substr(0, name.find(']'));
            if (!location.sectionFound && SameName(Trim(name), section)) {
                location.sectionFound = true;
                location.sectionLastFilledLine = index;
                inSection = true;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        location.sectionLastFilledLine = index;
        if (location.keyFound) {
            continue;
        }
        const std::size_t equals = content.find('=');
        if (equals != std::string_view::npos && SameName(Trim(content.substr(0, equals)), key)) {
            location.keyFound = true;
            location.valueBegin =
                static_cast<std::size_t>(content.data() - text.data()) + equals + 1;
            location.valueEnd = line.contentEnd;
        }
    }
    return location;
}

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

// Reads a whole regular file. Opening never blocks (a FIFO without a writer) and anything
// but a regular file of sensible size is refused before a byte is read, so a device or a
// folder put in the file's place neither hangs the program nor fills its memory.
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

std::string Cut(std::string_view text, std::size_t bufferSize) {
    if (bufferSize == 0) {
        return {};
    }
    return std::string(text.substr(0, bufferSize - 1));
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether a symbolic link may be followed. In a folder that everyone may write and
// only owners may delete from (sticky and world-writable, like /tmp), anyone can plant a
// link named like our file; following it would let them choose which file we read, create
// or overwrite, with our rights. As the kernel's protected_symlinks rule does, such a link
// is followed only when it belongs to us or to the folder's owner. The rule is applied
// here too because that setting may be off, and because root passes it anyway for
// writes.
bool MayFollowLink(const std::string& link, const struct stat& linkStatus) {
    struct stat folder {};
    if (::stat(DirectoryOf(link).c_str(), &folder) != 0) {
        return false;
    }
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || linkStatus.st_uid == folder.st_uid || linkStatus.st_uid == ::geteuid();
}

// The file behind `path`, every symbolic link followed (within a sensible number of
// hops), or nullopt when a link is unsafe to follow, unreadable or part of a loop. A write
// replaces this file and keeps the links, so a settings file linked into a shared folder
// stays linked.
std::optional<std::string> ResolveLinks(std::string path) {
    constexpr int kMaxLinkHops = 40;  // the kernel's own limit
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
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
        if (!MayFollowLink(path, status)) {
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

bool HasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The whole file after setting the key, leaving every other byte where it was.
std::string WithValue(const std::string& contents, std::string_view section, std::string_view key,
                      std::string_view value) {
    const std::vector<Line> lines = SplitLines(contents);
    // New lines follow the file's own line ending, taken from its first line.
    std::string ending = "\n";
    if (!lines.empty() && lines.front().end - lines.front().contentEnd == 2) {
        ending = "\r\n";
    }
    const Location location = Locate(contents, lines, section, key);
    std::string result;
    if (location.keyFound) {
        result.append(contents, 0, location.valueBegin);
        result.append(value);
        result.append(contents, location.valueEnd);
        return result;
    }
    const std::string keyLine = std::string(key) + "=" + std::string(value);
    // A file that ends without a line ending keeps ending so: new text after its last line
    // gets an ending in front of it instead of after it.
    if (location.sectionFound) {
        const Line& after = lines[location.sectionLastFilledLine];
        result.append(contents, 0, after.end);
        if (after.contentEnd == after.end) {
            result += ending + keyLine;
        } else {
            result += keyLine + ending;
        }
        result.append(contents, after.end);
        return result;
    }
    result = contents;
    const std::string sectionLines = "[" + std::string(section) + "]" + ending + keyLine;
    if (result.empty() || result.back() == '\n') {
        result += sectionLines + ending;
    } else {
        result += ending + sectionLines;
    }
    return result;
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

enum class ReplaceResult { kReplaced, kFolderRefused, kFailed };

bool IsPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

// Puts `contents` in place of `target` in one step: readers see either the old file or the
// new one, never a part, whatever happens to the process or the disk on the way. Needs
// the right to add and remove names in the target's folder; kFolderRefused when that is
// what is missing, with nothing changed.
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

// Reads the file at the end of `fileName`'s links, when it is safe to.
ReadResult ReadProfile(const std::string& fileName, std::string& contents) {
    const std::optional<std::string> target = ResolveLinks(fileName);
    if (!target) {
        return ReadResult::kFailed;
    }
    struct stat status {};
    return ReadRegularFile(*target, O_RDONLY | O_NOFOLLOW, contents, status);
}

bool ValidForWriting(std::string_view section, std::string_view key, std::string_view value) {
    // Names and values that the file's line format cannot hold would break it up. A key
    // line starting with "[" would read as a section header.
    return !section.empty() && !key.empty() && !HasLineBreakOrNul(section) &&
           !HasLineBreakOrNul(key) && !HasLineBreakOrNul(value) &&
           section.find(']') == std::string_view::npos && key.find('=') == std::string_view::npos &&
           key.front() != '[';
}

bool WriteProfile(std::string_view section, std::string_view key, std::string_view value,
                  const std::string* templateFile, const std::string& fileName) {
    if (fileName.empty()) {
        return false;
    }
    section = Trim(section);
    key = Trim(key);
    if (!ValidForWriting(section, key, value)) {
        return false;
    }
    const std::optional<std::string> target = ResolveLinks(fileName);
    if (!target) {
        return false;
    }
    std::string contents;
    std::optional<struct stat> old;
    struct stat status {};
    // Opened for writing although read first: a file made read-only is not replaced, and
    // the descriptor is the one an in-place rewrite uses. No links are followed any more,
    // the target is resolved already.
    FileDescriptor fd(::open(target->c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() >= 0) {
        if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size > kMaxProfileBytes) {
            return false;
        }
        if (!ReadWhole(fd.Get(), contents)) {
            return false;
        }
        old = status;
    } else if (errno != ENOENT) {
        return false;
    } else if (templateFile != nullptr && ReadProfile(*templateFile, contents) != ReadResult::kOk) {
        // A copy starts from the template's bytes; an unreadable template gives a new file.
        contents.clear();
    }
    const std::string updated = WithValue(contents, section, key, value);
    switch (ReplaceFile(*target, updated, old)) {
        case ReplaceResult::kReplaced:
            return true;
        case ReplaceResult::kFolderRefused:
            return old && RewriteInPlace(fd.Get(), contents, updated) && fd.Close();
        case ReplaceResult::kFailed:
            return false;
    }
    return false;
}

// Values in quotes, as the platform's own reader gives them: one pair of the same quote
// mark, single or double, around the whole value is taken off.
std::string_view WithoutEnclosingQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize) {
    std::string contents;
    if (ReadProfile(fileName, contents) != ReadResult::kOk) {
        return Cut(defaultValue, bufferSize);
    }
    const Location location = Locate(contents, SplitLines(contents), Trim(section), Trim(key));
    if (!location.keyFound) {
        return Cut(defaultValue, bufferSize);
    }
    std::string_view value(contents);
    value = value.substr(location.valueBegin, location.valueEnd - location.valueBegin);
    // The value reaches the caller as a C string would.
    value = WithoutEnclosingQuotes(Trim(value.substr(0, value.find('\0'))));
    return Cut(value, bufferSize);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& fileName) {
    return WriteProfile(section, key, value, nullptr, fileName);
}

bool WritePrivateProfileStringToCopy(std::string_view section, std::string_view key,
                                     std::string_view value, const std::string& templateFile,
                                     const std::string& fileName) {
    return WriteProfile(section, key, value, &templateFile, fileName);
}

}  // namespace platform
