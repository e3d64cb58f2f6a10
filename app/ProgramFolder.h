#pragma once

#include <optional>
#include <string>

namespace app {

// The folder that holds the program's executable, where its configuration file lives.
std::string ProgramFolder();

// Tests run many windows from one test executable; each gets a folder of its own.
void SetProgramFolderOverride(std::optional<std::string> folder);

// Makes the program's folder the current folder. A failure is ignored: the configuration
// is then read from, and written to, wherever the program was started.
void EnterProgramFolder();

}  // namespace app
