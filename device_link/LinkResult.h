#pragma once

// What came of an operation on the line, in one shape for opening and sending alike and in
// every program: whether it failed, of which kind, the errno behind it and the device it
// was on. The port's calls that the panel makes (TSerialPort::Open, SendData, SendFrame) keep
// their bool and count results; this is what lies beneath them, for messages and the trace.

#include <string>

#include "platform/OpenFailure.h"

namespace device_link {

struct LinkResult {
    // None when all went well. A device gone while sending is Lost; a byte the line did not
    // take in time is Other with ETIMEDOUT.
    platform::OpenFailure failure = platform::OpenFailure::None;
    int errorNumber = 0;  // errno of the step that failed; 0 when no system call failed
    std::string device;   // the device it was on; empty when the map has no such port

    bool ok() const { return failure == platform::OpenFailure::None; }
};

}  // namespace device_link
