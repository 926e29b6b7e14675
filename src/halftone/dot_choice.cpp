// The dot choice for one pixel as a plain function (the rule the walk
// follows, used to check it), and the choices made before a pass: the
// thread count and the memory bound.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "halftone/halftone.h"

namespace dotplan {

namespace {

float inkError(bool hasInk, float amount) { return hasInk ? std::fabs(1.0f - amount) : std::fabs(amount); }

// Below this many pixels an image is halftoned on one thread: starting
// threads would cost more than they save.
constexpr int64_t kPixelsPerExtraThread = int64_t{1} << 20;

// The processors this process may run on (as set by the affinity mask,
// e.g. with taskset), at least 1.
int usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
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

int halftoneThreadsFor(int64_t rows, int64_t width, int requested) {
    int threads = std::max(0, requested);
    if (threads == 0) {
        const int64_t pixels = rows * width;
        // Up to eight: the wavefront keeps gaining from the eighth thread.
        threads = pixels < kPixelsPerExtraThread ? 1 : std::min(usableProcessors(), kMaxHalftoneThreads);
    }
    threads = std::min(threads, kMaxHalftoneThreads);
    if (rows < threads) threads = static_cast<int>(std::max<int64_t>(1, rows));
    return threads;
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
