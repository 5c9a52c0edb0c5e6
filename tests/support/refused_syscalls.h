#pragma once

#include <functional>
#include <vector>

namespace brevanta::test {

// A system call the kernel refuses, and the errno it refuses it with.
struct RefusedSyscall
{
    long number;
    int error;
};

// Runs `work` on a thread of its own on which the kernel refuses `refused` (a seccomp filter,
// which no other thread shares), as a file system without such a call would: the code under
// test meets the refusal where it really calls. False, running nothing, when the kernel takes
// no such filter.
bool runWithRefusedSyscalls(const std::vector<RefusedSyscall> &refused, const std::function<void()> &work);

} // namespace brevanta::test
