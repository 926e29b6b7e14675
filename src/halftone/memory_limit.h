// The memory a run may take: the smallest of the machine's physical memory,
// the memory limit of the process's control group, and its address space and
// data size limits.
#pragma once

#include <cstdint>
#include <string>

namespace dotplan {

constexpr uint64_t kNoMemoryLimit = UINT64_MAX;

enum class MemoryLimitKind { kNone, kPhysical, kCgroup, kAddressSpace, kDataSize, kCaller };

struct MemoryLimit {
    uint64_t bytes = kNoMemoryLimit;  // kNoMemoryLimit when nothing limits the run
    MemoryLimitKind kind = MemoryLimitKind::kNone;
};

// The cgroup memory limit of this process: cgroup v2 memory.max and v1
// memory.limit_in_bytes of its group and every group above it, found
// through proc/self/cgroup and proc/self/mountinfo. Every path is read
// under `root` ("" for the running system; tests give a folder of
// fixture files). kNoMemoryLimit when no limit is set or none can be read.
uint64_t cgroupMemoryLimit(const std::string& root);

// The processors the cgroup quota of this process gives it, rounded up:
// cgroup v2 cpu.max and v1 cpu.cfs_quota_us over cpu.cfs_period_us of its
// group and every group above it, read under `root` as above.
// kNoMemoryLimit when no quota is set or none can be read.
uint64_t cgroupProcessorLimit(const std::string& root);

// The smallest limit of the running process now: physical memory, the
// cgroup limit, RLIMIT_AS and RLIMIT_DATA. The need it is compared with
// counts `programAllowance` bytes for the program itself; address space or
// data the process already has beyond that is taken off the two resource
// limits.
MemoryLimit currentMemoryLimit(uint64_t programAllowance);

// How a limit reads in a message ("this machine has", ...).
const char* memoryLimitWords(MemoryLimitKind kind);

}  // namespace dotplan
