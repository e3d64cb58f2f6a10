#pragma once

#include <cstddef>

namespace testing_support {

// From now on the kernel answers this process's ioctl() calls with any of `requests` (and
// those of every program it starts) with `error` and does nothing else, as an emulator
// that passes them on to no kernel does. A seccomp filter: no privilege needed, and it
// stays for the life of the process. At most kMaxRefusedIoctls requests. Safe between fork
// and exec (no allocation). False where it cannot be done (qemu-user takes no filter).
constexpr std::size_t kMaxRefusedIoctls = 8;
bool RefuseIoctls(const unsigned long* requests, std::size_t count, int error);

}  // namespace testing_support
