/*
 * Starts a test's child processes and waits for them, always within a bound. The constructor first
 * does everything that allocates: it finds the program in PATH, builds the environment and pointer
 * arrays, and opens the output files. It then starts the child with fork and exec when a user
 * change or refused ioctls are asked for, and with posix_spawn otherwise. Both routes give the
 * child /dev/null as stdin, the default SIGPIPE handling and the inherited descriptors.
 * WaitForExit polls waitpid and keeps the result in status_, which Signal, Stop and the destructor
 * check so that a reaped pid is never signalled again.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/RefusedIoctls.h"
#include "support/TempDir.h"

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// A name containing '/' is used as given; otherwise each PATH entry is tried in order and the
// first executable match wins.
std::string FindInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    // The fallback search path when PATH is unset.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        // find returns npos for the last entry, and min turns that into the end of the string.
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    throw std::runtime_error("cannot find " + name + " in PATH");
}

// A map keeps one value per name, so an override replaces the inherited value. The output comes
// out sorted by name, and an environment entry without '=' is dropped.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : options.environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : variables) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers point into `texts`, so they stay valid only while `texts` lives unchanged. The
// trailing null ends the array as execve and posix_spawn expect.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// O_CLOEXEC keeps this descriptor out of the child except through the dup2 onto stdout or stderr.
int OpenOutput(const std::string& path) {
    const int fd = path.empty()
                       ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                       : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + (path.empty() ? "/dev/null" : path) + ": " +
                                 std::strerror(errno));
    }
    return fd;
}

// A child killed by a signal keeps code -1 and exited false. A status that is neither exited nor
// signalled leaves signal at 0.
ExitStatus StatusOf(int raw) {
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    return status;
}

// Only async-signal-safe calls between fork and exec: the test process has threads.
[[noreturn]] void ExecChild(const ChildOptions& options, const char* program, char** argv,
                            char** envp, int out, int err) {
    ::signal(SIGPIPE, SIG_DFL);
    // Exit code 126 marks a failure in setting up the child; 127 means execve itself failed.
    if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        ::_exit(126);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) {
        ::dup2(in, STDIN_FILENO);
    }
    // Clearing FD_CLOEXEC on the child's copy is what lets execve keep these descriptors under the
    // same numbers.
    for (int fd : options.inheritedFds) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) < 0) {
            ::_exit(126);
        }
    }
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
        ::_exit(126);
    }
    if (options.user) {
        // The group defaults to the user's numeric id. setgroups and setgid come before setuid
        // because they need privileges that the process loses once setuid has run.
        const gid_t group = options.group ? *options.group : static_cast<gid_t>(*options.user);
        if (::setgroups(options.groups.size(),
                        options.groups.empty() ? nullptr : options.groups.data()) != 0 ||
            ::setgid(group) != 0 || ::setuid(*options.user) != 0) {
            ::_exit(126);
        }
    }
    if (!options.refusedIoctls.empty() &&
        !RefuseIoctls(options.refusedIoctls.data(), options.refusedIoctls.size(), ENOSYS)) {
        ::_exit(126);
    }
    ::execve(program, argv, envp);
    ::_exit(127);
}

// Returns posix_spawn's error number, 0 on success, rather than setting errno, and writes the
// child's pid into `pid`.
int Spawn(const ChildOptions& options, const std::string& program, char** argv, char** envp,
          int out, int err, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int fd : options.inheritedFds) {
        // A descriptor duplicated onto itself loses its close-on-exec flag.
        ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
    }
    if (!options.workingDirectory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // The child gets SIGPIPE at its default action and no blocked signals, matching ExecChild,
    // whatever the test process itself has set.
    sigset_t defaults;
    sigset_t none;
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace

std::string Describe(const ExitStatus& status) {
    if (status.exited) {
        return "exit code " + std::to_string(status.code);
    }
    return "killed by signal " + std::to_string(status.signal) + " (" + ::strsignal(status.signal) +
           ")";
}

ChildProcess::ChildProcess(const ChildOptions& options) {
    if (options.argv.empty()) {
        throw std::invalid_argument("ChildProcess needs a program");
    }
    // All lookups, copies and opens happen before any fork, so the forked child needs only the
    // calls in ExecChild.
    const std::string program = FindInPath(options.argv[0]);
    std::vector<std::string> argvTexts = options.argv;
    std::vector<std::string> envTexts = ChildEnvironment(options);
    std::vector<char*> argv = Pointers(argvTexts);
    std::vector<char*> envp = Pointers(envTexts);
    const int out = OpenOutput(options.stdoutPath);
    const int err = OpenOutput(options.stderrPath);

    int error = 0;
    if (options.user || !options.refusedIoctls.empty()) {
        // Only a fork can change the user or the kernel's answers before the program runs.
        pid_ = ::fork();
        if (pid_ == 0) {
            ExecChild(options, program.c_str(), argv.data(), envp.data(), out, err);
        }
        // fork reports failure through errno; it is turned into the same error-number form that
        // Spawn returns.
        error = pid_ < 0 ? errno : 0;
    } else {
        // posix_spawn does not copy the test's address space (large under the sanitizers),
        // which makes starting the many short xdotool runs several times cheaper.
        error = Spawn(options, program, argv.data(), envp.data(), out, err, pid_);
    }
    ::close(out);
    ::close(err);
    // Both outcomes have already closed the parent's copies of out and err. Setting pid_ to -1
    // keeps the destructor from killing anything after the throw.
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
}

// Only a child that has not been reaped is killed. waitpid is retried on EINTR, so no zombie is
// left behind.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::Running() {
    // Running is a wait with a zero timeout, so it also reaps a child that has already ended.
    return !WaitForExit(0);
}

std::optional<ExitStatus> ChildProcess::WaitForExit(int timeoutMs) {
    if (status_) {
        return status_;
    }
    // Even with a timeout of 0, waitpid is polled once before the deadline is checked.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
        if (got == pid_) {
            status_ = StatusOf(raw);
            return status_;
        }
        // A return of 0 means the child still runs; EINTR is simply retried on the next pass.
        if (got < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ChildProcess::Signal(int signal) {
    // Once status_ is set the pid has been reaped and may belong to another process, so no signal
    // is sent.
    if (!status_) {
        ::kill(pid_, signal);
    }
}

ExitStatus ChildProcess::Stop(int graceMs) {
    Signal(SIGTERM);
    if (const auto status = WaitForExit(graceMs)) {
        return *status;
    }
    Signal(SIGKILL);
    // SIGKILL cannot be caught, so this loop ends once the kernel has ended the child.
    for (;;) {
        if (const auto status = WaitForExit(1000)) {
            return *status;
        }
    }
}

// Because options is taken by value, stderrPath can point into the scratch folder without changing
// the caller's options.
CommandResult RunCommand(ChildOptions options, int timeoutMs) {
    TempDir scratch;
    options.stderrPath = scratch.File("stderr");
    CommandResult result;
    ChildProcess child(options);
    if (const auto status = child.WaitForExit(timeoutMs)) {
        result.status = *status;
    } else {
        result.timedOut = true;
        // On a timeout, Stop(0) sends SIGTERM, polls once, and then uses SIGKILL.
        result.status = child.Stop(0);
    }
    result.errorOutput = ReadFileBytes(options.stderrPath);
    return result;
}

// Reads the VmRSS line of /proc/<pid>/status. stol skips the blanks after the colon and stops at "
// kB". The result is -1 if the file cannot be read or has no such line.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(std::strlen("VmRSS:")));
        }
    }
    return -1;
}

}  // namespace testing_support
