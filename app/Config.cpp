#include "app/Config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/ProgramFolder.h"
#include "platform/PrivateProfile.h"
#include "platform/TextEncoding.h"

namespace app {

namespace {

constexpr std::string_view kSection = "Normal";
constexpr std::string_view kLanguageKey = "Language_Select";
constexpr std::int32_t kDefaultLanguage = 1;

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// The base folder for user settings, by the XDG rules: $XDG_CONFIG_HOME when it is an
// absolute path (a relative one is to be ignored), else ~/.config.
std::string UserConfigHome() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); IsAbsolute(xdg)) {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) {
        return std::string(home) + "/.config";
    }
    if (const passwd* user = ::getpwuid(::geteuid()); user && IsAbsolute(user->pw_dir)) {
        return std::string(user->pw_dir) + "/.config";
    }
    return {};
}

// Makes `folder` and any missing folders above it, private to the user as the XDG rules
// ask for the folders they create.
bool MakeFolders(const std::string& folder) {
    constexpr mode_t kPrivateFolderMode = 0700;
    if (folder.empty()) {
        return false;
    }
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (::mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

bool Exists(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::lstat(path.c_str(), &status) == 0;
}

// Whether this copy of the program keeps its settings beside itself: whenever that file
// can be written. Only a copy whose file we may not write (an installed one) has a user's
// file; otherwise one run from a read-only place would change the language of every
// portable copy of that user.
bool KeptBesideProgram(const ConfigFiles& files) {
    return platform::PrivateProfileWritable(files.besideProgram);
}

// A key's value: from the user's copy when that is in use and sets it, else from the file
// beside the program (for an installed copy an administrator's, which may change at any
// time), else `fallback`.
std::string Setting(const ConfigFiles& files, bool useUserFile, std::string_view key,
                    std::string_view fallback) {
    if (useUserFile && Exists(files.user)) {
        // Two different stand-ins: only an absent key gives back each of them.
        const std::string first = platform::GetPrivateProfileString(kSection, key, "0", files.user);
        const std::string second =
            platform::GetPrivateProfileString(kSection, key, "1", files.user);
        if (first == second) {
            return first;
        }
    }
    return platform::GetPrivateProfileString(kSection, key, fallback, files.besideProgram);
}

}  // namespace

ConfigFiles ConfigFilePaths() {
    ConfigFiles files;
    if (const std::string folder = ProgramFolder(); !folder.empty()) {
        files.besideProgram = (folder == "/" ? "" : folder) + "/" + kConfigFileBaseName;
    }
    if (const std::string home = UserConfigHome(); !home.empty()) {
        files.user = home + "/lcdwall/" + kConfigFileBaseName;
    }
    return files;
}

std::int32_t ParseProfileInteger(std::string_view text, std::int32_t defaultValue) {
    // The "0x" of C is turned into the "$" of the conversion below only for a whole text
    // that starts with it, before blanks are skipped.
    std::string prepared(text);
    if (prepared.size() > 2 && prepared[0] == '0' && (prepared[1] == 'x' || prepared[1] == 'X')) {
        prepared.replace(0, 2, "$");
    }
    std::string_view rest(prepared);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return defaultValue;
    }
    if (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X') {
        rest.remove_prefix(1);
        if (rest.empty()) {
            return defaultValue;
        }
        std::uint64_t bits = 0;
        for (const char c : rest) {
            const int digit = HexDigitValue(c);
            if (digit < 0) {
                return defaultValue;
            }
            bits = bits * 16 + static_cast<std::uint64_t>(digit);
            if (bits > 0xFFFFFFFFu) {
                return defaultValue;
            }
        }
        // The digits are the bit pattern, so "$FFFFFFFF" is -1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    }
    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return defaultValue;
    }
    // Magnitudes up to 2^31 fit, the last one only with the minus sign.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    for (const char c : rest) {
        if (!IsDecimalDigit(c)) {
            return defaultValue;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            return defaultValue;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

StartupConfig ReadStartupConfig() {
    const ConfigFiles files = ConfigFilePaths();
    const bool useUserFile = !KeptBesideProgram(files);
    StartupConfig config;
    config.languageSelect =
        ParseProfileInteger(Setting(files, useUserFile, kLanguageKey, ""), kDefaultLanguage);
    // Files written where the program first ran hold GBK titles; ours hold UTF-8.
    config.title =
        platform::Utf8OrGb18030ToUtf8(Setting(files, useUserFile, "Title", "液晶拼接墙控制软件"));
    config.titleEnglish = platform::Utf8OrGb18030ToUtf8(
        Setting(files, useUserFile, "Title_English", "LCD Wall Control"));
    return config;
}

void WriteLanguage(std::uint8_t languageIndex) {
    const ConfigFiles files = ConfigFilePaths();
    const std::string value = std::to_string(languageIndex);
    // A failed write beside a program that keeps its settings there raises the error: a
    // choice stored in the user's file would not be read back by this copy.
    const bool written =
        KeptBesideProgram(files)
            ? platform::WritePrivateProfileString(kSection, kLanguageKey, value,
                                                  files.besideProgram)
            // Only the choice: the rest stays the administrator's to change.
            : (MakeFolders(FolderOf(files.user)) &&
               platform::WritePrivateProfileString(kSection, kLanguageKey, value, files.user));
    if (!written) {
        // Operators know the file by this name, whichever place was tried.
        throw std::runtime_error(std::string("Unable to write to ") + kConfigFileName);
    }
}

}  // namespace app
