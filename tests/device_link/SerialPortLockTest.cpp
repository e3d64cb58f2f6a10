// UUCP lock files, as minicom, picocom and cu leave them: a live holder keeps the port
// from opening, a dead one's lock is cleared, and ours lasts exactly as long as the port
// is open. Real pseudo-terminals; the lock folder is a temporary one (LCDWALL_LOCK_DIR).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "device_link/OpenFailureText.h"
#include "device_link/Serialport.h"
#include "platform/UucpLock.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

namespace {

using testing_support::PortsDir;
using testing_support::PseudoTerminal;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
namespace fs = std::filesystem;

std::string HdbText(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A process that lives until the object goes away.
class LiveProcess {
  public:
    LiveProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            for (;;) {
                ::pause();
            }
        }
    }
    ~LiveProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// The id of a process that has ended (and been reaped).
pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

class SerialPortLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* before = std::getenv("LCDWALL_LOCK_DIR")) {
            previous_ = before;
        }
        ::setenv("LCDWALL_LOCK_DIR", locks.Path().c_str(), 1);
        ports.Link("com1", wall.SlavePath());
    }
    void TearDown() override {
        if (previous_) {
            ::setenv("LCDWALL_LOCK_DIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("LCDWALL_LOCK_DIR");
        }
    }
    std::string LockFile() const { return locks.File(platform::UucpLockName(wall.SlavePath())); }

    TempDir locks;
    PseudoTerminal wall;
    PortsDir ports;

  private:
    std::optional<std::string> previous_;
};

TEST(UucpLockName, IsTheDeviceBelowDevWithSlashesMadeUnderscores) {
    const struct {
        const char* device;
        const char* name;
    } cases[] = {{"/dev/ttyUSB0", "LCK..ttyUSB0"},
                 {"/dev/ttyS0", "LCK..ttyS0"},
                 {"/dev/pts/3", "LCK..pts_3"},
                 {"/tmp/ports/node", "LCK..node"}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::UucpLockName(c.device), c.name);
    }
}

TEST_F(SerialPortLockTest, AnOpenPortHoldsALockInTheHdbFormatUntilItCloses) {
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, kControllerBaudRate));
    EXPECT_EQ(ReadFileBytes(LockFile()), HdbText(::getpid()));

    port.Close();
    EXPECT_FALSE(fs::exists(LockFile()));
    // Nothing else was left behind in the folder.
    EXPECT_TRUE(fs::is_empty(locks.Path()));
}

TEST_F(SerialPortLockTest, ALiveHoldersLockKeepsThePortFromOpening) {
    LiveProcess holder;
    std::string binaryPid(sizeof(int), '\0');
    const int pid = holder.pid();
    std::memcpy(binaryPid.data(), &pid, sizeof pid);
    const struct {
        const char* what;
        std::string content;
    } cases[] = {{"HDB text", HdbText(holder.pid())},
                 {"text without padding", std::to_string(holder.pid()) + "\n"},
                 {"binary, as old programs write it", binaryPid}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(LockFile(), c.content);
        TSerialPort port;
        EXPECT_FALSE(port.Open(1, kControllerBaudRate));
        EXPECT_EQ(port.LastOpenFailure(), platform::OpenFailure::InUse);
        EXPECT_EQ(OpenFailureReason(port.LastOpenFailure(), port.LastOpenDevice(), 1),
                  wall.SlavePath() + " is in use by another program.");
        EXPECT_EQ(ReadFileBytes(LockFile()), c.content) << "the holder's lock was touched";
    }
}

TEST_F(SerialPortLockTest, AStaleLockIsClearedAndTheOpenTakesItsPlace) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {{"a process that has ended", HdbText(DeadPid())},
                 {"an earlier process that had this one's id", HdbText(::getpid())},
                 {"no process at all", "garbage\n"},
                 {"a number no process id can be", "4294967295\n"},
                 {"an empty file", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(LockFile(), c.content);
        TSerialPort port;
        ASSERT_TRUE(port.Open(1, kControllerBaudRate));
        EXPECT_EQ(ReadFileBytes(LockFile()), HdbText(::getpid()));
        port.Close();
        EXPECT_FALSE(fs::exists(LockFile()));
    }
}

TEST_F(SerialPortLockTest, ALockFolderWeMayNotUseLeavesTheOtherLocksToGuardThePort) {
    ::setenv("LCDWALL_LOCK_DIR", locks.File("missing").c_str(), 1);
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, kControllerBaudRate));
    TSerialPort second;
    EXPECT_FALSE(second.Open(1, kControllerBaudRate));
    EXPECT_EQ(second.LastOpenFailure(), platform::OpenFailure::InUse);
}

TEST_F(SerialPortLockTest, ADeviceOpenedThroughALinkIsLockedUnderItsOwnName) {
    TSerialPort port;
    ASSERT_TRUE(port.OpenDevice(ports.Path() + "/com1", kControllerBaudRate));
    EXPECT_EQ(ReadFileBytes(LockFile()), HdbText(::getpid()));
    port.Close();
    EXPECT_TRUE(fs::is_empty(locks.Path()));
}

TEST_F(SerialPortLockTest, AFilePlantedInTheLockFolderIsNeitherWrittenThroughNorInTheWay) {
    // Anyone may write in the lock folder, and our process id is no secret: a link laid
    // where a lock-in-the-making could go must not be followed, nor stop the lock.
    TempDir elsewhere;
    const std::string victim = elsewhere.File("victim");
    WriteFileBytes(victim, "keep\n");
    ASSERT_EQ(::symlink(victim.c_str(), locks.File("LTMP." + std::to_string(::getpid())).c_str()),
              0);
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, kControllerBaudRate));
    EXPECT_EQ(ReadFileBytes(LockFile()), HdbText(::getpid()));
    EXPECT_EQ(ReadFileBytes(victim), "keep\n");
}

TEST_F(SerialPortLockTest, APortLostWhileOpenGivesItsLockBack) {
    TSerialPort port;
    ASSERT_TRUE(port.Open(1, kControllerBaudRate));
    ASSERT_TRUE(fs::exists(LockFile()));
    wall.HangUp();
    EXPECT_FALSE(port.CheckLink());
    EXPECT_FALSE(fs::exists(LockFile())) << "a lost port kept its lock";
}

TEST_F(SerialPortLockTest, ALockTakenByAFailedOpenIsGivenBack) {
    // The device opens and is locked, then refuses the line settings.
    TSerialPort port;
    EXPECT_FALSE(port.Open(1, 12345));
    EXPECT_EQ(port.LastOpenFailure(), platform::OpenFailure::SettingsRefused);
    EXPECT_FALSE(fs::exists(LockFile()));
}

TEST_F(SerialPortLockTest, TheLockIsReadableByOthersWhateverTheUmask) {
    const mode_t before = ::umask(077);
    TSerialPort port;
    const bool opened = port.Open(1, kControllerBaudRate);
    ::umask(before);
    ASSERT_TRUE(opened);
    struct stat info {};
    ASSERT_EQ(::stat(LockFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
