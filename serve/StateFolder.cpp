/*
 * Reads and replaces the state folder's files through platform/SafeFile, and turns its results
 * into a three-way read outcome and a yes/no write.
 */
#include "serve/StateFolder.h"

#include <fcntl.h>

#include <optional>

#include "platform/SafeFile.h"

StateRead ReadStateText(const std::string& path, std::string& text) {
    struct stat status {};
    // With O_NOFOLLOW, a symbolic link at the path itself is not followed; kFailed, and any result
    // not listed, ends as Unreadable.
    switch (platform::ReadRegularFile(path, O_RDONLY | O_NOFOLLOW, text, status)) {
        case platform::ReadResult::kOk:
            return StateRead::Read;
        case platform::ReadResult::kMissing:
            return StateRead::Missing;
        case platform::ReadResult::kFailed:
            break;
    }
    return StateRead::Unreadable;
}

bool WriteStateText(const std::string& path, std::string_view text) {
    // Any result other than kReplaced counts as a failed write.
    return platform::ReplaceFile(path, text, std::nullopt) == platform::ReplaceResult::kReplaced;
}
