#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testing_support {

// The lcdwall executable as an operator installs and runs it.
//
// The constructor copies the executable into a fresh folder of its own: the program keeps
// ZQW_Cfg.ini beside its executable, so every test gets its own configuration. Each Start
// runs that copy on an X display, from a working folder other than its own, with the
// serial ports of a ports folder (LCDWALL_PORTS_DIR). At most one instance runs at a time;
// one still running when the object goes away is killed.
//
// The sanitizers stay on, except leak detection: the Qt and X libraries keep one-time
// allocations until exit, and our own code's leaks are checked in-process by the window
// tests. Anything a sanitizer reports shows in SanitizerReports().
class ProgramUnderTest {
  public:
    explicit ProgramUnderTest(const std::string& executable);
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    const std::string& Folder() const { return programFolder_; }  // the program's own
    std::string Executable() const;
    std::string ConfigFile() const;  // Folder()/ZQW_Cfg.ini

    // Runs `executable` where it lies (installed into a prefix, in a folder with an odd
    // name) instead of the copy made at construction.
    void UseExecutable(const std::string& executable);

    struct StartOptions {
        std::string display;           // e.g. ":3"
        std::string portsDir;          // LCDWALL_PORTS_DIR; empty leaves it unset
        std::string workingDirectory;  // empty: a folder of the object's own
        std::optional<uid_t> user;     // run as this user (its own group)
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    };
    void Start(const StartOptions& options);

    bool Running();
    pid_t Pid() const;
    // How the last run ended, once it has within timeoutMs; nullopt if it still runs.
    std::optional<ExitStatus> WaitForExit(int timeoutMs);
    void Kill();

    const std::string& WorkingDirectory() const { return workingDirectory_; }
    std::string ErrorOutput() const;  // everything the last run wrote to stderr so far
    // The lines of ErrorOutput() in which a sanitizer reports an error.
    std::vector<std::string> SanitizerReports() const;

  private:
    TempDir folder_;
    std::string programFolder_ = folder_.Path();
    std::string executable_;
    TempDir elsewhere_;  // the default working folder, and the runs' stderr files
    std::unique_ptr<ChildProcess> process_;
    std::string workingDirectory_;
    std::string errorPath_;
    int runs_ = 0;
};

}  // namespace testing_support
