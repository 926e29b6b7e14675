// The cgroup memory limit read from fixture files laid out as the running
// system has them: proc/self/cgroup, proc/self/mountinfo and the groups'
// limit files under their mount points.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halftone/memory_limit.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

// The path begins with a slash, because the fixture joins it to the root by plain string
// concatenation.
struct LimitFile {
    std::string path;  // under the fixture root
    std::string text;
};

// Both tables use this type, so expected is a byte count in the memory cases and a number of whole
// processors in the quota cases. An empty cgroup or mountinfo means that file is not created at
// all.
struct CgroupCase {
    const char* title;
    std::string cgroup;     // proc/self/cgroup
    std::string mountinfo;  // proc/self/mountinfo
    std::vector<LimitFile> files;
    uint64_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the title instead of the
// struct's raw bytes.
void PrintTo(const CgroupCase& c, std::ostream* os) { *os << c.title; }

// The fourth field is the part of the hierarchy that is mounted and the fifth is the mount point.
// With / mounted at /sys/fs/cgroup, group /job has its files in /sys/fs/cgroup/job.
const std::string kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 rw\n";
// Each version 1 hierarchy is told apart by the controller in its last field: quotas are found
// under the first mount, memory limits under the second.
const std::string kV1Mounts =
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
// An ordinary disk mount, which must be passed over. Alone, in NoMount, it leaves the limit file
// unfound although the file exists.
const std::string kOtherMounts = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
constexpr uint64_t kMb = 1024 * 1024;

// The smallest limit among a group and its parents wins: 268435456 in /a and max in /a/b give 256
// MB. In V1MountOfTheGroupItself the mounted part is already /docker/abc, so the limit file lies
// directly in the mount point. V1Unlimited is 2^63 - 4096 and comes back as that number, not as
// kNoMemoryLimit. In EscapedMountPoint, \040 is the octal escape for a space.
const CgroupCase kCgroupCases[] = {
    {"V2Limit", "0::/user.slice/job\n", kOtherMounts + kV2Mount,
     {{"/sys/fs/cgroup/user.slice/job/memory.max", "536870912\n"}}, 512 * kMb},
    {"V2Max", "0::/job\n", kV2Mount, {{"/sys/fs/cgroup/job/memory.max", "max\n"}}, kNoMemoryLimit},
    {"V2ParentSmaller", "0::/a/b\n", kV2Mount,
     {{"/sys/fs/cgroup/a/memory.max", "268435456\n"}, {"/sys/fs/cgroup/a/b/memory.max", "max\n"}}, 256 * kMb},
    {"V2ChildSmaller", "0::/a/b\n", kV2Mount,
     {{"/sys/fs/cgroup/a/memory.max", "268435456\n"}, {"/sys/fs/cgroup/a/b/memory.max", "1048576\n"}}, kMb},
    {"V2InANamespace", "0::/\n", kV2Mount, {{"/sys/fs/cgroup/memory.max", "104857600\n"}}, 100 * kMb},
    {"V1Limit", "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n", kV1Mounts,
     {{"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "209715200\n"}}, 200 * kMb},
    {"V1Unlimited", "4:memory:/job\n", kV1Mounts,
     {{"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "9223372036854771712\n"}}, 9223372036854771712u},
    {"V1MountOfTheGroupItself", "4:memory:/docker/abc\n",
     "36 32 0:33 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
     {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "73400320\n"}}, 70 * kMb},
    {"V1WithOtherControllers", "5:cpu,memory:/j\n",
     "36 32 0:33 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
     {{"/sys/fs/cgroup/cpu,memory/j/memory.limit_in_bytes", "10485760\n"}}, 10 * kMb},
    {"HybridTakesTheSmaller", "4:memory:/j\n0::/j\n",
     kV1Mounts + "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n",
     {{"/sys/fs/cgroup/memory/j/memory.limit_in_bytes", "41943040\n"}, {"/sys/fs/cgroup/unified/j/memory.max", "20971520\n"}},
     20 * kMb},
    {"EscapedMountPoint", "0::/j\n", "30 23 0:26 / /mnt/cg\\040roup rw - cgroup2 cgroup2 rw\n",
     {{"/mnt/cg roup/j/memory.max", "3145728\n"}}, 3 * kMb},
    {"NoMemoryController", "3:cpu:/j\n", kV1Mounts, {{"/sys/fs/cgroup/memory/j/memory.limit_in_bytes", "1048576\n"}},
     kNoMemoryLimit},
    {"NoMount", "0::/j\n", kOtherMounts, {{"/sys/fs/cgroup/j/memory.max", "1048576\n"}}, kNoMemoryLimit},
    {"NoLimitFile", "0::/j\n", kV2Mount, {}, kNoMemoryLimit},
    {"GarbageInTheLimitFile", "0::/j\n", kV2Mount, {{"/sys/fs/cgroup/j/memory.max", "12 bytes\n"}}, kNoMemoryLimit},
    {"NoProcFiles", "", "", {}, kNoMemoryLimit},
};

// The processor quota, in whole processors rounded up.
const CgroupCase kQuotaCases[] = {
    {"V2TwoProcessors", "0::/job\n", kOtherMounts + kV2Mount, {{"/sys/fs/cgroup/job/cpu.max", "200000 100000\n"}}, 2},
    {"V2PartOfOneRoundsUp", "0::/job\n", kV2Mount, {{"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}}, 2},
    {"V2Max", "0::/job\n", kV2Mount, {{"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}}, kNoMemoryLimit},
    {"V2ParentSmaller", "0::/a/b\n", kV2Mount,
     {{"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"}, {"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"}}, 1},
    {"V1Quota", "4:memory:/d\n3:cpu,cpuacct:/d\n", kV1Mounts,
     {{"/sys/fs/cgroup/cpu/d/cpu.cfs_quota_us", "300000\n"}, {"/sys/fs/cgroup/cpu/d/cpu.cfs_period_us", "100000\n"}}, 3},
    {"V1NoQuota", "3:cpu:/d\n", kV1Mounts,
     {{"/sys/fs/cgroup/cpu/d/cpu.cfs_quota_us", "-1\n"}, {"/sys/fs/cgroup/cpu/d/cpu.cfs_period_us", "100000\n"}},
     kNoMemoryLimit},
    {"GarbageInTheQuota", "0::/j\n", kV2Mount, {{"/sys/fs/cgroup/j/cpu.max", "two 100000\n"}}, kNoMemoryLimit},
    {"ZeroPeriod", "0::/j\n", kV2Mount, {{"/sys/fs/cgroup/j/cpu.max", "100000 0\n"}}, kNoMemoryLimit},
    {"NoQuotaFile", "0::/j\n", kV2Mount, {}, kNoMemoryLimit},
};

// Lays out a fixture case's files under a fresh folder.
class CgroupFixture {
public:
    explicit CgroupFixture(const CgroupCase& c) {
        const std::string root = dir_.path();
        std::filesystem::create_directories(root + "/proc/self");
        if (!c.cgroup.empty()) writeFileBytes(root + "/proc/self/cgroup", Bytes(c.cgroup.begin(), c.cgroup.end()));
        if (!c.mountinfo.empty())
            writeFileBytes(root + "/proc/self/mountinfo", Bytes(c.mountinfo.begin(), c.mountinfo.end()));
        for (const LimitFile& f : c.files) {
            // Joined as strings, since the path operator / would drop the root before an absolute
            // f.path. Folders that already exist are no error, so /a and /a/b can share a parent.
            std::filesystem::create_directories(std::filesystem::path(root + f.path).parent_path());
            writeFileBytes(root + f.path, Bytes(f.text.begin(), f.text.end()));
        }
    }
    std::string root() const { return dir_.path(); }

private:
    TempDir dir_;
};

class CgroupQuota : public testing::TestWithParam<CgroupCase> {};

// The quota is divided by the period and rounded up: 150000 over 100000 is 1.5 and gives 2. A
// parent at 50000 over 100000 gives 1 and beats its child's 4. A quota of max or -1, one that is
// not a number, or a zero period counts as no limit.
TEST_P(CgroupQuota, IsReadFromTheGroupsOfThisProcess) {
    const CgroupFixture fixture(GetParam());
    EXPECT_EQ(cgroupProcessorLimit(fixture.root()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CgroupQuota, testing::ValuesIn(kQuotaCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Kept apart from CgroupQuota because an instantiation feeds its values to every TEST_P of its
// suite.
class CgroupLimit : public testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimit, IsReadFromTheGroupsOfThisProcess) {
    const CgroupFixture fixture(GetParam());
    EXPECT_EQ(cgroupMemoryLimit(fixture.root()), GetParam().expected);
}

// The title becomes part of the test's name, so within one table titles must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, CgroupLimit, testing::ValuesIn(kCgroupCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The running process: whatever its groups say, the limit of the whole run
// is never above the machine's memory.
TEST(CurrentMemoryLimit, IsAtMostPhysicalMemory) {
    // The cast comes first so that the product is computed in 64 unsigned bits.
    const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    const MemoryLimit limit = currentMemoryLimit(0);
    EXPECT_LE(limit.bytes, physical);
    EXPECT_NE(limit.kind, MemoryLimitKind::kNone);
    EXPECT_LE(limit.bytes, cgroupMemoryLimit(""));
}

}  // namespace
}  // namespace dotplan::test
