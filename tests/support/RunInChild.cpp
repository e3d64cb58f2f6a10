/*
 * Forks a child that may drop its rights, enters the folder by a descriptor opened beforehand and
 * exits with the action's result, which the parent waits for.
 */
#include "support/RunInChild.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

int RunInChild(const std::string& folder, Rights rights, const std::function<int()>& action) {
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (rights == Rights::kUnprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(100);
        }
        if (::fchdir(folderFd) != 0) {
            ::_exit(101);
        }
        ::_exit(action());
    }
    ::close(folderFd);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    const int code = WEXITSTATUS(status);
    // Exit codes 100 and 101 mark a failed setup, so every code of 100 or more, the action's own
    // included, becomes -1.
    return code >= 100 ? -1 : code;
}

}  // namespace testing_support
