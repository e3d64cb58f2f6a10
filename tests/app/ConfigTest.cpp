#include "app/Config.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The configuration file is found through the current folder, as at run time: each test
// works in a fresh folder and gives the old current folder back at its end.
class ConfigInFolder : public testing::Test {
  protected:
    void SetUp() override {
        char buffer[PATH_MAX];
        ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
        previous_ = buffer;
        ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

    std::string ConfigPath() const { return dir_.File("ZQW_Cfg.ini"); }

    // Everything in the folder: file contents by name. Equal snapshots mean nothing was
    // changed, added or left behind.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
            const std::string name = entry.path().lexically_relative(dir_.Path()).string();
            entries[name] = entry.is_regular_file() ? ReadFileBytes(entry.path().string())
                                                    : std::string("(not a file)");
        }
        return entries;
    }

    TempDir dir_;

  private:
    std::string previous_;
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

// Runs one language write in a child process that cannot write to `folder`, even where
// the tests run as root: root's child becomes the unprivileged user 65534, anyone else
// already is bound by the folder's mode bits. The folder is entered before the switch so
// that the folders above it need not be open to that user. Gives 0 when the write raised
// the expected error, 1 when it went through, 2 for any other error, -1 when the child
// could not be set up.
int WriteLanguageAsUnprivileged(const std::string& folder) {
    return testing_support::RunInChild(folder, testing_support::Rights::kUnprivileged, [] {
        try {
            WriteLanguage(0);
        } catch (const std::runtime_error& error) {
            return std::string_view(error.what()) == "Unable to write to ./ZQW_Cfg.ini" ? 0 : 2;
        } catch (...) {
            return 2;
        }
        return 1;
    });
}

TEST_F(ConfigInFolder, FolderThatCannotBeWrittenRaisesTheErrorAndKeepsTheFile) {
    const std::string original =
        "[Normal]\r\nLanguage_Select=1\r\nTitle=" + std::string(kTitleGbk) + "\r\n";
    WriteFileBytes(ConfigPath(), original);
    // The file itself may be written; only its folder stands in the way.
    ASSERT_EQ(::chmod(ConfigPath().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
    const auto before = Snapshot();

    EXPECT_EQ(WriteLanguageAsUnprivileged(dir_.Path()), 0);
    EXPECT_EQ(Snapshot(), before);

    // The next press, once the folder can be written, goes through.
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
    EXPECT_EQ(WriteLanguageAsUnprivileged(dir_.Path()), 1);
    EXPECT_EQ(ReadStartupConfig().languageSelect, 0);
}

}  // namespace
