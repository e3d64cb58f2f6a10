#pragma once

// A trace of the device link for whoever debugs a wall: with LCDWALL_TRACE=1 in the
// environment at start, every frame, its write outcome and the errno of a failure go to
// standard error, one line each. Off by default; the window says nothing otherwise.

#include <string>
#include <string_view>

namespace device_link {

bool TraceOn();
// For tests: the environment is read only once, at start.
void SetTraceOn(bool on);

// Writes "<program>: <line>" to standard error when the trace is on.
void Trace(std::string_view line);

// "FF 08 3B": upper-case hex pairs separated by spaces.
std::string HexBytes(const unsigned char* bytes, int length);

// "errno 5 (Input/output error)".
std::string ErrnoText(int errorNumber);

}  // namespace device_link
