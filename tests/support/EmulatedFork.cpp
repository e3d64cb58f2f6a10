// Built into the tests of a cross build only, which run under qemu-user: there a child made
// by the C library's fork() spins before it returns (qemu-user 7.2 of Debian 12), while one
// made by the bare clone system call runs. The tests fork only to change a child's user or
// limits and then exec or _exit, so the library's fork handlers are not missed.

#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

extern "C" pid_t fork() noexcept {
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
}
