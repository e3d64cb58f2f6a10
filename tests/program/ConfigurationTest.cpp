// The configuration file beside the program, as installations meet it: the language
// choice kept across restarts from other folders, titles set by the installer, a folder
// the user may not write, and files that are not what they should be.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "program/ProgramFixture.h"

namespace program_test {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The file's bytes once they differ from `before`, or what it holds after timeoutMs.
std::string WaitForChange(const std::string& path, const std::string& before, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string now;
        try {
            now = ReadFileBytes(path);
        } catch (const std::runtime_error&) {
        }
        if (now != before || std::chrono::steady_clock::now() > deadline) {
            return now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "\"" << from << "\" is not in the file";
        return text;
    }
    return text.replace(at, from.size(), to);
}

// --- The language choice across restarts ---

struct LanguageCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    std::string_view startTitle;
    std::string_view otherTitle;
    // The file after the first press, and after the second.
    std::string afterFirstPress;
    std::string afterSecondPress;
};

const std::string kInstalled =
    "; set up by the installer\r\n"
    "[Display]\r\n"
    "Language_Select=0\r\n"
    "\r\n"
    "[normal]\r\n"
    "title_english=Hall A wall\r\n"
    "TITLE=\xE5\xA4\xA7\xE5\x8E\x85"             // 大厅
    "A\xE6\x8B\xBC\xE6\x8E\xA5\xE5\xA2\x99\r\n"  // A拼接墙
    "Language_Select=1\r\n"
    "[Other]\r\n"
    "Title=not ours\r\n";
// A file written where the program first ran: the Chinese title in GBK.
const std::string kFromTheOldPlatform =
    "[Normal]\r\nLanguage_Select=0\r\nTitle=\xB4\xF3\xCC\xFC\xC6\xB4\xBD\xD3\xC7\xBD\r\n";

const LanguageCase kLanguageCases[] = {
    {"NoFile", std::nullopt, kEnglishTitle, kChineseTitle, "[Normal]\nLanguage_Select=0\n",
     "[Normal]\nLanguage_Select=1\n"},
    {"InstallerTitlesAndOtherSettings", kInstalled, "Hall A wall", "大厅A拼接墙",
     Replaced(kInstalled, "Language_Select=1\r\n[Other]", "Language_Select=0\r\n[Other]"),
     kInstalled},
    {"GbkTitleFromTheOldPlatform", kFromTheOldPlatform, "大厅拼接墙", kEnglishTitle,
     Replaced(kFromTheOldPlatform, "Language_Select=0", "Language_Select=1"), kFromTheOldPlatform},
};

void PrintTo(const LanguageCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramLanguageRestart : public ProgramTest,
                               public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(ProgramLanguageRestart, TheChoiceIsKeptBesideTheProgramWhereverItStarts) {
    const LanguageCase& c = GetParam();
    if (c.file) {
        WriteFileBytes(program_.ConfigFile(), *c.file);
    }
    TempDir firstFolder;
    TempDir secondFolder;
    ProgramUnderTest::StartOptions fromFirst;
    fromFirst.workingDirectory = firstFolder.Path();
    StartProgram(c.startTitle, fromFirst);

    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, c.otherTitle, kWindowMs), c.otherTitle);
    EXPECT_EQ(WaitForChange(program_.ConfigFile(), c.file.value_or(""), kWindowMs),
              c.afterFirstPress);
    EXPECT_FALSE(fs::exists(firstFolder.File("ZQW_Cfg.ini"))) << "written to the working folder";
    ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);

    // Started again from elsewhere, it shows the stored choice, and a second press goes
    // back.
    ProgramUnderTest::StartOptions fromSecond;
    fromSecond.workingDirectory = secondFolder.Path();
    StartProgram(c.otherTitle, fromSecond);
    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, c.startTitle, kWindowMs), c.startTitle);
    EXPECT_EQ(WaitForChange(program_.ConfigFile(), c.afterFirstPress, kWindowMs),
              c.afterSecondPress);
    EXPECT_FALSE(fs::exists(secondFolder.File("ZQW_Cfg.ini")));
    status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramLanguageRestart, ::testing::ValuesIn(kLanguageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A folder the user may not write ---

using ProgramConfigFolder = ProgramTest;

TEST_F(ProgramConfigFolder, AnUnwritableFolderShowsTheErrorKeepsTheFileAndRetries) {
    // An ordinary user running a program installed in a folder only root may write. The
    // file itself may be written by anyone: what fails is putting a new one in its place.
    const std::string installed =
        "[Normal]\r\nLanguage_Select=0\r\nTitle=\xE5\xA4\xA7\xE5\x8E\x85\r\n; kept as it is\r\n";
    WriteFileBytes(program_.ConfigFile(), installed);
    fs::permissions(program_.ConfigFile(), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::group_write |
                                               fs::perms::others_read | fs::perms::others_write);
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    ASSERT_EQ(::chown(wall.SlavePath().c_str(), kNobody, kNobody), 0);
    fs::permissions(ports_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    fs::permissions(program_.Folder(), fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    ProgramUnderTest::StartOptions asNobody;
    asNobody.user = kNobody;
    StartProgram("大厅", asNobody);
    Connect(wall);

    // Twice: the new language shows, the write fails with the error box, the file stays.
    for (std::string_view shown : {kEnglishTitle, std::string_view("大厅")}) {
        Click(ctl::kLanguage);
        const WindowInfo box = WaitForBox(kErrorBoxTitle);
        EXPECT_EQ(CopyBoxText(box).text, "Unable to write to ./ZQW_Cfg.ini.");
        DismissBox(box);
        EXPECT_EQ(MainTitle(), shown);
        EXPECT_EQ(ReadFileBytes(program_.ConfigFile()), installed);
        // Still answering, and still on the line.
        Click(ctl::kCaptionOn);
        ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
    }

    // Once the folder may be written, the next press stores the choice.
    fs::permissions(program_.Folder(), fs::perms::all);
    Click(ctl::kLanguage);
    EXPECT_EQ(WaitForChange(program_.ConfigFile(), installed, kWindowMs),
              Replaced(installed, "Language_Select=0", "Language_Select=1"));
    EXPECT_EQ(windows_.WaitForTitle(main_.id, kEnglishTitle, kWindowMs), kEnglishTitle);
    EXPECT_FALSE(windows_.Find(kErrorBoxTitle)) << "an error box for a write that worked";
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

// --- Files that are not what they should be ---

struct BadFileCase {
    const char* name;
    std::string (*content)();  // the file's bytes (made when the case runs: one is big)
    bool directory;            // a folder named ZQW_Cfg.ini instead of a file
    std::string_view startTitle;
    std::string_view otherTitle;
    // Whether the file has a "Normal" section whose Language_Select the button changes in
    // place; otherwise the file must keep every byte it had in front of the new section.
    bool changedInPlace;
};

std::string BinaryJunk() {
    std::mt19937 random(20240611);
    std::string junk(4096, '\0');
    for (char& c : junk) {
        c = static_cast<char>(random() & 0xFF);
    }
    return junk;
}

std::string TenMegabytes() {
    std::string keys;
    for (int key = 0; key < 100; ++key) {
        keys += "key" + std::to_string(key) + "=some value that nobody reads\n";
    }
    std::string text;
    text.reserve((10u << 20) + keys.size() + 64);
    for (int section = 0; text.size() < (10u << 20); ++section) {
        text += "[Junk" + std::to_string(section) + "]\n";
        text += keys;
    }
    // The one section that counts comes last.
    return text + "[Normal]\nLanguage_Select=0\nTitle=\xE5\xA4\xA7\xE5\xA2\x99\n";  // 大墙
}

const BadFileCase kBadFiles[] = {
    {"NotAnIniFile",
     [] { return std::string("This is not an INI file.\nLanguage_Select=0\n=\n[\n]]]\n"); }, false,
     kEnglishTitle, kChineseTitle, false},
    {"Binary", BinaryJunk, false, kEnglishTitle, kChineseTitle, false},
    {"Empty", [] { return std::string(); }, false, kEnglishTitle, kChineseTitle, false},
    {"NoNormalSection",
     [] { return std::string("[Display]\nLanguage_Select=0\nTitle=Wrong\nTitle_English=Wrong\n"); },
     false, kEnglishTitle, kChineseTitle, false},
    {"GarbageAroundNormal",
     [] {
         return std::string(
             "\x01\x02\x03 "
             "garbage\n[Normal]\nLanguage_Select=0\nTitle=\xE5\xA2\x99\n\xFF\xFE\n");  // 墙
     },
     false, "墙", kEnglishTitle, true},
    {"TenMegabytes", TenMegabytes, false, "大墙", kEnglishTitle, true},
    {"Directory", [] { return std::string(); }, true, kEnglishTitle, kChineseTitle, false},
};

void PrintTo(const BadFileCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramBadConfiguration : public ProgramTest,
                                public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(ProgramBadConfiguration, TheProgramStartsAndLeavesTheFileUntilTheLanguageButton) {
    const BadFileCase& c = GetParam();
    const std::string content = c.content();
    if (c.directory) {
        fs::create_directory(program_.ConfigFile());
        WriteFileBytes(program_.ConfigFile() + "/inside", "kept");
    } else {
        WriteFileBytes(program_.ConfigFile(), content);
    }
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    StartProgram(c.startTitle);
    Connect(wall);
    Click(ctl::kCaptionOff);
    ExpectFrames(line, offset, {CommandFrame(0x2B)});
    if (c.directory) {
        EXPECT_TRUE(fs::is_directory(program_.ConfigFile()));
    } else {
        EXPECT_TRUE(ReadFileBytes(program_.ConfigFile()) == content) << "changed at start";
    }

    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, c.otherTitle, kWindowMs), c.otherTitle);
    if (c.directory) {
        // Nothing can replace a folder: the error box, and the folder as it was.
        const WindowInfo box = WaitForBox(kErrorBoxTitle);
        EXPECT_EQ(CopyBoxText(box).text, "Unable to write to ./ZQW_Cfg.ini.");
        DismissBox(box);
        EXPECT_TRUE(fs::is_directory(program_.ConfigFile()));
        EXPECT_EQ(ReadFileBytes(program_.ConfigFile() + "/inside"), "kept");
    } else {
        // Every byte the file held is kept; the choice is stored with it and read back at
        // the next start.
        const std::string after = WaitForChange(program_.ConfigFile(), content, kWindowMs);
        if (c.changedInPlace) {
            EXPECT_TRUE(after == Replaced(content, "Language_Select=0", "Language_Select=1"))
                << "the file (" << after.size() << " bytes) is not the old one (" << content.size()
                << " bytes) with the one value changed";
        } else {
            EXPECT_TRUE(after.size() > content.size() &&
                        after.compare(0, content.size(), content) == 0)
                << "the old bytes are not all kept in front of the new section";
            EXPECT_NE(after.find("[Normal]"), std::string::npos);
            EXPECT_NE(after.find("Language_Select=0"), std::string::npos);
        }
        Click(ctl::kCaptionOn);
        ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
        ExitStatus status = CloseMainWindow();
        EXPECT_TRUE(status.Clean()) << Describe(status);
        StartProgram(c.otherTitle);
    }
    ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramBadConfiguration, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace program_test
