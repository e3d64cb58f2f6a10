/*
 * Keeps the trace switch in one global, read from LCDWALL_TRACE before main and changed by
 * SetTraceOn; Trace writes only while it is set.
 */
#include "device_link/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/LogLine.h"

namespace device_link {
namespace {

bool ReadTraceSwitch() {
    const char* value = std::getenv("LCDWALL_TRACE");
    // Only the exact value "1" turns tracing on; "true" or "01" leave it off.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Read before main() runs, so that it is the environment the program was started with.
bool gTraceOn = ReadTraceSwitch();

}  // namespace

bool TraceOn() {
    return gTraceOn;
}

void SetTraceOn(bool on) {
    gTraceOn = on;
}

void Trace(std::string_view line) {
    if (!gTraceOn) {
        return;
    }
    platform::LogLine(line);
}

std::string HexBytes(const unsigned char* bytes, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        char pair[4];
        // The first pair has no leading blank, so bytes 0xFF 0x08 give "FF 08"; four chars fit a
        // blank, two digits and the terminator.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string ErrnoText(int errorNumber) {
    return "errno " + std::to_string(errorNumber) + " (" + std::strerror(errorNumber) + ")";
}

}  // namespace device_link
