#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Our stand-ins for the private-profile functions behind the original's INI class.

// The value of `key` in `section` of the INI file `fileName`, cut to bufferSize - 1 bytes.
// Section and key names match in any letter case. `defaultValue` when the file, the
// section or the key is absent; a key present with an empty value gives empty text.
// Never fails.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize = 2048);

// Sets `key` in `section` to `value`, creating the file, the section or the key when
// missing and keeping every other byte of the file. The file is replaced atomically.
// Returns false when the file cannot be written; the old file is then left intact.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& fileName);

}  // namespace platform
