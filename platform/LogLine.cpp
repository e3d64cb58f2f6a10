/*
 * Each message is built whole under one mutex and leaves in a single fwrite with a flush, so lines
 * from different threads never interleave; the same mutex guards the program name.
 */
#include "platform/LogLine.h"

#include <errno.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& ProgramName() {
    static std::string name = program_invocation_short_name;
    return name;
}

}  // namespace

void SetLogProgram(std::string_view name) {
    std::lock_guard lock(LogMutex());
    ProgramName() = name;
}

void LogLine(std::string_view line) {
    std::lock_guard lock(LogMutex());
    std::string text = ProgramName();
    text += ": ";
    text += line;
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform
