// How the program ends and how it shares ports: a kill (SIGTERM), Ctrl+C (SIGINT) or the
// end of a login session (SIGHUP) while connected ends it in order, exit status 0, with the
// port free for anyone and its lock file gone; UUCP lock files of other programs are
// honoured; the ports folder is the whole map even when it is removed or named relative to
// where the program was started; the trace shows each frame when asked for.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "program/ProgramFixture.h"
#include "support/RunInChild.h"

namespace program_test {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string LockName(const std::string& device) {
    // The device below /dev, slashes made underscores: /dev/pts/3 -> LCK..pts_3.
    std::string name = device.substr(std::string("/dev/").size());
    for (char& c : name) {
        c = c == '/' ? '_' : c;
    }
    return "LCK.." + name;
}

std::string HdbText(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// --- Signals ---

struct SignalCase {
    const char* name;
    int signal;
    bool asNobody;  // the program runs as an ordinary user
};

const SignalCase kSignalCases[] = {
    {"Term", SIGTERM, false},      {"Int", SIGINT, false},      {"Hup", SIGHUP, false},
    {"TermAsUser", SIGTERM, true}, {"HupAsUser", SIGHUP, true},
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgramSignal : public ProgramTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(ProgramSignal, WhileConnectedEndsInOrderAndLeavesThePortFree) {
    const SignalCase& c = GetParam();
    PseudoTerminal wall;
    LineRecorder line(wall);
    const std::string device = wall.SlavePath();
    LinkPort("com1", device);
    TempDir locks;
    ProgramUnderTest::StartOptions options;
    options.environment.push_back({"LCDWALL_LOCK_DIR", locks.Path()});
    if (c.asNobody) {
        ASSERT_EQ(::chown(device.c_str(), kNobody, kNobody), 0);
        fs::permissions(locks.Path(), fs::perms::all);
        fs::permissions(ports_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                           fs::perms::group_exec | fs::perms::others_read |
                                           fs::perms::others_exec);
        fs::permissions(program_.Folder(), fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
        options.user = kNobody;
    }
    StartProgram(kEnglishTitle, options);
    Connect(wall);
    std::size_t offset = 0;
    Click(ctl::kCaptionOn);
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
    const std::string lockFile = locks.File(LockName(device));
    EXPECT_EQ(ReadFileBytes(lockFile), HdbText(program_.Pid()));

    ASSERT_EQ(::kill(program_.Pid(), c.signal), 0);
    const std::optional<ExitStatus> status = program_.WaitForExit(kExitMs);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(status->Clean()) << Describe(*status);

    EXPECT_TRUE(PortIsFree(device));
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock file stayed";
    // An ordinary user can open it at once: no exclusive mode was left on the terminal.
    const int opened = RunInChild(locks.Path(), Rights::kUnprivileged, [&device] {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 ? 0 : 1;
    });
    if (c.asNobody || ::geteuid() != 0) {
        EXPECT_EQ(opened, 0) << "the port stayed closed to an ordinary user";
    }
    ExpectSilence(line, offset, 200);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Lock files of other programs ---

using ProgramLockFile = ProgramTest;

TEST_F(ProgramLockFile, ALiveHolderKeepsThePortAndADeadOnesLockIsCleared) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    const std::string device = wall.SlavePath();
    LinkPort("com1", device);
    TempDir locks;
    ProgramUnderTest::StartOptions options;
    options.environment.push_back({"LCDWALL_LOCK_DIR", locks.Path()});
    const std::string lockFile = locks.File(LockName(device));

    // Another program (here a child of the test that sleeps) holds the port by its lock.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::pause();
        ::_exit(0);
    }
    WriteFileBytes(lockFile, HdbText(holder));
    StartProgram(kEnglishTitle, options);
    Click(ctl::kConnect);
    const WindowInfo box = WaitForBox("Warning");
    EXPECT_EQ(CopyBoxText(box).text,
              "COM open error,please check it!\n" + device + " is in use by another program.");
    DismissBox(box);
    EXPECT_EQ(ReadFileBytes(lockFile), HdbText(holder));

    // The holder ends without removing its lock: the port opens, and the lock is ours.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    Connect(wall);
    EXPECT_EQ(ReadFileBytes(lockFile), HdbText(program_.Pid()));
    std::size_t offset = 0;
    Click(ctl::kCaptionOn);
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
    EXPECT_FALSE(fs::exists(lockFile));
}

// --- The ports folder is the whole map ---

using ProgramPortsMap = ProgramTest;

TEST_F(ProgramPortsMap, AFolderRemovedWhileRunningEmptiesTheListAndOpensNothing) {
    PseudoTerminal wall;
    LineRecorder line(wall);
    LinkPort("com1", wall.SlavePath());
    StartProgram();
    ASSERT_EQ(PortListText(), "COM1");

    fs::remove_all(ports_.Path());
    WaitForPortListText("");
    Click(ctl::kConnect);
    Click(ctl::kCaptionOn);
    WaitUntilAnswering();
    EXPECT_FALSE(windows_.Find("Warning"));
    ExpectSilence(line, 0, 300);

    // Made again, it is followed again.
    fs::create_directory(ports_.Path());
    LinkPort("com1", wall.SlavePath());
    WaitForPortListText("COM1");
    Connect(wall);
    std::size_t offset = 0;
    Click(ctl::kCaptionOn);
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

TEST_F(ProgramPortsMap, ARelativeFolderIsTakenFromWhereTheProgramWasStarted) {
    PseudoTerminal wall, decoy;
    LineRecorder line(wall);
    TempDir started;
    fs::create_directory(started.File("ports"));
    fs::create_symlink(wall.SlavePath(), started.File("ports/com3"));
    // The same name beside the program, where it runs from once started.
    fs::create_directory(program_.Folder() + "/ports");
    fs::create_symlink(decoy.SlavePath(), program_.Folder() + "/ports/com5");

    ProgramUnderTest::StartOptions options;
    options.portsDir = "ports";
    options.workingDirectory = started.Path();
    StartProgram(kEnglishTitle, options);
    ASSERT_EQ(PortListText(), "COM3");
    Connect(wall);
    std::size_t offset = 0;
    Click(ctl::kCaptionOn);
    ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
    const ExitStatus status = CloseMainWindow();
    EXPECT_TRUE(status.Clean()) << Describe(status);
}

// --- The trace ---

using ProgramTrace = ProgramTest;

TEST_F(ProgramTrace, ShowsEachFrameOnStandardErrorOnlyWhenAskedFor) {
    for (const bool traced : {true, false}) {
        SCOPED_TRACE(traced ? "LCDWALL_TRACE=1" : "no trace");
        PseudoTerminal wall;
        LineRecorder line(wall);
        UnlinkPort("com1");
        LinkPort("com1", wall.SlavePath());
        ProgramUnderTest::StartOptions options;
        options.environment.push_back({"LCDWALL_TRACE", traced ? "1" : "0"});
        StartProgram(kEnglishTitle, options);
        Connect(wall);
        std::size_t offset = 0;
        Click(ctl::kCaptionOn);
        ExpectFrames(line, offset, {CommandFrame(0x3B, 1)});
        const ExitStatus status = CloseMainWindow();
        EXPECT_TRUE(status.Clean()) << Describe(status);
        const std::string output = program_.ErrorOutput();
        const bool shown =
            output.find("lcdwall: frame FF 08 3B 01 00 78 79 FF: written\n") != std::string::npos;
        EXPECT_EQ(shown, traced) << output;
        if (!traced) {
            EXPECT_EQ(output.find("lcdwall: "), std::string::npos) << output;
        }
    }
}

}  // namespace
}  // namespace program_test
