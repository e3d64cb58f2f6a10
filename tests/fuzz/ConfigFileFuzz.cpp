// The INI reader and writer on arbitrary file contents and names.
//
// Input layout (FuzzedDataProvider): section, key, value and a second key, each ended by a
// backslash and one more byte ("Normal\ Title\ Wall\ Lang\ "), then the file's bytes; the
// input's last byte picks the reader's buffer size.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/Config.h"
#include "platform/PrivateProfile.h"
#include "platform/TextEncoding.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/ProfileModel.h"

namespace {

using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;
using profile_model::AsRead;
using profile_model::SameName;
using profile_model::Trimmed;

// No value read from a file can hold a line break, so this default tells "absent" apart from
// every value that is present.
constexpr std::string_view kAbsent = "\n";
constexpr std::size_t kWholeValue = 1 << 16;

std::string gFolder;
std::string gPath;

// Whether `value` stands in `file` between two equal quote marks.
bool StandsInQuotes(std::string_view file, const std::string& value) {
    return file.find('"' + value + '"') != std::string_view::npos ||
           file.find('\'' + value + '\'') != std::string_view::npos;
}

std::string Cut(std::string_view text, std::size_t bufferSize) {
    return bufferSize == 0 ? std::string() : std::string(text.substr(0, bufferSize - 1));
}

// Names and values every INI file can hold: the writer has no reason to refuse them.
bool IsPlainName(std::string_view name) {
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == ' ';
        if (!plain) {
            return false;
        }
    }
    return !Trimmed(name).empty();
}

bool IsPlainValue(std::string_view value) {
    for (const char c : value) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        FUZZ_CHECK(count > 0);
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    FUZZ_CHECK(::close(fd) == 0);
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::string contents;
    char buffer[8192];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    FUZZ_CHECK(count == 0);
    ::close(fd);
    return contents;
}

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(folder);
    return names;
}

std::size_t CountLineFeeds(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += c == '\n' ? 1 : 0;
    }
    return count;
}

// The parts of `before` and `after` between their longest common beginning and end.
struct Difference {
    std::string_view removed;
    std::string_view added;
};

Difference Differ(std::string_view before, std::string_view after) {
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) {
        ++prefix;
    }
    before.remove_prefix(prefix);
    after.remove_prefix(prefix);
    std::size_t suffix = 0;
    while (suffix < before.size() && suffix < after.size() &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    return {before.substr(0, before.size() - suffix), after.substr(0, after.size() - suffix)};
}

struct Query {
    std::string section;
    std::string key;
};

// What the reader gives for one section and key, checked against what any read must be.
std::string ReadChecked(const Query& query, std::size_t bufferSize, std::string_view fallback) {
    const std::string whole =
        GetPrivateProfileString(query.section, query.key, kAbsent, gPath, kWholeValue);
    if (whole != kAbsent) {
        FUZZ_CHECK(whole.find('\n') == std::string::npos);
        FUZZ_CHECK(whole.find('\0') == std::string::npos);
        // Blanks at either end survive only inside quotes.
        FUZZ_CHECK(Trimmed(whole) == whole || StandsInQuotes(ReadWholeFile(gPath), whole));
    }
    // A smaller buffer cuts the same text, whether it is the value or the default.
    const std::string cut =
        GetPrivateProfileString(query.section, query.key, fallback, gPath, bufferSize);
    FUZZ_CHECK(bufferSize == 0 ? cut.empty() : cut.size() <= bufferSize - 1);
    FUZZ_CHECK(cut == Cut(whole == kAbsent ? fallback : whole, bufferSize));
    // What start-up makes of it: titles turn into valid UTF-8, the language into a number.
    FUZZ_CHECK(platform::IsValidUtf8(platform::Utf8OrGb18030ToUtf8(cut)));
    (void)app::ParseProfileInteger(cut, 1);
    return whole;
}

void RemoveFolder(const std::string& path) {
    for (const std::string& name : FolderEntries(path)) {
        ::unlink((path + "/" + name).c_str());
    }
    ::rmdir(path.c_str());
}

constexpr std::string_view kFolderPrefix = "lcdwall-fuzz-";

// A run that crashes leaves its folder behind; the next run clears those of processes gone.
void RemoveFoldersOfEndedRuns(const std::string& base) {
    for (const std::string& name : FolderEntries(base)) {
        if (name.compare(0, kFolderPrefix.size(), kFolderPrefix) != 0) {
            continue;
        }
        const long pid = std::strtol(name.c_str() + kFolderPrefix.size(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            RemoveFolder(base + "/" + name);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every run writes and replaces a file with fsync; memory-backed storage keeps that cheap.
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    RemoveFoldersOfEndedRuns(base);
    gFolder = base + "/" + std::string(kFolderPrefix) + std::to_string(::getpid());
    RemoveFolder(gFolder);  // left by an ended run whose number this one now has
    FUZZ_CHECK(::mkdir(gFolder.c_str(), 0700) == 0);
    gPath = gFolder + "/ZQW_Cfg.ini";
    std::atexit([] { RemoveFolder(gFolder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const Query target{provider.ConsumeRandomLengthString(64),
                       provider.ConsumeRandomLengthString(64)};
    const std::string value = provider.ConsumeRandomLengthString(128);
    const std::string otherKey = provider.ConsumeRandomLengthString(64);
    const std::size_t bufferSize = provider.ConsumeIntegralInRange<std::size_t>(0, 80);
    const std::string before = provider.ConsumeRemainingBytesAsString();
    WriteWholeFile(gPath, before);

    // The written key, a neighbour in its section and the keys the program itself reads.
    const std::vector<Query> others = {{target.section, otherKey},
                                       {"Normal", "Language_Select"},
                                       {"Normal", "Title"},
                                       {"Normal", "Title_English"}};
    const std::string oldValue = ReadChecked(target, bufferSize, value);
    std::vector<std::string> othersBefore;
    for (const Query& query : others) {
        othersBefore.push_back(ReadChecked(query, bufferSize, value));
    }

    const bool written = WritePrivateProfileString(target.section, target.key, value, gPath);
    const std::string after = ReadWholeFile(gPath);
    // Replaced or refused, the folder holds the one file: no temporary is left behind.
    FUZZ_CHECK(FolderEntries(gFolder).size() == 1);
    if (!written) {
        FUZZ_CHECK(
            !(IsPlainName(target.section) && IsPlainName(target.key) && IsPlainValue(value)));
        FUZZ_CHECK(after == before);
        return 0;
    }

    FUZZ_CHECK(ReadChecked(target, bufferSize, value) == AsRead(value));
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (!(SameName(others[i].section, target.section) && SameName(others[i].key, target.key))) {
            FUZZ_CHECK(ReadChecked(others[i], bufferSize, value) == othersBefore[i]);
        }
    }

    // Only the one line changes: its value when the key was there, otherwise whole new lines
    // (the key's, perhaps a section header's, and a line ending) go in and nothing goes out.
    const Difference difference = Differ(before, after);
    if (oldValue != kAbsent) {
        FUZZ_CHECK(difference.removed.find('\n') == std::string_view::npos);
        FUZZ_CHECK(difference.added.find('\n') == std::string_view::npos);
    } else {
        FUZZ_CHECK(difference.removed.empty());
        const std::size_t newLines = CountLineFeeds(after) - CountLineFeeds(before);
        FUZZ_CHECK(newLines == 1 || newLines == 2);
        const std::string keyLine = Trimmed(target.key) + "=" + value;
        FUZZ_CHECK(after.find(keyLine) != std::string::npos);
        if (newLines == 2) {
            const std::string header = "[" + Trimmed(target.section) + "]";
            FUZZ_CHECK(after.find(header + "\n" + keyLine) != std::string::npos ||
                       after.find(header + "\r\n" + keyLine) != std::string::npos);
        }
    }

    // Writing the same value again finds it in place and changes nothing.
    FUZZ_CHECK(WritePrivateProfileString(target.section, target.key, value, gPath));
    FUZZ_CHECK(ReadWholeFile(gPath) == after);
    return 0;
}
