#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace figures {

using Clock = std::chrono::steady_clock;

// The program's own one-byte writes (each byte of a frame is its own write), with the time
// each write() returned, taken by the kernel through perf's syscall tracepoints on
// CLOCK_MONOTONIC, the clock of steady_clock.
//
// A pseudo-terminal hands written bytes to its master through a kernel worker thread that
// runs at ordinary priority, so on a busy machine bytes reach the master late, by
// different amounts. These times are free of that: what the program did, not the line.
class WriteTrace {
  public:
    // Starts perf on the process; throws when perf is missing or refuses.
    explicit WriteTrace(pid_t pid);
    ~WriteTrace();
    WriteTrace(const WriteTrace&) = delete;
    WriteTrace& operator=(const WriteTrace&) = delete;

    // Ends the tracing and returns when each one-byte write returned, in order.
    std::vector<Clock::time_point> Stop();

  private:
    testing_support::TempDir folder_;
    std::unique_ptr<testing_support::ChildProcess> perf_;
};

}  // namespace figures
