// How many threads a pass takes: what the machine offers now (affinity,
// processor quota, load), the pass's own choice from the image's size, and
// the threads that the memory left over for them allows.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "halftone/halftone.h"
#include "halftone/memory_limit.h"

namespace dotplan {

namespace {

// Below this many pixels an image is halftoned on one thread: starting
// threads would cost more than they save.
constexpr int64_t kPixelsPerExtraThread = int64_t{1} << 20;
// The own choice takes at most this many threads: on whole runs, more
// threads than this shorten a run little for much more processor time (the
// README's thread section gives the figures), and the rows in flight of a
// 2400-dot row allow this many.
constexpr int kMostOwnChoiceThreads = 6;
// With fewer processors free it takes one: two threads on two processors
// cost far more processor time than they save in wall time, and in a batch
// of runs started together the few that saw two free added threads to
// processors already taken.
constexpr int kLeastFreeForThreads = 3;

// The processors this process may run on (as set by the affinity mask,
// e.g. with taskset), at least 1.
int processorsInAffinity() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The threads that are runnable on the whole machine now, this one
// included: the fourth field of proc/loadavg ("running/all"); -1 when it
// cannot be read.
int runnableThreadsNow() {
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    // "0.50 0.40 0.30 3/456 7890"
    const char* p = text;
    for (int field = 0; field < 3; ++field) {
        while (*p != '\0' && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    char* end = nullptr;
    const long running = std::strtol(p, &end, 10);
    if (end == p || *end != '/' || running < 1) return -1;
    return static_cast<int>(std::min<long>(running, 1 << 20));
}

}  // namespace

ProcessorsFree processorsFreeNow() {
    ProcessorsFree processors;
    const int affinity = processorsInAffinity();
    int usable = affinity;
    const uint64_t quota = cgroupProcessorLimit("");
    if (quota < static_cast<uint64_t>(usable)) usable = static_cast<int>(std::max<uint64_t>(quota, 1));
    processors.usable = usable;
    processors.free = usable;
    // Every other runnable thread of the machine takes a processor, and
    // those of this process's processors in proportion to their share of
    // all the machine's.
    const int runnable = runnableThreadsNow();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (runnable < 1 || online < 1) return processors;
    const int64_t others = runnable - 1;
    const int64_t busyHere = others * std::min<int64_t>(affinity, online) / online;
    processors.free = static_cast<int>(std::clamp<int64_t>(usable - busyHere, 1, usable));
    return processors;
}

int halftoneThreadsFor(int64_t rows, int64_t width, int requested, const ProcessorsFree& processors) {
    int threads = std::max(0, requested);
    if (threads == 0) {
        const int64_t pixels = rows * width;
        threads = pixels < kPixelsPerExtraThread || processors.free < kLeastFreeForThreads
                      ? 1
                      : std::min(processors.free, kMostOwnChoiceThreads);
    }
    threads = std::min(threads, kMaxHalftoneThreads);
    if (rows < threads) threads = static_cast<int>(std::max<int64_t>(1, rows));
    return threads;
}

int halftoneThreadsFor(int64_t rows, int64_t width, int requested) {
    // The machine is asked only when the choice is the pass's own.
    if (requested != 0 || rows * width < kPixelsPerExtraThread) return halftoneThreadsFor(rows, width, requested, {});
    return halftoneThreadsFor(rows, width, requested, processorsFreeNow());
}

int halftoneThreadsWithin(int threads, uint64_t spareBytes) {
    if (threads <= 1) return threads;
    const uint64_t helpers = spareBytes / halftoneHelperBytes();
    return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), helpers + 1));
}

}  // namespace dotplan
