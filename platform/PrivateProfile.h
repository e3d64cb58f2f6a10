#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The settings file's INI functions: read a key, write a key, keeping every other byte.

// The value of `key` in `section` of the INI file `fileName`, cut to bufferSize - 1 bytes.
// Section and key names match in any letter case. One pair of matching quotes (single or
// double) around the whole value is taken off. `defaultValue` when the file, the section
// or the key is absent; a key present with an empty value gives empty text. Never fails.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& fileName,
                                    std::size_t bufferSize = 2048);

// Sets `key` in `section` to `value`, creating the file, the section or the key when
// missing and keeping every other byte of the file. The file is replaced atomically; a
// writable file in a folder we may not change is rewritten in place instead. Returns false
// when the file cannot be written; the old file is then left intact.
//
// A symbolic link is followed (and kept) unless it lies in a sticky, world-writable folder
// and belongs neither to us nor to the folder's owner; such a link is not followed for
// reading either, and reads as an absent file.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& fileName);

// Whether WritePrivateProfileString could write `fileName` now, without writing anything:
// an existing regular file that we may open for writing (replaced, or rewritten in place),
// or a missing file whose folder lets us create it. False for a link that is not followed
// (see above), anything but a regular file, and anything we may not change.
bool PrivateProfileWritable(const std::string& fileName);

// As WritePrivateProfileString, but a `fileName` that does not exist yet starts as a copy
// of `templateFile`'s bytes (as a new, empty file when that cannot be read).
bool WritePrivateProfileStringToCopy(std::string_view section, std::string_view key,
                                     std::string_view value, const std::string& templateFile,
                                     const std::string& fileName);

}  // namespace platform
