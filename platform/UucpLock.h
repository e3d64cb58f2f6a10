#pragma once

// UUCP lock files, the convention other serial programs (minicom, picocom, cu, ModemManager)
// honour: a file LCK..<device> in the lock folder holding the owner's process id as ten
// ASCII digits and a newline (the HDB format). A lock of a live process means the device
// is in use; a lock whose process has ended is stale and is removed. A lock that names no
// process is stale only once it is no longer fresh: its maker may not have written its id
// yet (minicom creates the file first and writes into it after). A lock we may not read
// (another user's, closed to us) is held: nothing tells us it is stale.
//
// The folder is /var/lock, or LCDWALL_LOCK_DIR when that is set (tests, unusual systems).

#include <functional>
#include <string>

namespace platform {

// The folder lock files go in.
std::string UucpLockFolder();

// The lock file's name for a device: LCK.. and the device's name below /dev with any
// further slash made an underscore ("/dev/ttyUSB0" gives "LCK..ttyUSB0", "/dev/pts/3"
// "LCK..pts_3"); for a device outside /dev, its file name.
std::string UucpLockName(const std::string& devicePath);

struct UucpLock {
    enum class State {
        Taken,     // the lock file is ours until released
        NotTaken,  // the folder does not let us write; nobody else holds the device
        Held,      // a live process holds it; `holder` is its id (0: a fresh lock that
                   // names no process yet, a lock we may not read, or a name taken by
                   // something that is no lock)
    };
    State state = State::NotTaken;
    std::string path;  // the lock file, when Taken
    long holder = 0;
};

// A lock that names no process counts as held for this long after it was last written.
inline constexpr int kFreshLockGraceMs = 5000;

// Takes the lock for the device at `devicePath` (links followed; a device node outside
// /dev stands for the device of the same number in /dev), removing a stale one on the way.
// Only for a device this process does not hold already (its flock is the guard): a lock
// that names this process is then a leftover of an earlier one with the same id.
UucpLock TakeUucpLock(const std::string& devicePath);

// Called with the lock file's path when a lock has been found stale, just before it is
// removed. Tests use it to have another program take the lock at that very moment.
void SetStaleLockHook(std::function<void(const std::string& path)> hook);

// Removes the lock file at `path` if it still names this process.
void ReleaseUucpLock(const std::string& path);

}  // namespace platform
