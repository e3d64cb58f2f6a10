// UUCP lock files, as minicom, picocom and cu leave them: a live holder keeps the port
// from opening, a dead one's lock is cleared, and ours lasts exactly as long as the port
// is open. Real pseudo-terminals; the lock folder is a temporary one (LCDWALL_LOCK_DIR).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "device_link/OpenFailureText.h"
#include "device_link/Serialport.h"
#include "platform/UucpLock.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/RunInChild.h"
#include "support/TempDir.h"

using device_link::kControllerBaudRate;
using device_link::OpenFailureReason;
using device_link::TSerialPort;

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

// Sets the file's times to an hour ago.
void Backdate(const std::string& path) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const timespec hourAgo{now.tv_sec - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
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
        // Past the time its maker had to write its id into it.
        Backdate(LockFile());
        TSerialPort port;
        ASSERT_TRUE(port.Open(1, kControllerBaudRate));
        EXPECT_EQ(ReadFileBytes(LockFile()), HdbText(::getpid()));
        port.Close();
        EXPECT_FALSE(fs::exists(LockFile()));
    }
}

TEST_F(SerialPortLockTest, AFreshLockThatNamesNoProcessYetIsHeld) {
    // minicom and others create the file first and write their id into it after.
    for (const std::string content : {"", "garbage\n", "      "}) {
        SCOPED_TRACE("\"" + content + "\"");
        WriteFileBytes(LockFile(), content);
        TSerialPort port;
        EXPECT_FALSE(port.Open(1, kControllerBaudRate));
        EXPECT_EQ(port.LastOpenFailure(), platform::OpenFailure::InUse);
        EXPECT_EQ(ReadFileBytes(LockFile()), content) << "the lock in the making was touched";
    }
}

TEST_F(SerialPortLockTest, AStaleLockReplacedByALiveOneWhileBeingClearedIsKept) {
    // The moment between finding a lock stale and removing it: another program clears the
    // same stale lock and takes the port with a lock of its own.
    LiveProcess other;
    WriteFileBytes(LockFile(), HdbText(DeadPid()));
    int races = 0;
    platform::SetStaleLockHook([&](const std::string& path) {
        if (races++ == 0) {
            const std::string made = locks.File("other-program");
            WriteFileBytes(made, HdbText(other.pid()));
            ASSERT_EQ(::rename(made.c_str(), path.c_str()), 0);
        }
    });
    TSerialPort port;
    const bool opened = port.Open(1, kControllerBaudRate);
    platform::SetStaleLockHook({});
    EXPECT_FALSE(opened) << "the port opened over a live holder's lock";
    EXPECT_EQ(port.LastOpenFailure(), platform::OpenFailure::InUse);
    EXPECT_EQ(ReadFileBytes(LockFile()), HdbText(other.pid()));
    // Nothing of the clearing was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(locks.Path()), fs::directory_iterator()), 1);
}

TEST_F(SerialPortLockTest, ALinkPlantedAtTheLocksNameDoesNotLeaveThePortUnlocked) {
    TempDir elsewhere;
    const struct {
        const char* what;
        std::string target;
    } cases[] = {{"dangling", elsewhere.File("nothing-here")},
                 {"to a file naming a live process", elsewhere.File("fake-lock")}};
    WriteFileBytes(elsewhere.File("fake-lock"), HdbText(::getppid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::symlink(c.target.c_str(), LockFile().c_str()), 0);
        TSerialPort port;
        // The link is no lock and is cleared (the folder lets us): the port opens under a
        // lock of its own.
        ASSERT_TRUE(port.Open(1, kControllerBaudRate));
        EXPECT_FALSE(fs::is_symlink(LockFile()));
        EXPECT_EQ(ReadFileBytes(LockFile()), HdbText(::getpid()));
        port.Close();
        EXPECT_FALSE(fs::exists(fs::symlink_status(LockFile())));
    }
    EXPECT_EQ(ReadFileBytes(elsewhere.File("fake-lock")), HdbText(::getppid()));
}

TEST_F(SerialPortLockTest, ADeviceNodeKeptElsewhereIsLockedUnderTheDevicesOwnName) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    // A ports folder may hold device nodes of its own; other programs lock the device
    // by its name in /dev. (A pseudo-terminal's terminal side opens only through its
    // own folder, so the lock is looked at without opening.)
    const struct {
        const char* what;
        std::string device;
    } cases[] = {{"a device the kernel names", "/dev/null"},
                 {"a pseudo-terminal", wall.SlavePath()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat device {};
        ASSERT_EQ(::stat(c.device.c_str(), &device), 0);
        const std::string node = ports.Path() + "/com9";
        fs::remove(node);
        ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, device.st_rdev), 0);
        const std::string ownLock = locks.File(platform::UucpLockName(c.device));

        const platform::UucpLock lock = platform::TakeUucpLock(node);
        EXPECT_EQ(lock.state, platform::UucpLock::State::Taken);
        EXPECT_EQ(lock.path, ownLock);
        EXPECT_EQ(ReadFileBytes(ownLock), HdbText(::getpid()));
        EXPECT_FALSE(fs::exists(locks.File("LCK..com9")));
        platform::ReleaseUucpLock(lock.path);

        // Someone else's lock under the device's name keeps the node from locking.
        LiveProcess holder;
        WriteFileBytes(ownLock, HdbText(holder.pid()));
        EXPECT_EQ(platform::TakeUucpLock(node).state, platform::UucpLock::State::Held);
        fs::remove(ownLock);
    }
}

TEST_F(SerialPortLockTest, AnOldLockWeMayNotReadIsHeld) {
    // Another user's lock, closed to us: whether its holder lives, nothing can tell us, so
    // the device is in use however old the lock, and the lock stays.
    ASSERT_EQ(::chmod(locks.Path().c_str(), 01777), 0);  // as /run/lock
    WriteFileBytes(LockFile(), HdbText(DeadPid()));
    Backdate(LockFile());
    // As root the check runs as another user, for whom 0600 closes it; otherwise as
    // ourselves, for whom only 0000 does.
    ASSERT_EQ(::chmod(LockFile().c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
    const std::string device = wall.SlavePath();
    const int state =
        testing_support::RunInChild(locks.Path(), testing_support::Rights::kUnprivileged, [&] {
            ::setenv("LCDWALL_LOCK_DIR", ".", 1);
            return static_cast<int>(platform::TakeUucpLock(device).state);
        });
    EXPECT_EQ(state, static_cast<int>(platform::UucpLock::State::Held));
    EXPECT_TRUE(fs::exists(LockFile()));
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
