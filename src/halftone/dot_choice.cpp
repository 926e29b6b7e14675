// The dot choice for one pixel as a plain function (the rule the walk
// follows, used to check it), and the choices made before a pass: the
// thread count and the memory bound.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "halftone/halftone.h"
#include "halftone/memory_limit.h"

namespace dotplan {

namespace {

float inkError(bool hasInk, float amount) { return hasInk ? std::fabs(1.0f - amount) : std::fabs(amount); }

// Below this many pixels an image is halftoned on one thread: starting
// threads would cost more than they save.
constexpr int64_t kPixelsPerExtraThread = int64_t{1} << 20;
// The own choice takes at most this many threads: measured on whole runs
// (alternating runs of the benchmark's labels), six threads took 0.84 to
// 1.06 times as long as four, for 1.03 to 1.14 times the processor time,
// and more shorten a run little (and the rows in flight of a 2400-dot row allow
// six).
constexpr int kMostOwnChoiceThreads = 6;
// With fewer processors free it takes one: measured the same way, two
// threads on two processors were 1.1 to 1.5 times as fast for 1.3 to 1.6
// times the processor time, and in a batch of runs started together the
// few that saw two free added threads to processors already taken.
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

PrimaryChoice choosePrimary(float c, float m, float y, const float s[kPrimaryCount]) {
    PrimaryChoice choice;
    choice.coverageSum = s[1] + s[0] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    const PrimaryInks* p = kPrimaryInks;
    choice.weightedTone = s[1] * p[1].toneWeight + s[0] * p[0].toneWeight + s[2] * p[2].toneWeight +
                          s[3] * p[3].toneWeight + s[4] * p[4].toneWeight + s[5] * p[5].toneWeight +
                          s[6] * p[6].toneWeight + s[7] * p[7].toneWeight;

    const float f = choice.coverageSum;
    const float g = choice.weightedTone;
    float best = kStartDistance;
    choice.chosen = -1;
    for (int k = 0; k < kPrimaryCount; ++k) {
        const PrimaryInks& inks = kPrimaryInks[k];
        const float a = std::fabs(f - s[k]) + std::fabs(s[k] - 1.0f);
        const float b = (inkError(inks.cyan, c) + inkError(inks.magenta, m)) + inkError(inks.yellow, y);
        const float toneGap = std::fabs(g - inks.toneWeight);
        const float d = (a + b) + toneGap;
        choice.distance[k] = d;
        // Strictly nearer only: ties go to the lower index, NaN never wins.
        if (d < best) {
            best = d;
            choice.chosen = k;
        }
    }
    return choice;
}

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

uint64_t halftoneHelperBytes() {
    // Without a default to read, that of a main thread under the usual
    // stack size limit.
    size_t stack = size_t{8} << 20;
    size_t guard = 4096;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_getguardsize(&attributes, &guard);
        pthread_attr_destroy(&attributes);
    }
    // A sink codes rows into blocks of a quarter of a megabyte; this counts
    // one for each thread, with room to spare.
    constexpr uint64_t kSinkBufferBytes = uint64_t{1} << 20;
    return static_cast<uint64_t>(stack) + static_cast<uint64_t>(guard) + kSinkBufferBytes;
}

uint64_t halftoneOwnThreadBytes() {
    constexpr uint64_t kAllocatorArenaBytes = uint64_t{64} << 20;
    return halftoneHelperBytes() + kAllocatorArenaBytes;
}

int halftoneThreadsWithin(int threads, uint64_t spareBytes) {
    if (threads <= 1) return threads;
    const uint64_t helpers = spareBytes / halftoneHelperBytes();
    return static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), helpers + 1));
}

uint64_t halftoneBytesNeeded(uint64_t rows, uint64_t width) {
    // The dot rows of the three planes, one byte per dot each, in one block
    // rounded up to whole large pages (and one more while it is aligned);
    // 40 bytes of row bookkeeping per plane row with the allocator's 16
    // (more than the block of planes takes now, kept so that what is
    // accepted stays as it was); the coverage cells and ink amounts of the
    // rows in flight and each thread's fetch buffers, counted for the most
    // threads so that what is accepted never depends on the thread count;
    // and the program itself with its buffers.
    constexpr uint64_t kBlockOverhead = 16;
    constexpr uint64_t kRowRecord = 40;
    constexpr uint64_t kLargePageBytes = uint64_t{2} << 20;
    const uint64_t dotRows = kPlaneCount * rows * width + 2 * kLargePageBytes;
    const uint64_t records = kPlaneCount * (rows + 1) * (kRowRecord + kBlockOverhead);
    const uint64_t slots = (2 * kMaxHalftoneThreads + 2) * (width + 1) * (sizeof(Cells) + kPlaneCount * sizeof(float));
    const uint64_t fetchBuffers = kMaxHalftoneThreads * (width + 1) * (kPlaneCount + 4);
    return dotRows + records + slots + fetchBuffers + kHalftoneProgramBytes;
}

}  // namespace dotplan
