#pragma once

#include <optional>
#include <string>

namespace app {

// The folder that holds the program's executable, where its configuration file lives, as
// the raw bytes the kernel names it by (a folder unpacked from a Chinese archive may have
// a GBK name that is not UTF-8). Empty when it cannot be found.
std::string ProgramFolder();

// Tests run many windows from one test executable; each gets a folder of its own.
void SetProgramFolderOverride(std::optional<std::string> folder);

}  // namespace app
