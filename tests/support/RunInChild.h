#pragma once

#include <functional>
#include <string>

namespace testing_support {

enum class Rights { kSame, kUnprivileged };

// Runs `action` in a child process started in `folder` and gives its result (0 to 99), or
// -1 when the child could not be set up. With kUnprivileged the child has rights that fail
// for root too: as root it becomes the unprivileged user 65534, otherwise it keeps the
// caller's user, for whom mode bits already apply. The folder is entered before the
// switch, so the folders above it need not be open to that user.
int RunInChild(const std::string& folder, Rights rights, const std::function<int()>& action);

}  // namespace testing_support
