/*
 * Tests an INI-style reader and writer of settings files. GetPrivateProfileString finds a section
 * and key, ignoring case and surrounding blanks, and returns the value or the default, cut to fit
 * the buffer. WritePrivateProfileString changes only the value's bytes, or adds the key at the end
 * of its section, or appends the section. A write either replaces the file with a temporary file,
 * or rewrites it in place when the folder cannot be changed but the file can. On failure the old
 * file stays and no temporary file is left, which the tests check by comparing Snapshot before and
 * after. Several tests run the writer in a child with other rights through RunInChild, and those
 * that need root, ACLs or tracing skip when these are not available.
 */
#include "platform/PrivateProfile.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/RunInChild.h"
#include "support/TempDir.h"

namespace {

using testing_support::Rights;
using testing_support::RunInChild;

namespace fs = std::filesystem;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The settings file name used by every test. Each test works in its own TempDir, so the same name
// never clashes between tests.
constexpr const char* kName = "ZQW_Cfg.ini";

// Everything in a folder, by relative path: file contents, link targets, kinds. Two equal
// snapshots mean nothing was changed, added or left behind.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // A std::map keeps the entries sorted by path, so two snapshots compare equal whatever order
    // the directory is iterated in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        // symlink_status looks at the entry itself, so a link is recorded by its target text
        // instead of being followed. A dangling link or a link loop is recorded like any other
        // link.
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_regular_file(status)) {
            // The whole contents are recorded, so a single changed byte makes two snapshots
            // differ, not only a changed size.
            entries[name] = "file " + ReadFileBytes(entry.path().string());
        } else if (fs::is_directory(status)) {
            entries[name] = "folder";
        } else {
            // A FIFO falls here. Snapshot never opens it, so a FIFO left by a case cannot make the
            // comparison wait.
            entries[name] = "other kind";
        }
    }
    return entries;
}

// Returns 1 or 0 rather than a bool so it can serve as a RunInChild child's exit status. The tests
// use 100 for a failed setup step, which cannot be mistaken for either.
int WriteLanguageZero() {
    return WritePrivateProfileString("Normal", "Language_Select", "0", kName) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Reading

struct ReadCase {
    const char* name;
    // An empty string, unlike nullopt, creates a file of zero bytes.
    std::optional<std::string> file;  // no file at all when empty
    std::string expected;
    const char* section = "Normal";
    const char* key = "Title";
    // The size includes room for one byte beyond the value, as the cases show: 2048 hands out at
    // most 2047 value bytes, 3 gives "Wa" from "Wall", and 0 gives "".
    std::size_t bufferSize = 2048;
    // A marker rather than an empty default, so an empty value that was found can be told apart
    // from a key that is missing.
    const char* defaultValue = "<default>";
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileRead : public testing::TestWithParam<ReadCase> {};

// Each case gets a fresh folder. With no file, the path still names kName in that folder, so the
// reader is given a path that does not exist.
TEST_P(PrivateProfileRead, FindsTheValueOrGivesTheDefault) {
    const ReadCase& c = GetParam();
    TempDir dir;
    if (c.file) {
        WriteFileBytes(dir.File(kName), *c.file);
    }
    EXPECT_EQ(
        GetPrivateProfileString(c.section, c.key, c.defaultValue, dir.File(kName), c.bufferSize),
        c.expected);
}

// 3000 bytes cycling through a to z, longer than the default 2048-byte buffer, so LongValueCut
// expects the first 2047 of them.
const std::string kLongValue = [] {
    std::string value;
    for (int i = 0; i < 3000; ++i) {
        value += static_cast<char>('a' + i % 26);
    }
    return value;
}();

// Taken together the cases fix the reader's rules. Lines may end in LF or CRLF, and names are
// matched ignoring case and trimmed of blanks and tabs. Only the first section of the name and the
// first key of the name count. Lines starting with ; or # are skipped, and so is a leading UTF-8
// byte order mark. A value ends at a NUL, and bytes that are not UTF-8 pass through unchanged. One
// matching quote pair is removed before the buffer cut. The last lambda names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Files, PrivateProfileRead,
    testing::Values(
        ReadCase{.name = "MissingFile", .file = std::nullopt, .expected = "<default>"},
        ReadCase{.name = "EmptyFile", .file = "", .expected = "<default>"},
        ReadCase{
            .name = "Lf", .file = "[Normal]\nTitle=Wall\nTitle_English=W\n", .expected = "Wall"},
        ReadCase{.name = "Crlf",
                 .file = "[Normal]\r\nTitle=Wall\r\nTitle_English=W\r\n",
                 .expected = "Wall"},
        ReadCase{.name = "NoFinalNewline", .file = "[Normal]\nTitle=Wall", .expected = "Wall"},
        ReadCase{
            .name = "SectionInOtherCase", .file = "[nORMAL]\nTitle=Wall\n", .expected = "Wall"},
        ReadCase{.name = "KeyInOtherCase", .file = "[Normal]\ntITLE=Wall\n", .expected = "Wall"},
        ReadCase{.name = "BlanksAroundNamesAndValue",
                 .file = "  [ Normal ]  \n \t Title \t=  LCD Wall \t\r\n",
                 .expected = "LCD Wall"},
        ReadCase{.name = "EmptyValue", .file = "[Normal]\nTitle=\nX=1\n", .expected = ""},
        ReadCase{.name = "BlankValue", .file = "[Normal]\r\nTitle=  \t\r\n", .expected = ""},
        ReadCase{
            .name = "KeyAbsent", .file = "[Normal]\nTitle_English=W\n", .expected = "<default>"},
        ReadCase{.name = "SectionAbsent", .file = "[Other]\nTitle=o\n", .expected = "<default>"},
        ReadCase{.name = "KeyOnlyInAnotherSection",
                 .file = "[Other]\nTitle=o\n[Normal]\nTitle_English=W\n[Last]\nTitle=l\n",
                 .expected = "<default>"},
        ReadCase{.name = "KeyBeforeAnySection",
                 .file = "Title=loose\n[Normal]\n",
                 .expected = "<default>"},
        ReadCase{.name = "FirstSectionOfTheNameOnly",
                 .file = "[Normal]\nA=1\n[Other]\n[normal]\nTitle=second\n",
                 .expected = "<default>"},
        ReadCase{.name = "FirstKeyOfTheName",
                 .file = "[Normal]\nTitle=first\nTITLE=second\n",
                 .expected = "first"},
        ReadCase{.name = "ValueKeepsEqualsAndSemicolons",
                 .file = "[Normal]\nTitle=a=b ; c\n",
                 .expected = "a=b ; c"},
        ReadCase{.name = "CommentedLinesAreNoKeys",
                 .file = "[Normal]\n;Title=old\n# Title=older\nTitle=new\n",
                 .expected = "new"},
        ReadCase{.name = "CommentedHeaderIsNoSection",
                 .file = "[Other]\n; [Normal]\nTitle=o\n",
                 .expected = "<default>"},
        ReadCase{.name = "LineWithoutEqualsIsNoKey",
                 .file = "[Normal]\nTitle\n",
                 .expected = "<default>"},
        ReadCase{.name = "HeaderWithTextAfterIt",
                 .file = "[Normal] ; main\nTitle=Wall\n",
                 .expected = "Wall"},
        ReadCase{.name = "Utf8ByteOrderMark",
                 .file = "\xEF\xBB\xBF[Normal]\nTitle=Wall\n",
                 .expected = "Wall"},
        ReadCase{.name = "ValueCutAtNul",
                 .file = std::string("[Normal]\nTitle=ab\0cd\n", 21),
                 .expected = "ab"},
        ReadCase{.name = "NonUtf8BytesAsTheyAre",
                 .file = "[Normal]\nTitle=\xD2\xBA\xBE\xA7\n",
                 .expected = "\xD2\xBA\xBE\xA7"},
        ReadCase{.name = "BinaryGarbage",
                 .file = std::string("\x00\xFF[\x01]=\n\x80Title\x00=x\n\xFE[", 18),
                 .expected = "<default>"},
        ReadCase{.name = "LongValueCut",
                 .file = "[Normal]\nTitle=" + kLongValue + "\n",
                 .expected = kLongValue.substr(0, 2047)},
        ReadCase{.name = "SmallBuffer",
                 .file = "[Normal]\nTitle=Wall\n",
                 .expected = "Wa",
                 .bufferSize = 3},
        // Quotes: one matching pair around the whole value goes, as files written on the
        // original platform expect; anything else stays as written.
        ReadCase{
            .name = "DoubleQuoted", .file = "[Normal]\nTitle=\"Hall A\"\n", .expected = "Hall A"},
        ReadCase{.name = "SingleQuoted", .file = "[Normal]\nTitle='0'\n", .expected = "0"},
        ReadCase{.name = "QuotedAfterBlanks",
                 .file = "[Normal]\r\nTitle = \t\" Hall A \" \r\n",
                 .expected = " Hall A "},
        ReadCase{.name = "EmptyQuotes", .file = "[Normal]\nTitle=\"\"\n", .expected = ""},
        ReadCase{.name = "OnlyOnePairGoes",
                 .file = "[Normal]\nTitle=\"\"Hall\"\"\n",
                 .expected = "\"Hall\""},
        ReadCase{
            .name = "QuotesInside", .file = "[Normal]\nTitle=\"a\" \"b\"\n", .expected = "a\" \"b"},
        ReadCase{
            .name = "MismatchedQuotes", .file = "[Normal]\nTitle=\"Hall'\n", .expected = "\"Hall'"},
        ReadCase{
            .name = "OpeningQuoteOnly", .file = "[Normal]\nTitle=\"Hall\n", .expected = "\"Hall"},
        ReadCase{.name = "LoneQuote", .file = "[Normal]\nTitle=\"\n", .expected = "\""},
        ReadCase{.name = "QuotesInsideText",
                 .file = "[Normal]\nTitle=Hall \"A\"\n",
                 .expected = "Hall \"A\""},
        // The cut counts the bytes handed out, after the quotes are gone.
        ReadCase{.name = "QuotedValueCut",
                 .file = "[Normal]\nTitle=\"Wall\"\n",
                 .expected = "Wal",
                 .bufferSize = 4},
        ReadCase{.name = "DefaultCutToo", .file = std::nullopt, .expected = "<de", .bufferSize = 4},
        ReadCase{.name = "NoRoomAtAll",
                 .file = "[Normal]\nTitle=Wall\n",
                 .expected = "",
                 .bufferSize = 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A way of putting something other than a plain file at the settings path, named for the test
// listing.
struct NotAPlainFileCase {
    const char* name;
    // Puts something other than a plain file at `path`.
    std::function<void(const TempDir&, const std::string& path)> make;
};

void PrintTo(const NotAPlainFileCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileNotAPlainFile : public testing::TestWithParam<NotAPlainFileCase> {};

// None of these may block, fill the memory or be changed; reading gives the default and
// writing fails.
TEST_P(PrivateProfileNotAPlainFile, ReadGivesDefaultAndWriteFails) {
    TempDir dir;
    const std::string path = dir.File(kName);
    GetParam().make(dir, path);
    // The snapshot is taken after setup and compared after both calls. So neither the read nor the
    // refused write may change, add or leave anything in the folder.
    const auto before = Snapshot(dir.Path());

    // A plain read-only open of a FIFO waits for a writer, so this call returning in the Fifo
    // cases shows the reader does not wait on one.
    EXPECT_EQ(GetPrivateProfileString("Normal", "Title", "<default>", path), "<default>");
    EXPECT_FALSE(WritePrivateProfileString("Normal", "Language_Select", "0", path));
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    InPlaceOfTheFile, PrivateProfileNotAPlainFile,
    testing::Values(NotAPlainFileCase{"Fifo",
                                      [](const TempDir&, const std::string& path) {
                                          ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
                                      }},
                    NotAPlainFileCase{"Folder",
                                      [](const TempDir&, const std::string& path) {
                                          // The folder holds a file with a valid section, so the
                                          // reader cannot succeed by taking the folder path as the
                                          // settings file.
                                          fs::create_directory(path);
                                          WriteFileBytes(path + "/inside", "[Normal]\nTitle=x\n");
                                      }},
                    NotAPlainFileCase{"LinkToFifo",
                                      [](const TempDir& dir, const std::string& path) {
                                          ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);
                                          // The link target is relative, so it resolves against
                                          // the link's own folder and names the FIFO beside it.
                                          fs::create_symlink("pipe", path);
                                      }},
                    NotAPlainFileCase{"LinkLoop",
                                      [](const TempDir& dir, const std::string& path) {
                                          // kName points to other and other points back to kName,
                                          // so resolving either one never ends in a file.
                                          fs::create_symlink(kName, dir.File("other"));
                                          fs::create_symlink("other", path);
                                      }},
                    NotAPlainFileCase{"OversizedFile",
                                      [](const TempDir&, const std::string& path) {
                                          WriteFileBytes(path, "[Normal]\nTitle=x\n");
                                          // 17 × 1024 × 1024 = 17825792 bytes, with a valid key at
                                          // the start and zeros after it. The default is still
                                          // expected, so size alone makes the reader refuse the
                                          // file, and the unchanged snapshot shows the writer does
                                          // not rewrite it.
                                          fs::resize_file(path, 17 * 1024 * 1024);
                                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// Both the path that uses a plain file as a folder and the path into a missing folder must fail.
// The unchanged snapshot also shows that the writer does not create the missing folder.
TEST(PrivateProfileNotAPlainFile, PathThroughAPlainFileOrMissingFolderFails) {
    TempDir dir;
    WriteFileBytes(dir.File("plain"), "[Normal]\nTitle=x\n");
    const auto before = Snapshot(dir.Path());
    const std::string path = dir.File("plain") + "/" + kName;
    EXPECT_EQ(GetPrivateProfileString("Normal", "Title", "<default>", path), "<default>");
    EXPECT_FALSE(WritePrivateProfileString("Normal", "Language_Select", "0", path));
    EXPECT_FALSE(WritePrivateProfileString("Normal", "Language_Select", "0",
                                           dir.File("missing-folder") + "/" + kName));
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(PrivateProfileNotAPlainFile, ReadThroughLinkToDeviceGivesDefault) {
    TempDir dir;
    // The link leads outside the TempDir to an endless device. The read must return the default
    // rather than keep reading.
    fs::create_symlink("/dev/zero", dir.File(kName));
    EXPECT_EQ(GetPrivateProfileString("Normal", "Title", "<default>", dir.File(kName)),
              "<default>");
}

// ---------------------------------------------------------------------------------------
// Writing

struct WriteCase {
    const char* name;
    std::optional<std::string> before;  // no file at all when empty
    std::string after;
    // The value written. It defaults to "0"; EmptyFileFilled writes "1" instead.
    const char* value = "0";
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileWrite : public testing::TestWithParam<WriteCase> {};

// Each case checks three things: the file's exact bytes, that reading the key back gives the value
// just written, and that the folder holds nothing but the file.
TEST_P(PrivateProfileWrite, ChangesOnlyTheKeysValue) {
    const WriteCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(kName);
    if (c.before) {
        WriteFileBytes(path, *c.before);
    }
    ASSERT_TRUE(WritePrivateProfileString("Normal", "Language_Select", c.value, path));
    EXPECT_EQ(ReadFileBytes(path), c.after);
    EXPECT_EQ(GetPrivateProfileString("Normal", "Language_Select", "<default>", path), c.value);
    // A size of 1 means kName is the folder's only entry.
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u) << "a temporary file was left behind";
}

// A new key goes after the section's last non-blank line, before any blank lines and the next
// header. A missing section is appended at the end of the file, using the file's own line ending,
// and a missing file is written with LF. A file with no final line ending still has none
// afterwards. In BinaryGarbageKept, the 5 old bytes get "\n" (1), "[Normal]\n" (9) and
// "Language_Select=0" (17) added, 32 bytes in all.
INSTANTIATE_TEST_SUITE_P(
    Files, PrivateProfileWrite,
    testing::Values(
        WriteCase{"MissingFileCreated", std::nullopt, "[Normal]\nLanguage_Select=0\n"},
        WriteCase{"EmptyFileFilled", "", "[Normal]\nLanguage_Select=1\n", "1"},
        WriteCase{"ValueReplaced", "[Normal]\nLanguage_Select=1\nTitle=x\n",
                  "[Normal]\nLanguage_Select=0\nTitle=x\n"},
        WriteCase{"CrlfKept", "; c\r\n[Normal]\r\nLanguage_Select=1\r\nTitle=x\r\n",
                  "; c\r\n[Normal]\r\nLanguage_Select=0\r\nTitle=x\r\n"},
        WriteCase{"EmptyValueReplaced", "[Normal]\nLanguage_Select=\n",
                  "[Normal]\nLanguage_Select=0\n"},
        // Everything up to "=" stays as written; the rest of the line is the value.
        WriteCase{"KeySpellingKept", "[nORMAL]\r\n  language_SELECT  =  1  ; old\r\n",
                  "[nORMAL]\r\n  language_SELECT  =0\r\n"},
        WriteCase{"CommentsOtherSectionsAndGbkKept",
                  "; top\n[Other]\nLanguage_Select=1\n\n[Normal]\n; note\n"
                  "Title=\xD2\xBA\xBE\xA7\nLanguage_Select=1\n[Tail]\nk=v\n",
                  "; top\n[Other]\nLanguage_Select=1\n\n[Normal]\n; note\n"
                  "Title=\xD2\xBA\xBE\xA7\nLanguage_Select=0\n[Tail]\nk=v\n"},
        WriteCase{"KeyAddedAtSectionEnd", "[Normal]\nTitle=x\n\n[Other]\nk=v\n",
                  "[Normal]\nTitle=x\nLanguage_Select=0\n\n[Other]\nk=v\n"},
        WriteCase{"KeyAddedWithCrlf", "[Normal]\r\nTitle=x\r\n[Other]\r\n",
                  "[Normal]\r\nTitle=x\r\nLanguage_Select=0\r\n[Other]\r\n"},
        WriteCase{"KeyAddedUnderBareHeader", "[Normal]\n[Other]\n",
                  "[Normal]\nLanguage_Select=0\n[Other]\n"},
        WriteCase{"KeyAddedBeforeTrailingBlankLines", "[Normal]\nTitle=x\n\n  \n",
                  "[Normal]\nTitle=x\nLanguage_Select=0\n\n  \n"},
        WriteCase{"CommentedKeyNotTaken", "[Normal]\n;Language_Select=1\n",
                  "[Normal]\n;Language_Select=1\nLanguage_Select=0\n"},
        WriteCase{"KeyOutsideNormalIgnored", "[Other]\nLanguage_Select=1\n",
                  "[Other]\nLanguage_Select=1\n[Normal]\nLanguage_Select=0\n"},
        WriteCase{"SectionAppendedWithCrlf", "[Other]\r\nk=v\r\n",
                  "[Other]\r\nk=v\r\n[Normal]\r\nLanguage_Select=0\r\n"},
        WriteCase{"FirstSectionOfTheName", "[Normal]\nTitle=x\n[normal]\nLanguage_Select=1\n",
                  "[Normal]\nTitle=x\nLanguage_Select=0\n[normal]\nLanguage_Select=1\n"},
        WriteCase{"FirstKeyOfTheName", "[Normal]\nLanguage_Select=1\nLANGUAGE_SELECT=1\n",
                  "[Normal]\nLanguage_Select=0\nLANGUAGE_SELECT=1\n"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[Normal]\nLanguage_Select=1\n",
                  "\xEF\xBB\xBF[Normal]\nLanguage_Select=0\n"},
        // A file without a final line ending keeps ending so.
        WriteCase{"NoFinalNewlineReplaced", "[Normal]\r\nLanguage_Select=1",
                  "[Normal]\r\nLanguage_Select=0"},
        WriteCase{"NoFinalNewlineKeyAdded", "[Normal]\nTitle=x",
                  "[Normal]\nTitle=x\nLanguage_Select=0"},
        WriteCase{"NoFinalNewlineSectionAdded", "[Other]\r\nk=v",
                  "[Other]\r\nk=v\r\n[Normal]\r\nLanguage_Select=0"},
        WriteCase{"BinaryGarbageKept", std::string("\x00\xFF\x01=\x80", 5),
                  std::string("\x00\xFF\x01=\x80\n[Normal]\nLanguage_Select=0", 32)}),
    [](const auto& info) { return std::string(info.param.name); });

// The fields are std::string rather than char pointers, so a case can carry an embedded NUL, as
// ValueWithNul does.
struct BadArgumentsCase {
    const char* name;
    std::string section;
    std::string key;
    std::string value;
};

void PrintTo(const BadArgumentsCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileWriteRefused : public testing::TestWithParam<BadArgumentsCase> {};

// Names and values that would break the line format are refused, not written.
TEST_P(PrivateProfileWriteRefused, LeavesTheFileAlone) {
    const BadArgumentsCase& c = GetParam();
    TempDir dir;
    // The file already holds the key before the call. A refusal therefore shows as an unchanged
    // snapshot, not as a missing file.
    WriteFileBytes(dir.File(kName), "[Normal]\nLanguage_Select=1\n");
    const auto before = Snapshot(dir.Path());
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, dir.File(kName)));
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// EmptySection is a single blank, so a section name that trims to nothing counts as empty, in line
// with the reader's trimming of names.
INSTANTIATE_TEST_SUITE_P(
    Arguments, PrivateProfileWriteRefused,
    testing::Values(BadArgumentsCase{"EmptySection", " ", "Language_Select", "0"},
                    BadArgumentsCase{"SectionWithBracket", "Nor]mal", "Language_Select", "0"},
                    BadArgumentsCase{"EmptyKey", "Normal", "", "0"},
                    BadArgumentsCase{"KeyWithEquals", "Normal", "Language=Select", "0"},
                    BadArgumentsCase{"KeyWithNewline", "Normal", "Language\nSelect", "0"},
                    // Its line would read as a section header: the key could never be read
                    // back, and every write would add one more such line.
                    BadArgumentsCase{"KeyLikeSectionHeader", "Normal", " [Title", "0"},
                    BadArgumentsCase{"ValueWithNewline", "Normal", "Language_Select", "0\n[X]"},
                    BadArgumentsCase{"ValueWithCarriageReturn", "Normal", "Language_Select", "0\r"},
                    BadArgumentsCase{"ValueWithNul", "Normal", "Language_Select",
                                     std::string("0\0", 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateProfileWriteFailure, DiskFullMidWriteLeavesOldFileAndNoTemporary) {
    TempDir dir;
    // The old file is 9 + 18 + 6 + 4000 + 1 = 4034 bytes, well over the child's 1024-byte limit,
    // so the copy of it fails partway through.
    const std::string old = "[Normal]\nLanguage_Select=1\nTitle=" + std::string(4000, 'x') + "\n";
    WriteFileBytes(dir.File(kName), old);
    const auto before = Snapshot(dir.Path());

    // A file size limit below the file's size stops the temporary file's write half way, as
    // a full disk would, for root as well.
    const int result = RunInChild(dir.Path(), Rights::kSame, [] {
        // Without this, passing the size limit sends SIGXFSZ, whose default action ends the child.
        // With it ignored, the write call fails instead and the writer gets to report the error.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        // 100 marks a failed setrlimit, so it cannot be taken for the writer's own 0.
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? WriteLanguageZero() : 100;
    });
    // 0 means the writer reported failure. The snapshot then shows the old file intact and no
    // partial temporary file beside it.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Snapshot(dir.Path()), before);

    // Without the limit the same write goes through: the limit was what stopped it.
    EXPECT_EQ(RunInChild(dir.Path(), Rights::kSame, WriteLanguageZero), 1);
    EXPECT_EQ(ReadFileBytes(dir.File(kName)),
              "[Normal]\nLanguage_Select=0\nTitle=" + std::string(4000, 'x') + "\n");
}

TEST(PrivateProfileWriteFailure, ReadOnlyFileIsNotReplaced) {
    TempDir dir;
    const std::string folder = dir.File("shared");
    const std::string path = folder + "/" + kName;
    fs::create_directory(folder);
    // The folder is open to the writer, the file is not.
    fs::permissions(folder, fs::perms::all);
    WriteFileBytes(path, "[Normal]\nLanguage_Select=1\n");
    // 0444: nobody but root may write the file itself.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = Snapshot(dir.Path());

    // The folder would let the child rename a new file over the old one. The failure and the
    // unchanged snapshot show the writer refuses a file it may not write rather than replacing it.
    EXPECT_EQ(RunInChild(folder, Rights::kUnprivileged, WriteLanguageZero), 0);
    EXPECT_EQ(Snapshot(dir.Path()), before);

    // Once the file may be written, the same writer replaces it.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(RunInChild(folder, Rights::kUnprivileged, WriteLanguageZero), 1);
    EXPECT_EQ(ReadFileBytes(path), "[Normal]\nLanguage_Select=0\n");
}

struct ModeCase {
    const char* name;
    std::optional<mode_t> oldMode;  // no old file when empty
    // The umask the test sets around the call. It only matters when the file is new.
    mode_t umask;
    mode_t expected;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileWriteMode : public testing::TestWithParam<ModeCase> {};

TEST_P(PrivateProfileWriteMode, KeepsTheOldBitsOrFollowsTheUmask) {
    const ModeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(kName);
    if (c.oldMode) {
        WriteFileBytes(path, "[Normal]\nLanguage_Select=1\n");
        ASSERT_EQ(::chmod(path.c_str(), *c.oldMode), 0);
    }
    // The umask is process-wide, so it is set only for the call and restored before any assertion
    // can end the test early.
    const mode_t savedUmask = ::umask(c.umask);
    const bool written = WritePrivateProfileString("Normal", "Language_Select", "0", path);
    ::umask(savedUmask);
    ASSERT_TRUE(written);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    EXPECT_EQ(status.st_mode & 07777, c.expected);
}

// An old file keeps its exact mode whatever the umask, so 0705 under 022 stays 0705. A new file
// gets 0666 less the umask: 0666 & ~022 = 0644, 0666 & ~077 = 0600, and 0666 & ~002 = 0664.
INSTANTIATE_TEST_SUITE_P(Modes, PrivateProfileWriteMode,
                         testing::Values(ModeCase{"Old0600", 0600, 022, 0600},
                                         ModeCase{"Old0640", 0640, 077, 0640},
                                         ModeCase{"Old0664", 0664, 022, 0664},
                                         ModeCase{"Old0705", 0705, 022, 0705},
                                         ModeCase{"NewUnderUmask022", std::nullopt, 022, 0644},
                                         ModeCase{"NewUnderUmask077", std::nullopt, 077, 0600},
                                         ModeCase{"NewUnderUmask002", std::nullopt, 002, 0664}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder shared through a default ACL gives each new file the ACL's rights, not the
// umask's: a new settings file must get what any other program's new file gets there.
TEST(PrivateProfileWriteMode, ANewFileTakesTheFoldersDefaultAcl) {
    TempDir dir;
    // The ACL's minimal form: owner, group and others may read and write new files.
    std::string acl;
    // Appends the low `bytes` bytes of value, least significant byte first.
    auto append = [&acl](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            acl += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    constexpr std::uint32_t kAclVersion = 2;
    constexpr std::uint32_t kUndefinedId = 0xFFFFFFFF;
    constexpr std::uint32_t kReadWrite = 6;
    // A 4-byte header followed by three entries, each a 2-byte tag, 2-byte rights and a 4-byte id:
    // 4 + 3 × 8 = 28 bytes.
    append(kAclVersion, 4);
    for (const std::uint32_t tag : {0x01u /* owner */, 0x04u /* group */, 0x20u /* others */}) {
        append(tag, 2);
        append(kReadWrite, 2);
        append(kUndefinedId, 4);
    }
    // Filesystems that take no ACLs refuse the attribute, and the test then skips.
    if (::setxattr(dir.Path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) !=
        0) {
        GTEST_SKIP() << "the file system takes no ACLs";
    }
    // Under umask 022 a plain new file would get 0644. Expecting 0666 from the ACL is what tells
    // the two apart.
    const mode_t savedUmask = ::umask(022);
    // What the kernel gives any new file in this folder.
    const int reference = ::open(dir.File("reference").c_str(), O_CREAT | O_WRONLY, 0666);
    const bool written =
        WritePrivateProfileString("Normal", "Language_Select", "0", dir.File(kName));
    ::umask(savedUmask);
    ASSERT_GE(reference, 0);
    struct stat expected {};
    ASSERT_EQ(::fstat(reference, &expected), 0);
    ::close(reference);
    // If the reference did not get 0666, the default ACL was not applied, so nothing can be
    // expected of the writer either.
    if ((expected.st_mode & 07777) != 0666) {
        GTEST_SKIP() << "the file system keeps no default ACLs";
    }
    // Checked only after both skips, so a filesystem without ACL support skips instead of failing.
    ASSERT_TRUE(written);
    struct stat status {};
    ASSERT_EQ(::stat(dir.File(kName).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
}

TEST(PrivateProfileWriteOwner, RootKeepsTheFilesOwner) {
    TempDir dir;
    const std::string path = dir.File(kName);
    WriteFileBytes(path, "[Normal]\nLanguage_Select=1\n");
    // Only root can hand the file to user 65534, so without root the test skips.
    if (::chown(path.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "handing a file to another user needs root";
    }
    ASSERT_TRUE(WritePrivateProfileString("Normal", "Language_Select", "0", path));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The write may create a new file, but the owner and group must still be 65534's, not those of
    // the root process that wrote it.
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
}

struct LinkCase {
    const char* name;
    // Links made in order, each as {link, what it points to}, relative to the folder.
    std::vector<std::pair<std::string, std::string>> links;
    std::optional<std::string> oldTarget;  // contents of the final target, if it exists
    // The file the links finally lead to, relative to the TempDir. The Snapshot expectation names
    // it.
    std::string finalTarget;
    std::string after;
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileWriteLink : public testing::TestWithParam<LinkCase> {};

TEST_P(PrivateProfileWriteLink, ReplacesTheTargetAndKeepsTheLinks) {
    const LinkCase& c = GetParam();
    TempDir dir;
    // Every case's final target lies in "real", so the folder is created before any file or link
    // is placed there.
    fs::create_directory(dir.File("real"));
    if (c.oldTarget) {
        WriteFileBytes(dir.File(c.finalTarget), *c.oldTarget);
    }
    for (const auto& [link, target] : c.links) {
        fs::create_symlink(target, dir.File(link));
    }
    ASSERT_TRUE(WritePrivateProfileString("Normal", "Language_Select", "0", dir.File(kName)));

    // The folder must hold the real folder, the final target with its new bytes, and each link
    // exactly as made. A link replaced by a plain file, or any leftover entry, breaks this
    // equality.
    auto expected =
        std::map<std::string, std::string>{{"real", "folder"}, {c.finalTarget, "file " + c.after}};
    for (const auto& [link, target] : c.links) {
        expected[link] = "link to " + target;
    }
    EXPECT_EQ(Snapshot(dir.Path()), expected);
    EXPECT_EQ(GetPrivateProfileString("Normal", "Language_Select", "", dir.File(kName)), "0");
}

// In ChainOfLinks, real/middle's relative target "target.ini" resolves inside real/, so kName ends
// at real/target.ini. In DanglingLinkGetsItsTarget, the missing real/target.ini is created with a
// new section, and the link stays a link.
INSTANTIATE_TEST_SUITE_P(Links, PrivateProfileWriteLink,
                         testing::Values(LinkCase{"RelativeLink",
                                                  {{kName, "real/target.ini"}},
                                                  "; kept\r\n[Normal]\r\nLanguage_Select=1\r\n",
                                                  "real/target.ini",
                                                  "; kept\r\n[Normal]\r\nLanguage_Select=0\r\n"},
                                         LinkCase{"ChainOfLinks",
                                                  {{"real/middle", "target.ini"},
                                                   {kName, "real/middle"}},
                                                  "[Normal]\nLanguage_Select=1\n",
                                                  "real/target.ini",
                                                  "[Normal]\nLanguage_Select=0\n"},
                                         LinkCase{"DanglingLinkGetsItsTarget",
                                                  {{kName, "real/target.ini"}},
                                                  std::nullopt,
                                                  "real/target.ini",
                                                  "[Normal]\nLanguage_Select=0\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A writable file in a folder that cannot be changed: rewritten in place

struct InPlaceCase {
    const char* name;
    std::string before;
    std::string value;
    std::string after;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileInPlace : public testing::TestWithParam<InPlaceCase> {};

TEST_P(PrivateProfileInPlace, KeepsTheFileItselfAndEveryOtherByte) {
    const InPlaceCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File(kName);
    WriteFileBytes(path, c.before);
    // The file is writable by anyone, but the folder is 0555, so only root can add, remove or
    // rename entries in it. An unprivileged writer can therefore only change the file in place.
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    const std::string value = c.value;
    EXPECT_EQ(RunInChild(dir.Path(), Rights::kUnprivileged,
                         [&value] {
                             return WritePrivateProfileString("Normal", "Language_Select", value,
                                                              kName)
                                        ? 1
                                        : 0;
                         }),
              1);
    // The folder is made writable again right after the child and before any ASSERT below, so an
    // early return cannot leave it locked.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(Snapshot(dir.Path()),
              (std::map<std::string, std::string>{{kName, "file " + c.after}}));
    // The same file, not a new one in its place: owner, mode and links stay.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // An unchanged inode shows that the same file was rewritten, not a new one renamed into its
    // place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

// Shorter turns "$0001" (5 bytes) into "1" (1 byte), so the file shrinks by 4 bytes and must be
// cut. Longer grows the file by 1 byte. KeyAdded grows it by the 18 bytes of
// "Language_Select=0\n", inserted before [Other], so the later bytes must move.
INSTANTIATE_TEST_SUITE_P(
    Files, PrivateProfileInPlace,
    testing::Values(InPlaceCase{"SameLength",
                                "; hall\r\n[Normal]\r\nLanguage_Select=1\r\nTitle=\xD2\xBA\r\n",
                                "0",
                                "; hall\r\n[Normal]\r\nLanguage_Select=0\r\nTitle=\xD2\xBA\r\n"},
                    InPlaceCase{"Shorter", "[Normal]\nLanguage_Select=$0001\nTitle=t\n", "1",
                                "[Normal]\nLanguage_Select=1\nTitle=t\n"},
                    InPlaceCase{"Longer", "[Normal]\nLanguage_Select=\nTitle=t\n", "0",
                                "[Normal]\nLanguage_Select=0\nTitle=t\n"},
                    InPlaceCase{"KeyAdded", "[Normal]\nTitle=t\n[Other]\nk=v\n", "0",
                                "[Normal]\nTitle=t\nLanguage_Select=0\n[Other]\nk=v\n"},
                    InPlaceCase{"Unchanged", "[Normal]\nLanguage_Select=0\n", "0",
                                "[Normal]\nLanguage_Select=0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Growing a file in place reserves its new space first. Other readers, and a process
// killed right after that step, must still find the old text, not the old text followed
// by the zeros of the reserved space. The writer is stopped just after the reserving
// system call, and the file is read there.
TEST(PrivateProfileInPlace, ReservingSpaceToGrowShowsNoZeros) {
    TempDir dir;
    const std::string path = dir.File(kName);
    const std::string old = "[Normal]\nTitle=Hall A\n";
    WriteFileBytes(path, old);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);

    // The child is traced by this process, so the test can stop it at each system call and look at
    // the file.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // PTRACE_TRACEME makes the parent the tracer. Under root the child drops its extra groups,
        // then its gid, then its uid to 65534, in that order because after setuid it could no
        // longer change the other two. It is then kept out of the 0555 folder and must write in
        // place. Any failing step exits with 100, and the later SIGSTOP holds the child until the
        // parent is ready.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
            ::chdir(dir.Path().c_str()) != 0 ||
            (::geteuid() == 0 &&
             (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))) {
            ::_exit(100);
        }
        ::raise(SIGSTOP);
        ::_exit(WriteLanguageZero());
    }
    ASSERT_GT(pid, 0);
    // A failed assertion below leaves neither a stopped child nor a locked folder behind.
    struct Cleanup {
        // Set to 0 once the child has been reaped, so the destructor does not kill or wait for a
        // pid that is gone.
        pid_t child;
        std::string folder;
        ~Cleanup() {
            if (child > 0) {
                ::kill(child, SIGKILL);
                ::waitpid(child, nullptr, 0);
            }
            ::chmod(folder.c_str(), 0755);
        }
    } cleanup{pid, dir.Path()};
    int status = 0;
    // This first wait should see the child's SIGSTOP.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // An exit instead of a stop means the child failed one of its setup steps and never reached
    // the write, so the test skips.
    if (!WIFSTOPPED(status)) {
        cleanup.child = 0;
        GTEST_SKIP() << "system calls cannot be traced here";
    }
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // The file's bytes as read at each return from fallocate.
    std::vector<std::string> afterReserving;
    // The number of the system call last entered. An exit stop's info does not carry it, so it is
    // kept from the entry stop.
    std::uint64_t call = 0;
    // A signal to deliver at the next resume; 0 means none.
    int signal = 0;
    for (;;) {
        // Resumes the child until its next system-call entry or exit, passing on any pending
        // signal.
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, signal), 0);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        signal = 0;
        // The child has exited and been reaped by the wait above, so the cleanup must not wait for
        // it again.
        if (!WIFSTOPPED(status)) {
            cleanup.child = 0;
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);  // the child's own signal, passed on
            continue;
        }
        // GET_SYSCALL_INFO tells an entry stop from an exit stop. At the exit of fallocate the
        // child is still stopped, so the file read there shows exactly what reserving left
        // visible.
        __ptrace_syscall_info info{};
        ASSERT_GT(::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info), 0);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            call = info.entry.nr;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && call == SYS_fallocate) {
            afterReserving.push_back(ReadFileBytes(path));
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // Exactly one reserving call is expected for the single growth of this write.
    EXPECT_EQ(afterReserving.size(), 1u);
    for (const std::string& seen : afterReserving) {
        EXPECT_EQ(seen, old);
    }
    // The old bytes followed by the new key at the end of the only section: 18 bytes more.
    EXPECT_EQ(ReadFileBytes(path), old + "Language_Select=0\n");
}

TEST(PrivateProfileInPlace, NoRoomToGrowLeavesTheFileAsItWas) {
    TempDir dir;
    // The old file is 9 + 6 + 1020 + 1 = 1036 bytes. Under the 1040-byte limit that leaves 4
    // bytes, too few for the 18-byte key line.
    const std::string old = "[Normal]\nTitle=" + std::string(1020, 'x') + "\n";
    WriteFileBytes(dir.File(kName), old);
    ASSERT_EQ(::chmod(dir.File(kName).c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);

    // The new key does not fit under the size limit, as on a full disk.
    const int result = RunInChild(dir.Path(), Rights::kUnprivileged, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1040, 1040};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? WriteLanguageZero() : 100;
    });
    // The folder is reopened before the assertions, so a failing one cannot leave it locked.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(result, 0);
    // The exact old bytes: a failed growth must not leave a cut file or reserved zeros behind.
    EXPECT_EQ(ReadFileBytes(dir.File(kName)), old);
}

TEST(PrivateProfileInPlace, NeitherFileNorFolderWritableFails) {
    TempDir dir;
    WriteFileBytes(dir.File(kName), "[Normal]\nLanguage_Select=1\n");
    ASSERT_EQ(::chmod(dir.File(kName).c_str(), 0644), 0);
    // The folder takes no new entries and the file is 0644, so only its owner may write it. The
    // child's failure and the unchanged snapshot show that no other route is taken.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    const auto before = Snapshot(dir.Path());
    EXPECT_EQ(RunInChild(dir.Path(), Rights::kUnprivileged, WriteLanguageZero), 0);
    EXPECT_EQ(Snapshot(dir.Path()), before);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
}

TEST(PrivateProfileInPlace, AnotherUsersFileInASharedFolderIsRewrittenInPlace) {
    // A sticky folder lets anyone add files but replace only their own; the file itself
    // was made writable for everyone.
    TempDir dir;
    const std::string path = dir.File(kName);
    WriteFileBytes(path, "[Normal]\nLanguage_Select=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // 01777: world-writable with the sticky bit. The unprivileged child may add entries but cannot
    // rename over the root-owned file.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a second user is needed";
    }
    // Success with the folder still holding only kName, now with the new value, shows the file was
    // rewritten in place.
    EXPECT_EQ(RunInChild(dir.Path(), Rights::kUnprivileged, WriteLanguageZero), 1);
    EXPECT_EQ(Snapshot(dir.Path()),
              (std::map<std::string, std::string>{{kName, "file [Normal]\nLanguage_Select=0\n"}}));
}

// ---------------------------------------------------------------------------------------
// Symbolic links in a folder that everyone may write

struct SharedFolderLinkCase {
    const char* name;
    mode_t folderMode;
    uid_t linkOwner;    // 0 is the folder's owner, root, who runs the test
    uid_t folderOwner;  // the shared folder's owner
    // Whether reads and writes go through both links, to the victim and to the missing file.
    bool followed;
};

void PrintTo(const SharedFolderLinkCase& c, std::ostream* os) {
    *os << c.name;
}

class PrivateProfileSharedFolderLink : public testing::TestWithParam<SharedFolderLinkCase> {};

// Root presses the language button in a program folder that others may write to; someone
// has put a link there named like the settings file. Only a link of the folder's owner or
// our own is followed: anyone else's would make us read or rewrite the file of their
// choosing.
TEST_P(PrivateProfileSharedFolderLink, FollowsOnlyLinksOfTheOwnerOrOurOwn) {
    const SharedFolderLinkCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links owned by other users need root";
    }
    TempDir dir;
    const std::string shared = dir.File("shared");
    fs::create_directory(shared);
    // The folder's owner and group are set to the case's folderOwner before its mode.
    ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
    const std::string victim = dir.File("victim.ini");
    // The victim lies outside the shared folder. Its Title of Mine shows whether a read went
    // through the link.
    const std::string victimBytes = "[Normal]\nLanguage_Select=1\nTitle=Mine\n";
    WriteFileBytes(victim, victimBytes);
    // The dangling link's target. It exists afterwards only if a write followed that link.
    const std::string missing = dir.File("created-by-no-one.ini");
    const std::string path = shared + "/" + kName;
    const std::string danglingPath = shared + "/dangling.ini";
    fs::create_symlink(victim, path);
    fs::create_symlink(missing, danglingPath);
    // lchown changes the owner of the link itself, not of the victim it points to.
    ASSERT_EQ(::lchown(path.c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(::lchown(danglingPath.c_str(), c.linkOwner, c.linkOwner), 0);

    EXPECT_EQ(GetPrivateProfileString("Normal", "Title", "<default>", path),
              c.followed ? "Mine" : "<default>");
    EXPECT_EQ(WritePrivateProfileString("Normal", "Language_Select", "0", path), c.followed);
    EXPECT_EQ(WritePrivateProfileString("Normal", "Language_Select", "0", danglingPath),
              c.followed);
    EXPECT_EQ(ReadFileBytes(victim),
              c.followed ? "[Normal]\nLanguage_Select=0\nTitle=Mine\n" : victimBytes);
    EXPECT_EQ(fs::exists(missing), c.followed);
    // The links stay links either way.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(fs::is_symlink(danglingPath));
}

constexpr uid_t kOtherUser = 65534;

// A link owned by someone other than the folder's owner and the caller (root, uid 0) is refused
// only in a folder that is both sticky and world-writable. A folder owned by a third user (uid 1)
// does not change that. A link owned by the caller or by the folder's owner is followed.
INSTANTIATE_TEST_SUITE_P(
    Links, PrivateProfileSharedFolderLink,
    testing::Values(
        SharedFolderLinkCase{"OtherUsersLinkInStickyWorldWritable", 01777, kOtherUser, 0, false},
        SharedFolderLinkCase{"OtherUsersLinkInFolderOwnedByAThird", 01777, kOtherUser, 1, false},
        SharedFolderLinkCase{"OurOwnLink", 01777, 0, kOtherUser, true},
        SharedFolderLinkCase{"FolderOwnersLink", 01777, kOtherUser, kOtherUser, true},
        // Without the sticky bit anyone could replace the file itself anyway; the kernel
        // rule does not apply there either.
        SharedFolderLinkCase{"WorldWritableNotSticky", 0777, kOtherUser, 0, true},
        SharedFolderLinkCase{"StickyNotWorldWritable", 01775, kOtherUser, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A new file made as a copy of another

TEST(PrivateProfileCopy, AMissingFileStartsFromTheTemplatesBytes) {
    TempDir dir;
    const std::string templateBytes =
        "; installed\r\n[Normal]\r\nTitle=\xD2\xBA\r\nLanguage_Select=1\r\n[X]\r\nk=v\r\n";
    WriteFileBytes(dir.File("template.ini"), templateBytes);
    // With no copy present, the template's bytes are copied with the one value changed, keeping
    // its CRLF endings, comment and other sections. The template itself is left untouched.
    ASSERT_TRUE(platform::WritePrivateProfileStringToCopy(
        "Normal", "Language_Select", "0", dir.File("template.ini"), dir.File("copy.ini")));
    EXPECT_EQ(ReadFileBytes(dir.File("copy.ini")),
              "; installed\r\n[Normal]\r\nTitle=\xD2\xBA\r\nLanguage_Select=0\r\n[X]\r\nk=v\r\n");
    EXPECT_EQ(ReadFileBytes(dir.File("template.ini")), templateBytes);

    // Once the copy exists, the template no longer counts.
    WriteFileBytes(dir.File("template.ini"), "[Normal]\nTitle=changed\n");
    // Writing "1" makes the copy byte-equal to the first template again. Any read of the changed
    // template would have shown up as Title=changed.
    ASSERT_TRUE(platform::WritePrivateProfileStringToCopy(
        "Normal", "Language_Select", "1", dir.File("template.ini"), dir.File("copy.ini")));
    EXPECT_EQ(ReadFileBytes(dir.File("copy.ini")), templateBytes);
}

// A template that is missing or is a folder counts as no template at all: the copy starts empty
// and is written with LF endings.
TEST(PrivateProfileCopy, AnUnreadableTemplateGivesANewFile) {
    TempDir dir;
    fs::create_directory(dir.File("folder.ini"));
    for (const std::string& templateFile : {dir.File("missing.ini"), dir.File("folder.ini")}) {
        const std::string copy = dir.File("copy.ini");
        // Each pass starts with no copy. fs::remove returns false, without throwing, when there is
        // nothing to remove.
        fs::remove(copy);
        ASSERT_TRUE(platform::WritePrivateProfileStringToCopy("Normal", "Language_Select", "0",
                                                              templateFile, copy));
        EXPECT_EQ(ReadFileBytes(copy), "[Normal]\nLanguage_Select=0\n");
    }
}

}  // namespace
