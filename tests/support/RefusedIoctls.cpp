#include "support/RefusedIoctls.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>

namespace testing_support {
namespace {

#if defined(__x86_64__)
constexpr unsigned kThisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kThisArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kThisArchitecture = 0;  // unknown: RefuseIoctls declines
#endif

// Both architectures are little-endian: the request's low 32 bits (all an ioctl request
// has) come first in its 64-bit argument.
constexpr unsigned kRequestOffset = offsetof(seccomp_data, args) + sizeof(__u64);

}  // namespace

bool RefuseIoctls(const unsigned long* requests, std::size_t count, int error) {
    if (kThisArchitecture == 0 || count > kMaxRefusedIoctls) {
        return false;
    }
    sock_filter program[6 + 2 * kMaxRefusedIoctls + 1];
    std::size_t n = 0;
    // Another architecture's calls (none here) and every other call pass.
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kThisArchitecture, 1, 0);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 1, 0);
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kRequestOffset);
    for (std::size_t i = 0; i < count; ++i) {
        program[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(requests[i]), 0, 1);
        program[n++] = BPF_STMT(BPF_RET | BPF_K,
                                SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA));
    }
    program[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    const sock_fprog filter{static_cast<unsigned short>(n), program};
    // Without privilege a filter is taken only from a process that can gain none by exec.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

}  // namespace testing_support
