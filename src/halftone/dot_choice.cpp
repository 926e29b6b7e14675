// The selection pass: for every pixel in raster order, the ink combination
// nearest to its present state, with the remaining error diffused over
// twelve neighbours in this row and the two below. This file holds the
// entry points and the checks made before the pass; the walk along a row
// is in diffusion_walk.cpp and the rows' order over threads in
// wavefront.cpp.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/run_settings.h"
#include "halftone/halftone_work.h"
#include "halftone/memory_limit.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

// The inks each primary puts down and its tone weight, in primary order.
struct PrimaryInks {
    bool cyan;
    bool magenta;
    bool yellow;
    float toneWeight;
};

constexpr PrimaryInks kPrimaryInks[kPrimaryCount] = {
    {true, true, true, 0.686f},     // CMY
    {true, true, false, 0.682f},    // CM
    {true, false, true, 0.357f},    // CY
    {false, true, true, 0.384f},    // MY
    {true, false, false, 0.31f},    // C
    {false, true, false, 0.384f},   // M
    {false, false, true, 0.039f},   // Y
    {false, false, false, 0.0f},    // W
};

// The search for the nearest primary starts from this distance.
constexpr float kStartDistance = 10.0f;

float inkError(bool hasInk, float amount) {
    return hasInk ? std::fabs(1.0f - amount) : std::fabs(amount);
}

// The memory a run takes for an image of `rows` rows of `width` dots, as
// measured (peak resident set over the dot count, bench/run.sh): the dot
// rows of the three planes, one byte per dot each, in one block rounded up
// to whole large pages (and one more while it is aligned); three row nodes
// per row with the allocator's bookkeeping; the coverage cells and ink
// amounts of the rows in flight and each thread's fetch buffers, counted for
// the most threads so that what is accepted never depends on the thread
// count; and the program itself with its buffers.
constexpr uint64_t kBlockOverhead = 16;
constexpr uint64_t kLargePageBytes = uint64_t{2} << 20;
constexpr uint64_t kProgramBytes = uint64_t{8} << 20;

uint64_t runBytesNeeded(uint64_t rows, uint64_t width) {
    const uint64_t dotRows = kPlaneCount * rows * width + 2 * kLargePageBytes;
    const uint64_t nodes = kPlaneCount * (rows + 1) * (sizeof(RowNode) + kBlockOverhead);
    const uint64_t slots = (2 * kMaxHalftoneThreads + 2) * (width + 1) * (sizeof(Cells) + kPlaneCount * sizeof(float));
    const uint64_t fetchBuffers = kMaxHalftoneThreads * (width + 1) * (kPlaneCount + 4);
    return dotRows + nodes + slots + fetchBuffers + kProgramBytes;
}

uint64_t megabytesRoundedUp(uint64_t bytes) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    return (bytes + kMegabyte - 1) / kMegabyte;
}

// Refuses, with a message, an image that the memory this run may take
// cannot hold. No known limit refuses nothing.
int imageFitsInMemory() {
    const int64_t rows = tiffImageLength();
    const int64_t width = imageRowWidth();
    const uint64_t needed =
        runBytesNeeded(rows > 0 ? static_cast<uint64_t>(rows) : 0, width > 0 ? static_cast<uint64_t>(width) : 0);
    const MemoryLimit limit = currentMemoryLimit(kProgramBytes);
    if (needed <= limit.bytes) return 1;
    std::printf("Image %s is too large: halftoning it needs about %llu MB of memory, %s %llu MB\n",
                runSettings.opt_InputFile.value, static_cast<unsigned long long>(megabytesRoundedUp(needed)),
                memoryLimitWords(limit.kind), static_cast<unsigned long long>(limit.bytes / (1024 * 1024)));
    return 0;
}

// The processors this process may run on (as set by the affinity mask,
// e.g. with taskset), at least 1.
int usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The thread count set by setHalftoneThreads; 0 chooses from the hardware.
std::atomic<int> requestedThreads{0};

}  // namespace

void setHalftoneThreads(int threads) { requestedThreads.store(std::max(0, threads)); }

int halftoneThreadsFor(int64_t rows, int64_t width) {
    int threads = requestedThreads.load();
    if (threads == 0) {
        const int64_t pixels = rows * width;
        threads = pixels < kPixelsPerExtraThread ? 1 : usableProcessors();
        threads = std::min(threads, kAutomaticThreadCap);
    }
    threads = std::min(threads, kMaxHalftoneThreads);
    if (rows < threads) threads = static_cast<int>(std::max<int64_t>(1, rows));
    return threads;
}

PrimaryChoice choosePrimary(float c, float m, float y, const float s[kPrimaryCount]) {
    PrimaryChoice choice;
    choice.coverageSum = s[1] + s[0] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    choice.weightedTone = s[1] * 0.682f + s[0] * 0.686f + s[2] * 0.357f + s[3] * 0.384f +
                          s[4] * 0.31f + s[5] * 0.384f + s[6] * 0.039f + s[7] * 0.0f;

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

void chooseDots(RowNode* const coverage[kPrimaryCount], int32_t rows) {
    // The wavefront takes its working rows before touching any list; when
    // they cannot be had, the lists are left as they are.
    chooseDotsOverLists(coverage, rows, halftoneThreadsFor(rows, rowWidth));
}

int halftoneImage() {
    const int32_t rows = tiffImageLength();
    const int threads = halftoneThreadsFor(rows, imageRowWidth());
    if (!imageFitsInMemory()) return 0;
    // The dot planes for the whole image; each row is fetched and
    // separated just before the walk reaches it, into rows in flight.
    if (!createDotPlanes(rows)) return 0;
    int32_t unreadRow = -1;
    if (!chooseDotsOverImage(rows, threads, &unreadRow))
        return unreadRow >= 0 ? halftoningCutShort(unreadRow) : halftoningFailed();
    return 1;
}

}  // namespace dotplan
