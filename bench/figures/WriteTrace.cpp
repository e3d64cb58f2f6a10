/*
 * Traces a running process's write() calls with perf and returns when each one-byte write
 * finished. The constructor starts perf record on the pid, writing into a temporary folder, and
 * waits for it to attach. Writes made before it returns may be missed. Stop sends SIGINT, waits
 * for perf to end, and turns the data into text with perf script. It then pairs each thread's
 * write entry, which carries the byte count, with that thread's next exit, which carries the
 * return value. A time is kept only when one byte was asked for and one was written.
 */
#include "figures/WriteTrace.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "figures/Interrupt.h"

namespace figures {
namespace {

using testing_support::ChildOptions;

// perf needs a moment to attach to every thread; nothing is measured before this.
constexpr int kAttachMs = 1000;
// How long Stop waits for perf record to end after SIGINT before killing it and throwing.
constexpr int kStopMs = 10000;
// Time limit for perf script to convert the recorded data.
constexpr int kScriptMs = 60000;

// "4171.381622123:" -> that time on CLOCK_MONOTONIC.
Clock::time_point ParseTime(std::string text) {
    // perf prints the time with a trailing colon, which is removed here.
    if (!text.empty() && text.back() == ':') {
        text.pop_back();
    }
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) {
        throw std::runtime_error("perf script printed an odd time: " + text);
    }
    // The fraction is padded with zeros to nine digits, so "4171.5" gives 4171 * 10^9 + 500000000
    // ns, and "4171.381622123" gives 4171381622123 ns.
    std::string fraction = text.substr(dot + 1);
    fraction.resize(9, '0');
    const long long ns = std::stoll(text.substr(0, dot)) * 1000000000LL + std::stoll(fraction);
    // The nanoseconds are taken as time since steady_clock's epoch, which the header says is
    // CLOCK_MONOTONIC, the clock perf was told to use with -k.
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

WriteTrace::WriteTrace(pid_t pid) {
    ChildOptions options;
    options.argv = {"perf",
                    "record",
                    "-q",
                    "-k",
                    "CLOCK_MONOTONIC",
                    "-e",
                    "syscalls:sys_enter_write,syscalls:sys_exit_write",
                    "-p",
                    std::to_string(pid),
                    "-o",
                    folder_.File("perf.data")};
    // perf's error output goes to a file so a failure message can quote it.
    options.stderrPath = folder_.File("record.stderr");
    perf_ = std::make_unique<testing_support::ChildProcess>(options);
    // The pause gives perf time to attach and also shows whether it ended at once.
    Pause(kAttachMs);
    if (!perf_->Running()) {
        std::string why;
        // If the stderr file cannot be read, the error is thrown with an empty reason.
        try {
            why = testing_support::ReadFileBytes(folder_.File("record.stderr"));
        } catch (const std::exception&) {
        }
        throw std::runtime_error("perf record ended at once: " + why);
    }
}

WriteTrace::~WriteTrace() = default;

std::vector<Clock::time_point> WriteTrace::Stop() {
    // SIGINT is how perf record is told to write out what it has and end.
    perf_->Signal(SIGINT);
    // If perf does not end in time, it is stopped and no writes are returned.
    if (!perf_->WaitForExit(kStopMs)) {
        perf_->Stop(0);
        throw std::runtime_error("perf record did not end within " + std::to_string(kStopMs) +
                                 " ms");
    }
    ChildOptions options;
    // Each line then starts with the thread id, the time and the event name, followed by the
    // tracepoint's arguments.
    options.argv = {
        "perf", "script", "-i", folder_.File("perf.data"), "--ns", "-F", "tid,time,event,trace"};
    options.stdoutPath = folder_.File("script.txt");
    const testing_support::CommandResult result = testing_support::RunCommand(options, kScriptMs);
    if (result.timedOut || !result.status.Clean()) {
        throw std::runtime_error("perf script failed: " + result.errorOutput);
    }

    std::istringstream lines(testing_support::ReadFileBytes(folder_.File("script.txt")));
    std::map<std::string, long> pendingCount;  // by thread: the count of its open write()
    std::vector<Clock::time_point> writes;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string tid, time, event;
        // Lines without all three leading fields are skipped.
        if (!(fields >> tid >> time >> event)) {
            continue;
        }
        if (event == "syscalls:sys_enter_write:") {
            const std::size_t at = line.find("count: ");
            // The count is read in base 16. If it is missing, -1 is stored so the exit can never
            // match 1.
            pendingCount[tid] =
                at == std::string::npos ? -1 : std::strtol(line.c_str() + at + 7, nullptr, 16);
        } else if (event == "syscalls:sys_exit_write:") {
            std::string returned;
            // On an exit line, the next field is the return value, also read in base 16.
            fields >> returned;
            const auto pending = pendingCount.find(tid);
            // An exit with no recorded entry, for example a write already under way when perf
            // attached, is dropped.
            if (pending != pendingCount.end() && pending->second == 1 &&
                std::strtol(returned.c_str(), nullptr, 16) == 1) {
                writes.push_back(ParseTime(time));
            }
            // The entry is removed on every exit, so a stale count can never pair with a later
            // write.
            pendingCount.erase(tid);
        }
    }
    return writes;
}

}  // namespace figures
