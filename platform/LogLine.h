#pragma once

// The one writer of a program's messages to standard error: "lcdwall-serve: text", a line
// at a time, whole, whichever thread writes it (a journal takes each line as an entry, and
// lines of two programs on one terminal do not mix). Every part of a program that tells
// the operator something goes through here, the libraries' own logs included.

#include <string_view>

namespace platform {

// The name each line starts with; the program sets it first thing in main. Until then the
// name the process was started under.
void SetLogProgram(std::string_view name);

// Writes "<program>: <line>\n" in one write. `line` may hold further lines ("\n"); they go
// out in the same write.
void LogLine(std::string_view line);

}  // namespace platform
