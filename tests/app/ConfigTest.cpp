#include "app/Config.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/ProgramFolder.h"
#include "support/RunInChild.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using app::ParseProfileInteger;
using app::ReadStartupConfig;
using app::StartupConfig;
using app::WriteLanguage;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr std::string_view kDefaultTitle = "液晶拼接墙控制软件";
constexpr std::string_view kDefaultTitleEnglish = "LCD Wall Control";
constexpr std::string_view kTitleGbk =
    "\xD2\xBA\xBE\xA7\xC6\xB4\xBD\xD3\xC7\xBD\xBF\xD8\xD6\xC6\xC8\xED\xBC\xFE";

// Each test gets a program folder and a user's settings folder ($XDG_CONFIG_HOME) of its
// own; the current folder stays where it is and must not matter.
class ConfigInFolder : public testing::Test {
  protected:
    void SetUp() override {
        app::SetProgramFolderOverride(dir_.Path());
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            previousConfigHome_ = old;
        }
        ASSERT_EQ(::setenv("XDG_CONFIG_HOME", configHome_.Path().c_str(), 1), 0);
    }
    void TearDown() override {
        app::SetProgramFolderOverride(std::nullopt);
        if (previousConfigHome_) {
            ::setenv("XDG_CONFIG_HOME", previousConfigHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

    std::string ConfigPath() const { return dir_.File("ZQW_Cfg.ini"); }
    std::string UserCopyPath() const { return configHome_.File("lcdwall/ZQW_Cfg.ini"); }

    // Everything in the folder: file contents by name. Equal snapshots mean nothing was
    // changed, added or left behind.
    static std::map<std::string, std::string> Snapshot(const std::string& folder) {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().lexically_relative(folder).string();
            entries[name] = entry.is_regular_file() ? ReadFileBytes(entry.path().string())
                                                    : std::string("(not a file)");
        }
        return entries;
    }
    std::map<std::string, std::string> Snapshot() const { return Snapshot(dir_.Path()); }

    TempDir dir_;
    TempDir configHome_;

  private:
    std::optional<std::string> previousConfigHome_;
};

// ---------------------------------------------------------------------------------------
// The integer rule of "Language_Select"

struct IntegerCase {
    const char* name;
    std::string_view text;
    std::optional<std::int32_t> value;  // the default when empty
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigInteger : public testing::TestWithParam<IntegerCase> {};

// A default that no case produces, so that "the default" and "the number" stay apart.
constexpr std::int32_t kDefault = 77;

TEST_P(ConfigInteger, ParsesOrGivesTheDefault) {
    EXPECT_EQ(ParseProfileInteger(GetParam().text, kDefault), GetParam().value.value_or(kDefault));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigInteger,
    testing::Values(
        IntegerCase{"Zero", "0", 0}, IntegerCase{"Two", "2", 2}, IntegerCase{"MinusOne", "-1", -1},
        IntegerCase{"PlusSign", "+7", 7}, IntegerCase{"MinusZero", "-0", 0},
        IntegerCase{"LeadingBlank", " 0", 0}, IntegerCase{"LeadingBlanksAndTab", " \t -5", -5},
        IntegerCase{"Largest", "2147483647", INT32_MAX},
        IntegerCase{"Smallest", "-2147483648", INT32_MIN},
        IntegerCase{"JustTooLarge", "2147483648", std::nullopt},
        IntegerCase{"JustTooSmall", "-2147483649", std::nullopt},
        IntegerCase{"FarTooLarge", "99999999999", std::nullopt}, IntegerCase{"CHex", "0x1", 1},
        IntegerCase{"CHexUpper", "0X1f", 31}, IntegerCase{"DollarHex", "$1", 1},
        IntegerCase{"XHex", "x1", 1}, IntegerCase{"UpperXHex", "X10", 16},
        IntegerCase{"BlankThenDollar", "  $a", 10},
        // Hexadecimal is the bit pattern of the result.
        IntegerCase{"AllBitsSet", "$FFFFFFFF", -1},
        IntegerCase{"SignBitOnly", "$80000000", INT32_MIN},
        IntegerCase{"LeadingZerosStillFit", "$0000000002", 2},
        IntegerCase{"MoreThan32Bits", "$100000000", std::nullopt},
        IntegerCase{"Empty", "", std::nullopt}, IntegerCase{"BlanksOnly", "   ", std::nullopt},
        IntegerCase{"Letters", "abc", std::nullopt},
        IntegerCase{"TrailingLetter", "1a", std::nullopt},
        IntegerCase{"TrailingBlank", "1 ", std::nullopt},
        IntegerCase{"BareCPrefix", "0x", std::nullopt},
        IntegerCase{"BareDollar", "$", std::nullopt}, IntegerCase{"BareSign", "-", std::nullopt},
        IntegerCase{"SignBeforeHex", "-$1", std::nullopt},
        IntegerCase{"BlankAfterSign", "- 1", std::nullopt},
        IntegerCase{"BadHexDigit", "$1g", std::nullopt},
        // "0x" counts only at the very start; after blanks it is a 0 followed by garbage.
        IntegerCase{"CPrefixAfterBlank", " 0x1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Start-up read

struct ReadCase {
    const char* name;
    std::optional<std::string> file;  // no file at all when empty
    std::int32_t languageSelect;
    std::string title;
    std::string titleEnglish;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigRead : public ConfigInFolder, public testing::WithParamInterface<ReadCase> {};

TEST_P(ConfigRead, GivesTheValuesOrTheirDefaults) {
    const ReadCase& c = GetParam();
    if (c.file) {
        WriteFileBytes(ConfigPath(), *c.file);
    }
    const StartupConfig config = ReadStartupConfig();
    EXPECT_EQ(config.languageSelect, c.languageSelect);
    EXPECT_EQ(config.title, c.title);
    EXPECT_EQ(config.titleEnglish, c.titleEnglish);
}

std::string Repeated(std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += piece;
    }
    return text.substr(0, bytes);
}

const std::string kLongAscii = Repeated("LCD Wall ", 3000);
const std::string kLongChinese = Repeated(kDefaultTitle, 3000);

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigRead,
    testing::Values(
        ReadCase{"NoFile", std::nullopt, 1, std::string(kDefaultTitle),
                 std::string(kDefaultTitleEnglish)},
        ReadCase{"Lf", "[Normal]\nLanguage_Select=0\nTitle=拼接\nTitle_English=Wall\n", 0, "拼接",
                 "Wall"},
        ReadCase{"Crlf", "[Normal]\r\nLanguage_Select=0\r\nTitle=拼接\r\nTitle_English=Wall\r\n", 0,
                 "拼接", "Wall"},
        ReadCase{"NamesInOtherCase", "[nORMAL]\nlanguage_select=0\nTITLE=t\ntitle_english=e\n", 0,
                 "t", "e"},
        ReadCase{"AmongCommentsAndOtherSections",
                 "; installed by hand\r\n[Other]\r\nTitle=o\r\n\r\n[Normal]\r\n; titles\r\n"
                 "Title_English = Wall \r\n[Tail]\r\nLanguage_Select=0\r\n",
                 1, std::string(kDefaultTitle), "Wall"},
        ReadCase{"KeysOutsideNormalIgnored",
                 "[Other]\nLanguage_Select=0\nTitle=o\nTitle_English=o\n", 1,
                 std::string(kDefaultTitle), std::string(kDefaultTitleEnglish)},
        // Present but empty is not absent: the titles stay empty.
        ReadCase{"EmptyValues", "[Normal]\nLanguage_Select=\nTitle=\nTitle_English=\n", 1, "", ""},
        ReadCase{"HexLanguage", "[Normal]\nLanguage_Select=0x0\n", 0, std::string(kDefaultTitle),
                 std::string(kDefaultTitleEnglish)},
        ReadCase{"DollarHexLanguage", "[Normal]\nLanguage_Select=$1\n", 1,
                 std::string(kDefaultTitle), std::string(kDefaultTitleEnglish)},
        ReadCase{"GarbageLanguage", "[Normal]\nLanguage_Select=abc\n", 1,
                 std::string(kDefaultTitle), std::string(kDefaultTitleEnglish)},
        ReadCase{"LanguageTwo", "[Normal]\nLanguage_Select=2\n", 2, std::string(kDefaultTitle),
                 std::string(kDefaultTitleEnglish)},
        ReadCase{"LanguageMinusOne", "[Normal]\nLanguage_Select=-1\n", -1,
                 std::string(kDefaultTitle), std::string(kDefaultTitleEnglish)},
        // Quoted values, as hand-written settings files may hold them.
        ReadCase{"Quoted",
                 "[Normal]\nLanguage_Select='0'\nTitle=\"大厅 A\"\nTitle_English=\"Hall A\"\n", 0,
                 "大厅 A", "Hall A"},
        ReadCase{"QuotedEmptyTitle", "[Normal]\nTitle=''\n", 1, "",
                 std::string(kDefaultTitleEnglish)},
        ReadCase{"GbkTitle", "[Normal]\nTitle=" + std::string(kTitleGbk) + "\n", 1,
                 std::string(kDefaultTitle), std::string(kDefaultTitleEnglish)},
        ReadCase{"LongTitleCut", "[Normal]\nTitle_English=" + kLongAscii + "\n", 1,
                 std::string(kDefaultTitle), kLongAscii.substr(0, 2047)},
        // 2047 bytes end one byte into a character, which is then dropped.
        ReadCase{"LongChineseTitleCutToWholeCharacters", "[Normal]\nTitle=" + kLongChinese + "\n",
                 1, kLongChinese.substr(0, 2046), std::string(kDefaultTitleEnglish)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigInFolder, ReadOfAFolderInPlaceOfTheFileGivesTheDefaults) {
    fs::create_directory(ConfigPath());
    const StartupConfig config = ReadStartupConfig();
    EXPECT_EQ(config.languageSelect, 1);
    EXPECT_EQ(config.title, kDefaultTitle);
    EXPECT_EQ(config.titleEnglish, kDefaultTitleEnglish);
}

// ---------------------------------------------------------------------------------------
// Language write

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // no file at all when empty
    std::uint8_t language;
    std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigWrite : public ConfigInFolder, public testing::WithParamInterface<WriteCase> {};

TEST_P(ConfigWrite, StoresTheChoiceAndKeepsTheRest) {
    const WriteCase& c = GetParam();
    if (c.before) {
        WriteFileBytes(ConfigPath(), *c.before);
    }
    WriteLanguage(c.language);
    EXPECT_EQ(ReadFileBytes(ConfigPath()), c.after);
    EXPECT_EQ(ReadStartupConfig().languageSelect, c.language);
    EXPECT_EQ(Snapshot().size(), 1u) << "a temporary file was left behind";
    EXPECT_TRUE(Snapshot(configHome_.Path()).empty()) << "a user's copy beside a writable file";
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigWrite,
    testing::Values(
        WriteCase{"NoFile", std::nullopt, 0, "[Normal]\nLanguage_Select=0\n"},
        WriteCase{"CrlfWithCommentsOtherSectionsAndGbk",
                  "; wall\r\n[Other]\r\nLanguage_Select=0\r\n\r\n[Normal]\r\nTitle=" +
                      std::string(kTitleGbk) + "\r\nLanguage_Select=0\r\n[Tail]\r\nk=v\r\n",
                  1,
                  "; wall\r\n[Other]\r\nLanguage_Select=0\r\n\r\n[Normal]\r\nTitle=" +
                      std::string(kTitleGbk) + "\r\nLanguage_Select=1\r\n[Tail]\r\nk=v\r\n"},
        WriteCase{"KeyInOtherCase", "[normal]\nLANGUAGE_select = 1\n", 0,
                  "[normal]\nLANGUAGE_select =0\n"},
        WriteCase{"NoNormalSection", "[Other]\r\nk=v\r\n", 0,
                  "[Other]\r\nk=v\r\n[Normal]\r\nLanguage_Select=0\r\n"},
        WriteCase{"KeyMissingInNormal", "[Normal]\nTitle=t\n\n[Other]\nLanguage_Select=1\n", 0,
                  "[Normal]\nTitle=t\nLanguage_Select=0\n\n[Other]\nLanguage_Select=1\n"},
        WriteCase{"NoFinalNewline", "[Normal]\nTitle=t", 1,
                  "[Normal]\nTitle=t\nLanguage_Select=1"}),
    [](const auto& info) { return std::string(info.param.name); });

class ConfigPressedTwice : public ConfigInFolder, public testing::WithParamInterface<int> {};

TEST_P(ConfigPressedTwice, LeavesTheFileAsItWas) {
    const auto start = static_cast<std::uint8_t>(GetParam());
    const auto other = static_cast<std::uint8_t>(start == 1 ? 0 : 1);
    const std::string original = "; wall\r\n[Normal]\r\nLanguage_Select=" + std::to_string(start) +
                                 "\r\nTitle=" + std::string(kTitleGbk) + "\r\n";
    WriteFileBytes(ConfigPath(), original);

    WriteLanguage(other);
    EXPECT_EQ(ReadStartupConfig().languageSelect, other);
    WriteLanguage(start);
    EXPECT_EQ(ReadFileBytes(ConfigPath()), original);
}

INSTANTIATE_TEST_SUITE_P(FromBothLanguages, ConfigPressedTwice, testing::Values(0, 1));

// Runs one language write in a child process with the rights of an ordinary user, even
// where the tests run as root: root's child becomes the unprivileged user 65534, anyone
// else already is bound by mode bits. Gives 0 when the write raised the expected error,
// 1 when it went through, 2 for any other error, -1 when the child could not be set up.
int WriteLanguageAsUnprivileged(const std::string& folder, std::uint8_t language = 0) {
    return testing_support::RunInChild(folder, testing_support::Rights::kUnprivileged, [language] {
        try {
            WriteLanguage(language);
        } catch (const std::runtime_error& error) {
            return std::string_view(error.what()) == "Unable to write to ./ZQW_Cfg.ini" ? 0 : 2;
        } catch (...) {
            return 2;
        }
        return 1;
    });
}

// What start-up reads as "Language_Select", read with the same rights as the write above:
// which file is read depends on which the reader may write.
int ReadLanguageAsUnprivileged(const std::string& folder) {
    return testing_support::RunInChild(folder, testing_support::Rights::kUnprivileged,
                                       [] { return ReadStartupConfig().languageSelect; });
}

// Where a write lands, by what the user may write. The program folder is never open to
// the writer; what differs is the file in it and the user's own settings folder.
struct PlaceCase {
    const char* name;
    std::optional<std::string> installed;  // the file beside the program, if any
    mode_t installedMode;
    bool userFolderWritable;
    std::optional<std::string> userCopy;  // a user's copy already there, if any
    // Afterwards: the error raised, or the two files.
    bool error;
    std::optional<std::string> installedAfter;
    std::optional<std::string> userCopyAfter;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigPlace : public ConfigInFolder, public testing::WithParamInterface<PlaceCase> {};

TEST_P(ConfigPlace, WritesWhereItCanAndReadsItBack) {
    const PlaceCase& c = GetParam();
    if (c.installed) {
        WriteFileBytes(ConfigPath(), *c.installed);
        ASSERT_EQ(::chmod(ConfigPath().c_str(), c.installedMode), 0);
    }
    if (c.userCopy) {
        fs::create_directory(configHome_.File("lcdwall"));
        WriteFileBytes(UserCopyPath(), *c.userCopy);
        ASSERT_EQ(::chmod(configHome_.File("lcdwall").c_str(), 0777), 0);
        ASSERT_EQ(::chmod(UserCopyPath().c_str(), 0666), 0);
    }
    ASSERT_EQ(::chmod(configHome_.Path().c_str(), c.userFolderWritable ? 0777 : 0555), 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
    const auto installedBefore = Snapshot();

    EXPECT_EQ(WriteLanguageAsUnprivileged(dir_.Path()), c.error ? 0 : 1);
    // Start-up reads back whatever was stored.
    EXPECT_EQ(ReadLanguageAsUnprivileged(dir_.Path()), c.error ? 1 : 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(configHome_.Path().c_str(), 0755), 0);

    if (c.installedAfter) {
        EXPECT_EQ(ReadFileBytes(ConfigPath()), *c.installedAfter);
    } else {
        EXPECT_FALSE(fs::exists(ConfigPath()));
    }
    if (c.userCopyAfter) {
        EXPECT_EQ(ReadFileBytes(UserCopyPath()), *c.userCopyAfter);
    } else {
        EXPECT_FALSE(fs::exists(UserCopyPath()));
    }
    EXPECT_EQ(Snapshot().size(), installedBefore.size()) << "a file left beside the program";
}

const std::string kInstalled =
    "; by the installer\r\n[Normal]\r\nTitle=" + std::string(kTitleGbk) +
    "\r\nTitle_English=\"Hall A\"\r\nLanguage_Select=1\r\n[Other]\r\nk=v\r\n";
const std::string kInstalledChinese =
    "; by the installer\r\n[Normal]\r\nTitle=" + std::string(kTitleGbk) +
    "\r\nTitle_English=\"Hall A\"\r\nLanguage_Select=0\r\n[Other]\r\nk=v\r\n";

INSTANTIATE_TEST_SUITE_P(
    Rights, ConfigPlace,
    testing::Values(
        // An administrator made the file, not the folder, writable: it is changed in place.
        PlaceCase{"WritableFileInLockedFolder", kInstalled, 0666, true, std::nullopt, false,
                  kInstalledChinese, std::nullopt},
        // An installed program: the user's own file holds the user's choice alone.
        PlaceCase{"ReadOnlyFileGivesAUserCopy", kInstalled, 0444, true, std::nullopt, false,
                  kInstalled, "[Normal]\nLanguage_Select=0\n"},
        PlaceCase{"NoFileGivesANewUserCopy", std::nullopt, 0, true, std::nullopt, false,
                  std::nullopt, "[Normal]\nLanguage_Select=0\n"},
        // A file beside the program that can be written is the one written and read, even
        // when a user's copy exists (made by a copy of the program that could not write its
        // own); that copy is left alone.
        PlaceCase{"AWritableFileWinsOverAUserCopy", kInstalled, 0666, true,
                  "[Normal]\nLanguage_Select=1\n", false, kInstalledChinese,
                  "[Normal]\nLanguage_Select=1\n"},
        // Not writable: a user's copy already there is the one written.
        PlaceCase{"AUserCopyBesideAReadOnlyFile", kInstalled, 0444, true,
                  "[Normal]\nLanguage_Select=1\nTitle=Mine\n", false, kInstalled,
                  "[Normal]\nLanguage_Select=0\nTitle=Mine\n"},
        PlaceCase{"NowhereToWrite", kInstalled, 0444, false, std::nullopt, true, kInstalled,
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigInFolder, TheInstallersLaterChangesReachAUserWithAFileOfTheirOwn) {
    WriteFileBytes(ConfigPath(), kInstalled);
    ASSERT_EQ(::chmod(ConfigPath().c_str(), 0444), 0);
    ASSERT_EQ(::chmod(configHome_.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
    ASSERT_EQ(WriteLanguageAsUnprivileged(dir_.Path()), 1);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    // The folder made for it is the user's alone.
    struct stat folder {};
    ASSERT_EQ(::stat(configHome_.File("lcdwall").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 077, 0u);

    // The administrator changes the titles later; the user's language stays the user's.
    const struct {
        const char* what;
        std::string userFile;  // as the user has it then
        const char* title;
        const char* titleEnglish;
        std::int32_t language;
    } cases[] = {
        {"the user chose only the language", ReadFileBytes(UserCopyPath()), "Other",
         "LCD Wall Control", 0},
        {"the user set a title too", "[Normal]\nLanguage_Select=0\nTitle_English=Mine\n", "Other",
         "Mine", 0},
        {"the user's file sets an empty title", "[normal]\nTITLE=\n", "", "LCD Wall Control", 1},
    };
    ASSERT_EQ(::chmod(ConfigPath().c_str(), 0644), 0);
    WriteFileBytes(ConfigPath(), "[Normal]\nTitle=Other\nLanguage_Select=1\n");
    ASSERT_EQ(::chmod(ConfigPath().c_str(), 0444), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(UserCopyPath(), c.userFile);
        // Read by the user, who may not write the administrator's file.
        const int seen =
            testing_support::RunInChild(dir_.Path(), testing_support::Rights::kUnprivileged, [&c] {
                const StartupConfig config = ReadStartupConfig();
                return config.languageSelect == c.language && config.title == c.title &&
                               config.titleEnglish == c.titleEnglish
                           ? 1
                           : 0;
            });
        EXPECT_EQ(seen, 1) << "the user did not read language " << c.language << " and titles '"
                           << c.title << "', '" << c.titleEnglish << "'";
    }
}

struct ConfigHomeCase {
    const char* name;
    std::optional<std::string> xdgConfigHome;  // relative to the test's folder when not absolute
    std::optional<std::string> home;
    std::string expected;  // relative to the test's folder; empty: no user's copy
};

void PrintTo(const ConfigHomeCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigUserCopyPlace : public ConfigInFolder,
                            public testing::WithParamInterface<ConfigHomeCase> {};

TEST_P(ConfigUserCopyPlace, FollowsTheXdgRules) {
    const ConfigHomeCase& c = GetParam();
    const auto absolute = [this](const std::string& path) {
        return path.empty() || path[0] != '/' ? path : configHome_.Path() + path;
    };
    const char* oldHome = std::getenv("HOME");
    const std::optional<std::string> savedHome =
        oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
    const auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    set("XDG_CONFIG_HOME",
        c.xdgConfigHome ? std::optional(absolute(*c.xdgConfigHome)) : std::nullopt);
    set("HOME", c.home ? std::optional(absolute(*c.home)) : std::nullopt);
    const app::ConfigFiles files = app::ConfigFilePaths();
    set("HOME", savedHome);
    EXPECT_EQ(files.besideProgram, ConfigPath());
    EXPECT_EQ(files.user, absolute(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ConfigUserCopyPlace,
    testing::Values(
        ConfigHomeCase{"XdgConfigHome", "/xdg", "/home", "/xdg/lcdwall/ZQW_Cfg.ini"},
        ConfigHomeCase{"HomeWithoutXdg", std::nullopt, "/home",
                       "/home/.config/lcdwall/ZQW_Cfg.ini"},
        ConfigHomeCase{"EmptyXdg", "", "/home", "/home/.config/lcdwall/ZQW_Cfg.ini"},
        // A relative XDG_CONFIG_HOME is to be ignored: it would depend on the current folder.
        ConfigHomeCase{"RelativeXdg", "xdg", "/home", "/home/.config/lcdwall/ZQW_Cfg.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigInFolder, TheCurrentFolderDoesNotMatter) {
    WriteFileBytes(ConfigPath(), "[Normal]\nLanguage_Select=0\n");
    TempDir elsewhere;
    WriteFileBytes(elsewhere.File("ZQW_Cfg.ini"), "[Normal]\nLanguage_Select=1\n");
    char buffer[PATH_MAX];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    ASSERT_EQ(::chdir(elsewhere.Path().c_str()), 0);
    EXPECT_EQ(ReadStartupConfig().languageSelect, 0);
    WriteLanguage(1);
    EXPECT_EQ(ReadFileBytes(ConfigPath()), "[Normal]\nLanguage_Select=1\n");
    EXPECT_EQ(ReadFileBytes(elsewhere.File("ZQW_Cfg.ini")), "[Normal]\nLanguage_Select=1\n");
    ASSERT_EQ(::chdir(buffer), 0);
}

TEST_F(ConfigInFolder, AProgramFolderWithANonUtf8Name) {
    // "中文" in GBK, as an archive unpacked on this system names the folder.
    const std::string folder = dir_.File("\xD6\xD0\xCE\xC4");
    fs::create_directory(folder);
    app::SetProgramFolderOverride(folder);
    WriteFileBytes(folder + "/ZQW_Cfg.ini", "[Normal]\nLanguage_Select=0\n");
    EXPECT_EQ(app::ConfigFilePaths().besideProgram, folder + "/ZQW_Cfg.ini");
    EXPECT_EQ(ReadStartupConfig().languageSelect, 0);
    WriteLanguage(1);
    EXPECT_EQ(ReadFileBytes(folder + "/ZQW_Cfg.ini"), "[Normal]\nLanguage_Select=1\n");
}

TEST_F(ConfigInFolder, AFolderWherePrivateFoldersCannotBeMadeRaisesTheError) {
    // A plain file where the user's settings folder should be: no one can write there.
    WriteFileBytes(configHome_.File("lcdwall"), "not a folder");
    fs::create_directory(ConfigPath());
    EXPECT_THROW(WriteLanguage(0), std::runtime_error);
    EXPECT_EQ(ReadFileBytes(configHome_.File("lcdwall")), "not a folder");
}

}  // namespace
