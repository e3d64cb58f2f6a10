#include "platform/PrivateProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/ProfileText.h"
#include "platform/SafeFile.h"
#include "platform/SymlinkPolicy.h"

// The private-profile functions put together from their three parts: the INI text model
// (ProfileText), safe reading and writing of the file (SafeFile), and which links lead to
// it (SymlinkPolicy).

namespace platform {

namespace {

std::string Cut(std::string_view text, std::size_t bufferSize) {
    if (bufferSize == 0) {
        return {};
    }
    return std::string(text.substr(0, bufferSize - 1));
}

// Reads the file at the end of `fileName`'s links, when it is safe to.
ReadResult ReadProfile(const std::string& fileName, std::string& contents) {
    const std::optional<std::string> target = ResolveSymlinks(fileName);
    if (!target) {
        return ReadResult::kFailed;
    }
    struct stat status {};
    return ReadRegularFile(*target, O_RDONLY | O_NOFOLLOW, contents, status);
}

bool WriteProfile(std::string_view section, std::string_view key, std::string_view value,
                  const std::string* templateFile, const std::string& fileName) {
    if (fileName.empty()) {
        return false;
    }
    section = TrimProfileBlanks(section);
    key = TrimProfileBlanks(key);
    if (!ProfileEntryFits(section, key, value)) {
        return false;
    }
    const std::optional<std::string> target = ResolveSymlinks(fileName);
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
    const std::string updated = ProfileWithValue(contents, section, key, value);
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

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize) {
    std::string contents;
    if (ReadProfile(fileName, contents) != ReadResult::kOk) {
        return Cut(defaultValue, bufferSize);
    }
    const std::optional<std::string_view> value =
        ProfileValue(contents, TrimProfileBlanks(section), TrimProfileBlanks(key));
    return Cut(value ? *value : defaultValue, bufferSize);
}

bool PrivateProfileWritable(const std::string& fileName) {
    if (fileName.empty()) {
        return false;
    }
    const std::optional<std::string> target = ResolveSymlinks(fileName);
    if (!target) {
        return false;
    }
    // The open the write begins with: it refuses a file made read-only and a folder in the
    // file's place; a device there is never made our controlling terminal.
    FileDescriptor fd(
        ::open(target->c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() >= 0) {
        struct stat status {};
        return ::fstat(fd.Get(), &status) == 0 && S_ISREG(status.st_mode) &&
               status.st_size <= kMaxProfileBytes;
    }
    if (errno != ENOENT) {
        return false;
    }
    // A new file needs a name added to its folder, which also takes searching it.
    return ::faccessat(AT_FDCWD, DirectoryOf(*target).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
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
