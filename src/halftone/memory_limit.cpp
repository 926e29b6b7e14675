// Reading the memory limits a run is under. Only reading: nothing here
// changes a limit or keeps state between calls.
#include "halftone/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace dotplan {

namespace {

// A whole file as text; empty when it cannot be read.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

// A limit file holds a decimal byte count, or "max" for none (cgroup v2).
uint64_t limitInFile(const std::string& path) {
    const std::string text = fileText(path);
    if (text.empty() || text[0] < '0' || text[0] > '9') return kNoMemoryLimit;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || (*end != '\0' && *end != '\n')) return kNoMemoryLimit;
    return static_cast<uint64_t>(value);
}

// Mount points in mountinfo escape space, tab, newline and backslash as
// three octal digits.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

struct CgroupMount {
    std::string root;        // the group the mount shows at its mount point
    std::string mountPoint;
};

// The mount of the cgroup v2 hierarchy (v1 false) or of the v1 hierarchy
// with the controller (v1 true); empty mount point when none.
CgroupMount findMount(const std::string& mountinfo, bool v1, const char* controller = "memory") {
    for (const std::string& line : split(mountinfo, '\n')) {
        const std::vector<std::string> fields = split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (dash == fields.end() || dash - fields.begin() < 5 || fields.end() - dash < 4) continue;
        const std::string& type = *(dash + 1);
        const bool match = v1 ? type == "cgroup" && contains(split(*(dash + 3), ','), controller) : type == "cgroup2";
        if (match) return {unescapeMountField(fields[3]), unescapeMountField(fields[4])};
    }
    return {};
}

// The smallest limit in the group at `path` of `mount` and in every group
// above it up to the mount point, as `limitIn` reads it from a group's
// folder.
template <typename LimitIn>
uint64_t smallestLimitUpward(const std::string& root, const CgroupMount& mount, std::string path,
                             const LimitIn& limitIn) {
    if (mount.mountPoint.empty()) return kNoMemoryLimit;
    // The group as seen from the mount point: the mount's own group is
    // taken off the front; a group outside it (another namespace) leaves
    // only the mount point itself to read.
    if (mount.root != "/") {
        if (path.compare(0, mount.root.size(), mount.root) == 0 &&
            (path.size() == mount.root.size() || path[mount.root.size()] == '/'))
            path = path.substr(mount.root.size());
        else
            path.clear();
    }
    uint64_t smallest = kNoMemoryLimit;
    std::vector<std::string> parts;
    for (const std::string& part : split(path, '/'))
        if (!part.empty() && part != "." && part != "..") parts.push_back(part);
    std::string folder = root + mount.mountPoint;
    smallest = std::min(smallest, limitIn(folder));
    for (const std::string& part : parts) {
        folder += "/" + part;
        smallest = std::min(smallest, limitIn(folder));
    }
    return smallest;
}

// A reader of the limit file `name` of a group's folder.
auto limitFile(const char* name) {
    return [name](const std::string& folder) { return limitInFile(folder + "/" + name); };
}

// Whole processors from a quota and a period of processor time (rounded
// up); kNoMemoryLimit when either is not a positive number.
uint64_t processorsOfQuota(const std::string& quota, const std::string& period) {
    char* end = nullptr;
    const long long q = std::strtoll(quota.c_str(), &end, 10);
    if (quota.empty() || (*end != '\0' && *end != '\n') || q <= 0) return kNoMemoryLimit;
    const long long p = std::strtoll(period.c_str(), &end, 10);
    if (period.empty() || (*end != '\0' && *end != '\n') || p <= 0) return kNoMemoryLimit;
    return static_cast<uint64_t>((q + p - 1) / p);
}

// cgroup v2 cpu.max: "QUOTA PERIOD", or "max PERIOD" for none.
uint64_t processorsInCpuMax(const std::string& folder) {
    const std::vector<std::string> fields = split(fileText(folder + "/cpu.max"), ' ');
    if (fields.size() != 2) return kNoMemoryLimit;
    return processorsOfQuota(fields[0], fields[1]);
}

// cgroup v1 cpu.cfs_quota_us (-1 for none) and cpu.cfs_period_us.
uint64_t processorsInCfsQuota(const std::string& folder) {
    return processorsOfQuota(fileText(folder + "/cpu.cfs_quota_us"), fileText(folder + "/cpu.cfs_period_us"));
}

uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return kNoMemoryLimit;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// A resource limit, less what the process already has beyond the
// allowance that the run's need counts for the program itself.
uint64_t resourceLeft(int resource, uint64_t used, uint64_t programAllowance) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoMemoryLimit;
    const uint64_t bytes = static_cast<uint64_t>(limit.rlim_cur);
    const uint64_t taken = used > programAllowance ? used - programAllowance : 0;
    return bytes > taken ? bytes - taken : 0;
}

// The process's address space and data size now, from proc/self/statm
// (its first and sixth fields, in pages); 0 when it cannot be read.
void processSizes(uint64_t* addressSpace, uint64_t* data) {
    *addressSpace = 0;
    *data = 0;
    std::istringstream in(fileText("/proc/self/statm"));
    uint64_t fields[6] = {};
    for (uint64_t& f : fields)
        if (!(in >> f)) return;
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pageSize <= 0) return;
    *addressSpace = fields[0] * static_cast<uint64_t>(pageSize);
    *data = fields[5] * static_cast<uint64_t>(pageSize);
}

void takeSmaller(MemoryLimit& limit, uint64_t bytes, MemoryLimitKind kind) {
    if (bytes < limit.bytes) limit = {bytes, kind};
}

}  // namespace

namespace {

// The smallest limit of this process's groups: read by `v2Limit` in the
// cgroup v2 hierarchy and by `v1Limit` in the v1 hierarchy with
// `controller`, each in the group and every group above it.
template <typename V2Limit, typename V1Limit>
uint64_t smallestGroupLimit(const std::string& root, const V2Limit& v2Limit, const char* controller,
                            const V1Limit& v1Limit) {
    const std::string mountinfo = fileText(root + "/proc/self/mountinfo");
    uint64_t smallest = kNoMemoryLimit;
    // Lines of proc/self/cgroup: hierarchy-ID:controllers:path; cgroup v2
    // has ID 0 and no controllers.
    for (const std::string& line : split(fileText(root + "/proc/self/cgroup"), '\n')) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty())
            smallest = std::min(smallest, smallestLimitUpward(root, findMount(mountinfo, false), path, v2Limit));
        else if (contains(split(controllers, ','), controller))
            smallest = std::min(smallest,
                                smallestLimitUpward(root, findMount(mountinfo, true, controller), path, v1Limit));
    }
    return smallest;
}

}  // namespace

uint64_t cgroupMemoryLimit(const std::string& root) {
    return smallestGroupLimit(root, limitFile("memory.max"), "memory", limitFile("memory.limit_in_bytes"));
}

uint64_t cgroupProcessorLimit(const std::string& root) {
    return smallestGroupLimit(root, processorsInCpuMax, "cpu", processorsInCfsQuota);
}

MemoryLimit currentMemoryLimit(uint64_t programAllowance) {
    MemoryLimit limit;
    takeSmaller(limit, physicalMemory(), MemoryLimitKind::kPhysical);
    takeSmaller(limit, cgroupMemoryLimit(""), MemoryLimitKind::kCgroup);
    uint64_t addressSpace = 0, data = 0;
    processSizes(&addressSpace, &data);
    takeSmaller(limit, resourceLeft(RLIMIT_AS, addressSpace, programAllowance), MemoryLimitKind::kAddressSpace);
    takeSmaller(limit, resourceLeft(RLIMIT_DATA, data, programAllowance), MemoryLimitKind::kDataSize);
    return limit;
}

const char* memoryLimitWords(MemoryLimitKind kind) {
    switch (kind) {
        case MemoryLimitKind::kPhysical: return "this machine has";
        case MemoryLimitKind::kCgroup: return "the memory limit of this process's control group (cgroup) is";
        case MemoryLimitKind::kAddressSpace: return "the address space limit (ulimit -v) is";
        case MemoryLimitKind::kDataSize: return "the data size limit (ulimit -d) is";
        case MemoryLimitKind::kCaller: return "the caller's memory limit is";
        case MemoryLimitKind::kNone: break;
    }
    return "there is";
}

}  // namespace dotplan
