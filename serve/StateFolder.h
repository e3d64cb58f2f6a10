#pragma once

// The state folder's files, read and written safely (platform/SafeFile): a file read only
// when it is a regular one of sensible size and never through a link, a file replaced in
// one step so that a crash leaves the old state or the new one, never a part. Knows
// nothing of what the files hold (serve/StateFile).

#include <string>
#include <string_view>

enum class StateRead { Read, Missing, Unreadable };
StateRead ReadStateText(const std::string& path, std::string& text);

bool WriteStateText(const std::string& path, std::string_view text);
