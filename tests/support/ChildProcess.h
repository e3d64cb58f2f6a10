#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// How a child process ended.
struct ExitStatus {
    bool exited = false;  // by exit() or return from main; `code` holds the code
    int code = -1;
    int signal = 0;  // the signal that ended it, when it did not exit

    bool Clean() const { return exited && code == 0; }
};
std::string Describe(const ExitStatus& status);  // "exit code 0", "killed by signal 11"

struct ChildOptions {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no '/'
    // Changes to the test's own environment: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::string workingDirectory;   // empty: the test's own
    std::string stdoutPath;         // empty: /dev/null; otherwise created or truncated
    std::string stderrPath;         // empty: /dev/null; otherwise created or truncated
    std::vector<int> inheritedFds;  // descriptors the child keeps under the same numbers
    std::optional<uid_t> user;      // run as this user (and group `group`), no extra groups
    std::optional<gid_t> group;
    std::vector<gid_t> groups;  // with `user`: these supplementary groups instead of none
    // ioctl() requests the program's kernel refuses with ENOSYS (RefuseIoctls), as an
    // emulator's does; the child ends with code 126 where that cannot be arranged.
    std::vector<unsigned long> refusedIoctls;
};

// A process started by a test. Every wait on it is bounded, and one that is still running
// when the object goes away is killed and reaped, so a failing test leaves nothing behind.
class ChildProcess {
  public:
    explicit ChildProcess(const ChildOptions& options);  // throws when it cannot start
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // The exit status once the child has ended within timeoutMs; nullopt if it still runs.
    std::optional<ExitStatus> WaitForExit(int timeoutMs);
    void Signal(int signal);
    // SIGTERM, then SIGKILL after graceMs; always reaps. Returns how it ended.
    ExitStatus Stop(int graceMs);

  private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Runs a command to its end (bounded: killed after timeoutMs) and returns its status and
// what it wrote to stderr.
struct CommandResult {
    ExitStatus status;
    bool timedOut = false;
    std::string errorOutput;
};
CommandResult RunCommand(ChildOptions options, int timeoutMs);

// The resident memory of a process, in kB; -1 when it cannot be read.
long ResidentKb(pid_t pid);

}  // namespace testing_support
