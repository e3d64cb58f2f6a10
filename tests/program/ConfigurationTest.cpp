// The configuration file, as installations meet it: the language choice kept across
// restarts from other folders, titles set by the installer, a program installed where its
// users may not write, a folder with a name that is not UTF-8, a hostile link in a shared
// folder, and files that are not what they should be.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

constexpr fs::perms kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms kOpenFolder = fs::perms::all;

// Makes a test's folder (made private to root) reachable for the unprivileged user.
void OpenToEveryone(const std::string& folder, fs::perms perms = kReadOnlyFolder) {
    fs::permissions(folder, perms);
}

// Serves a wall line to the unprivileged user.
void GiveLineTo(uid_t user, const std::string& portsFolder, PseudoTerminal& wall) {
    ASSERT_EQ(::chown(wall.SlavePath().c_str(), user, user), 0);
    OpenToEveryone(portsFolder);
}

TEST_F(ProgramConfigFolder, AWritableFileInALockedFolderIsChangedInPlace) {
    // An administrator made the file, not the folder, writable for the program's users.
    const std::string installed =
        "[Normal]\r\nLanguage_Select=0\r\nTitle=\xE5\xA4\xA7\xE5\x8E\x85\r\n; kept as it is\r\n";
    WriteFileBytes(program_.ConfigFile(), installed);
    fs::permissions(program_.ConfigFile(), fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::group_write |
                                               fs::perms::others_read | fs::perms::others_write);
    struct stat before {};
    ASSERT_EQ(::stat(program_.ConfigFile().c_str(), &before), 0);
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    GiveLineTo(kNobody, ports_.Path(), wall);
    OpenToEveryone(program_.Folder());
    ProgramUnderTest::StartOptions asNobody;
    asNobody.user = kNobody;
    StartProgram("大厅", asNobody);
    Connect(wall);

    std::string expected = installed;
    for (std::string_view shown : {kEnglishTitle, std::string_view("大厅")}) {
        Click(ctl::kLanguage);
        EXPECT_EQ(windows_.WaitForTitle(main_.id, shown, kWindowMs), shown);
        const std::string previous = expected;
        expected = shown == kEnglishTitle
                       ? Replaced(installed, "Language_Select=0", "Language_Select=1")
                       : installed;
        EXPECT_EQ(WaitForChange(program_.ConfigFile(), previous, kWindowMs), expected);
        Click(ctl::kCaptionOn);
        ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
        EXPECT_FALSE(windows_.Find(kErrorBoxTitle)) << "an error box for a write that worked";
    }
    // The same file: owner, mode and inode as the administrator left them.
    struct stat after {};
    ASSERT_EQ(::stat(program_.ConfigFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

TEST_F(ProgramConfigFolder, NoPlaceToWriteShowsTheErrorKeepsTheFileAndRetries) {
    // Neither the file beside the program nor the user's settings folder may be written.
    const std::string installed =
        "[Normal]\r\nLanguage_Select=0\r\nTitle=\xE5\xA4\xA7\xE5\x8E\x85\r\n; kept as it is\r\n";
    WriteFileBytes(program_.ConfigFile(), installed);
    TempDir configHome;
    OpenToEveryone(configHome.Path());
    PseudoTerminal wall;
    LineRecorder line(wall);
    std::size_t offset = 0;
    LinkPort("com1", wall.SlavePath());
    GiveLineTo(kNobody, ports_.Path(), wall);
    OpenToEveryone(program_.Folder());
    ProgramUnderTest::StartOptions asNobody;
    asNobody.user = kNobody;
    asNobody.environment = {{"XDG_CONFIG_HOME", configHome.Path()}};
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
        EXPECT_TRUE(fs::is_empty(configHome.Path()));
        // Still answering, and still on the line.
        Click(ctl::kCaptionOn);
        ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
    }

    // Once the user's settings folder may be written, the next press stores the choice
    // there, in a file of the user's own that holds just the choice.
    OpenToEveryone(configHome.Path(), kOpenFolder);
    Click(ctl::kLanguage);
    const std::string userCopy = configHome.File("lcdwall/ZQW_Cfg.ini");
    EXPECT_EQ(WaitForChange(userCopy, "", kWindowMs), "[Normal]\nLanguage_Select=1\n");
    EXPECT_EQ(windows_.WaitForTitle(main_.id, kEnglishTitle, kWindowMs), kEnglishTitle);
    EXPECT_FALSE(windows_.Find(kErrorBoxTitle)) << "an error box for a write that worked";
    EXPECT_EQ(ReadFileBytes(program_.ConfigFile()), installed);
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

// --- A read-only copy and a portable copy of one user ---

// The user first runs a copy they may not write beside (a read-only share, a CD), and
// changes its language: that choice goes to the user's own file. Their portable copy,
// unpacked into a folder of their own, keeps its own settings all the same: it neither
// reads nor writes the user's file.
TEST_F(ProgramConfigFolder, APortableCopyKeepsItsOwnLanguageWhateverTheUsersFileSays) {
    // As root the copies run as an ordinary user, for whom mode bits apply.
    const std::optional<uid_t> user =
        ::geteuid() == 0 ? std::optional<uid_t>(kNobody) : std::nullopt;
    const auto giveToUser = [&user](const std::string& path) {
        if (user) {
            ASSERT_EQ(::chown(path.c_str(), *user, *user), 0);
        }
    };
    TempDir configHome;
    giveToUser(configHome.Path());
    OpenToEveryone(configHome.Path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    const std::string usersFile = configHome.File("lcdwall/ZQW_Cfg.ini");
    TempDir unpacked;
    const std::string portable = unpacked.File("lcdwall-portable");
    fs::create_directory(portable);
    fs::copy_file(program_.Executable(), portable + "/lcdwall");
    giveToUser(portable);
    OpenToEveryone(unpacked.Path());
    // The read-only copy: the program's own folder, which no one but root may write.
    const std::string readOnlyCopy = program_.Executable();
    OpenToEveryone(program_.Folder());
    ProgramUnderTest::StartOptions options;
    options.user = user;
    options.environment = {{"XDG_CONFIG_HOME", configHome.Path()}};

    StartProgram(kEnglishTitle, options);
    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, kChineseTitle, kWindowMs), kChineseTitle);
    ASSERT_EQ(WaitForChange(usersFile, "", kWindowMs), "[Normal]\nLanguage_Select=0\n");
    EXPECT_FALSE(fs::exists(program_.ConfigFile()));
    ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);

    // The portable copy starts in its own language (none stored yet: English), and keeps
    // each press beside itself.
    program_.UseExecutable(portable + "/lcdwall");
    StartProgram(kEnglishTitle, options);
    std::string before;
    for (const auto& [shown, stored] :
         {std::pair{kChineseTitle, "[Normal]\nLanguage_Select=0\n"},
          std::pair{kEnglishTitle, "[Normal]\nLanguage_Select=1\n"}}) {
        Click(ctl::kLanguage);
        EXPECT_EQ(windows_.WaitForTitle(main_.id, shown, kWindowMs), shown);
        EXPECT_EQ(WaitForChange(program_.ConfigFile(), before, kWindowMs), stored);
        before = stored;
        EXPECT_FALSE(windows_.Find(kErrorBoxTitle)) << "an error box for a write that worked";
    }
    status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
    EXPECT_EQ(ReadFileBytes(usersFile), "[Normal]\nLanguage_Select=0\n");

    // Each copy starts in the language it keeps.
    StartProgram(kEnglishTitle, options);
    status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
    program_.UseExecutable(readOnlyCopy);
    StartProgram(kChineseTitle, options);
    status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

// --- Installed by root, used by an ordinary user ---

struct InstalledCase {
    const char* name;
    std::optional<std::string> installerFile;  // put beside the installed program
    std::string_view startTitle;
    std::string_view otherTitle;
    std::string afterFirstPress;  // the user's copy
    std::string afterSecondPress;
};

const std::string kInstallerFile =
    "; for every user\n[Normal]\nTitle=\"\xE5\xA4\xA7\xE5\x8E\x85\"\nTitle_English='Hall A'\n"
    "Language_Select=1\n";

const InstalledCase kInstalledCases[] = {
    {"NoInstallerFile", std::nullopt, kEnglishTitle, kChineseTitle, "[Normal]\nLanguage_Select=0\n",
     "[Normal]\nLanguage_Select=1\n"},
    // Quoted titles, as such files often hold; they stay the installer's, read from its
    // file at every start, and the user's file holds only the user's choice.
    {"InstallerFileWithQuotedTitles", kInstallerFile, "Hall A", "大厅",
     "[Normal]\nLanguage_Select=0\n", "[Normal]\nLanguage_Select=1\n"},
};

void PrintTo(const InstalledCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramInstalled : public ProgramTest, public ::testing::WithParamInterface<InstalledCase> {};

TEST_P(ProgramInstalled, AnOrdinaryUsersChoiceIsKeptInTheirOwnCopy) {
    const InstalledCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a root-owned installation and a second user need root";
    }
    TempDir root;
    OpenToEveryone(root.Path());
    const std::string prefix = root.File("usr");
    ChildOptions install;
    install.argv = {"cmake", "--install", LCDWALL_BUILD_DIR, "--prefix", prefix};
    const CommandResult installed = RunCommand(install, 120000);
    ASSERT_TRUE(installed.status.Clean()) << installed.errorOutput;
    program_.UseExecutable(prefix + "/bin/lcdwall");
    if (c.installerFile) {
        WriteFileBytes(program_.ConfigFile(), *c.installerFile);
        fs::permissions(program_.ConfigFile(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    }
    std::vector<std::string> programFolderBefore;
    for (const auto& entry : fs::directory_iterator(prefix + "/bin")) {
        programFolderBefore.push_back(entry.path().filename().string());
    }

    // The user's home, with the usual ~/.config below it.
    TempDir home;
    ASSERT_EQ(::chown(home.Path().c_str(), kNobody, kNobody), 0);
    const std::string userCopy = home.File(".config/lcdwall/ZQW_Cfg.ini");
    ProgramUnderTest::StartOptions asUser;
    asUser.user = kNobody;
    asUser.environment = {{"HOME", home.Path()}, {"XDG_CONFIG_HOME", std::nullopt}};

    StartProgram(c.startTitle, asUser);
    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, c.otherTitle, kWindowMs), c.otherTitle);
    EXPECT_EQ(WaitForChange(userCopy, "", kWindowMs), c.afterFirstPress);
    EXPECT_FALSE(windows_.Find(kErrorBoxTitle)) << "an error box for a write that worked";
    ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);

    StartProgram(c.otherTitle, asUser);
    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, c.startTitle, kWindowMs), c.startTitle);
    EXPECT_EQ(WaitForChange(userCopy, c.afterFirstPress, kWindowMs), c.afterSecondPress);
    EXPECT_FALSE(windows_.Find(kErrorBoxTitle));
    status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);

    // The installation is as root left it.
    std::vector<std::string> programFolderAfter;
    for (const auto& entry : fs::directory_iterator(prefix + "/bin")) {
        programFolderAfter.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(programFolderAfter, programFolderBefore);
    if (c.installerFile) {
        EXPECT_EQ(ReadFileBytes(program_.ConfigFile()), *c.installerFile);
    }
}

INSTANTIATE_TEST_SUITE_P(Installations, ProgramInstalled, ::testing::ValuesIn(kInstalledCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A program folder whose name is not UTF-8 ---

TEST_F(ProgramConfigFolder, AFolderNamedInGbkKeepsItsOwnSettings) {
    // "中文" in GBK, as a Chinese archive unpacked here names the folder.
    const std::string folder = program_.Folder() + "/\xD6\xD0\xCE\xC4";
    fs::create_directory(folder);
    fs::copy_file(program_.Executable(), folder + "/lcdwall");
    program_.UseExecutable(folder + "/lcdwall");
    const std::string settings = "[Normal]\nLanguage_Select=0\nTitle=\xE5\xA4\xA7\xE5\x8E\x85\n";
    WriteFileBytes(program_.ConfigFile(), settings);
    // The folder it is started from holds settings of its own, which must not count.
    TempDir startFolder;
    const std::string decoy = "[Normal]\nLanguage_Select=1\nTitle_English=Decoy\n";
    WriteFileBytes(startFolder.File("ZQW_Cfg.ini"), decoy);
    ProgramUnderTest::StartOptions fromElsewhere;
    fromElsewhere.workingDirectory = startFolder.Path();

    StartProgram("大厅", fromElsewhere);
    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, kEnglishTitle, kWindowMs), kEnglishTitle);
    EXPECT_EQ(WaitForChange(program_.ConfigFile(), settings, kWindowMs),
              Replaced(settings, "Language_Select=0", "Language_Select=1"));
    ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
    StartProgram(kEnglishTitle, fromElsewhere);
    status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
    EXPECT_EQ(ReadFileBytes(startFolder.File("ZQW_Cfg.ini")), decoy);
}

// --- A hostile link in a shared folder ---

struct HostileLinkCase {
    const char* name;
    bool targetExists;
};

void PrintTo(const HostileLinkCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramHostileLink : public ProgramTest,
                           public ::testing::WithParamInterface<HostileLinkCase> {};

// The program lies in a folder everyone may write to (sticky, like /tmp). Another user has
// put a link there named like the settings file, aimed at a file of root's choosing. Root
// runs the program and presses the language button: the link is neither read nor written
// through; the choice goes to root's own copy.
TEST_P(ProgramHostileLink, IsNotFollowed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a link owned by another user needs root";
    }
    TempDir elsewhere;
    const std::string victim = elsewhere.File(GetParam().targetExists ? "passwd" : "profile");
    const std::string victimBytes = "[Normal]\nLanguage_Select=0\nTitle=Taken over\n";
    if (GetParam().targetExists) {
        WriteFileBytes(victim, victimBytes);
    }
    OpenToEveryone(program_.Folder(), fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink(victim, program_.ConfigFile());
    ASSERT_EQ(::lchown(program_.ConfigFile().c_str(), kNobody, kNobody), 0);
    TempDir configHome;
    ProgramUnderTest::StartOptions asRoot;
    asRoot.environment = {{"XDG_CONFIG_HOME", configHome.Path()}};

    StartProgram(kEnglishTitle, asRoot);
    Click(ctl::kLanguage);
    EXPECT_EQ(windows_.WaitForTitle(main_.id, kChineseTitle, kWindowMs), kChineseTitle);
    EXPECT_EQ(WaitForChange(configHome.File("lcdwall/ZQW_Cfg.ini"), "", kWindowMs),
              "[Normal]\nLanguage_Select=0\n");
    EXPECT_FALSE(windows_.Find(kErrorBoxTitle));
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);

    if (GetParam().targetExists) {
        EXPECT_EQ(ReadFileBytes(victim), victimBytes);
    } else {
        EXPECT_FALSE(fs::exists(victim)) << "created through the link";
    }
    EXPECT_TRUE(fs::is_symlink(program_.ConfigFile()));
}

INSTANTIATE_TEST_SUITE_P(Links, ProgramHostileLink,
                         ::testing::Values(HostileLinkCase{"ToAnExistingFile", true},
                                           HostileLinkCase{"ToNoFileYet", false}),
                         [](const auto& info) { return std::string(info.param.name); });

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
        // Ten megabytes read, rewritten and flushed to disk by a sanitized build on a busy
        // machine can take longer than a window takes to appear.
        constexpr int kBigFileWrittenMs = 60000;
        const std::string after = WaitForChange(program_.ConfigFile(), content, kBigFileWrittenMs);
        ASSERT_TRUE(after != content) << "the file was not written";
        if (c.changedInPlace) {
            const std::string expected =
                Replaced(content, "Language_Select=0", "Language_Select=1");
            std::size_t differs = 0;
            while (differs < after.size() && differs < expected.size() &&
                   after[differs] == expected[differs]) {
                ++differs;
            }
            EXPECT_TRUE(after == expected)
                << "the file (" << after.size() << " bytes) is not the old one (" << content.size()
                << " bytes) with the one value changed; from byte " << differs << " it reads \""
                << after.substr(differs, 60) << "\" instead of \"" << expected.substr(differs, 60)
                << "\"";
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
