#pragma once

// Waiting without polling: a wake-up one thread gives another, and a bounded wait on a few
// descriptors at once. Each waiting thread sleeps in the kernel until something happens,
// so an idle program makes no wake-ups at all.

#include <span>
#include <vector>

namespace platform {

class Wakeup {
  public:
    Wakeup();  // throws std::system_error when the system has no descriptor left
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Makes Fd() readable until Clear(); safe from any thread and from a signal handler.
    void Signal();
    void Clear();
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Waits until at least one of `fds` is readable, hung up or in error, at most limitMs
// (-1: no limit). Which of them are; all false when the time ran out.
std::vector<bool> WaitReadable(std::span<const int> fds, int limitMs);

// One descriptor of a wait on several, and what the wait found.
struct Waited {
    int fd = -1;
    bool wantWrite = false;  // also wake when it takes more output
    bool readable = false;   // or hung up, or in error
    bool writable = false;
};
// Waits until something is found for at least one entry, at most limitMs (-1: no limit).
void WaitFor(std::span<Waited> entries, int limitMs);

}  // namespace platform
