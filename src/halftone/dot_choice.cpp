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

// The memory the halftoner may take for an image, its bound of eleven
// floats and three bytes per pixel: per row, eleven value rows, three dot
// rows and eleven nodes, each block with the allocator's bookkeeping; then
// the eleven tails and one row's working buffers of the fetch. The coverage
// rows are in fact held only for the rows in flight, so a run takes less;
// the check keeps to the bound so that what is accepted never depends on
// the thread count.
constexpr uint64_t kBlockOverhead = 16;

uint64_t halftoneBytesNeeded(uint64_t rows, uint64_t width) {
    const uint64_t node = sizeof(RowNode) + kBlockOverhead;
    const uint64_t valueRow = width * sizeof(float) + kBlockOverhead;
    const uint64_t dotRow = width + kBlockOverhead;
    const uint64_t perRow = 11 * valueRow + 3 * dotRow + 11 * node;
    return rows * perRow + 11 * node + 6 * dotRow;
}

uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t megabytesRoundedUp(uint64_t bytes) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    return (bytes + kMegabyte - 1) / kMegabyte;
}

// Refuses, with a message, an image that cannot be held in this machine's
// memory. An unknown memory size refuses nothing.
int imageFitsInMemory() {
    const int64_t rows = tiffImageLength();
    const int64_t width = imageRowWidth();
    const uint64_t needed =
        halftoneBytesNeeded(rows > 0 ? static_cast<uint64_t>(rows) : 0, width > 0 ? static_cast<uint64_t>(width) : 0);
    const uint64_t available = physicalMemoryBytes();
    if (available == 0 || needed <= available) return 1;
    std::printf("Image %s is too large: halftoning it needs about %llu MB of memory, this machine has %llu MB\n",
                runSettings.opt_InputFile.value,
                static_cast<unsigned long long>(megabytesRoundedUp(needed)),
                static_cast<unsigned long long>(available / (1024 * 1024)));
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
