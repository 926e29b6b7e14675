// The selection pass: for every pixel in raster order, the ink combination
// nearest to its present state, with the remaining error diffused over
// twelve neighbours in this row and the two below.
//
// Every operation is single precision and evaluated in the order written;
// the results are compared bit for bit, so none of it may be regrouped.
//
// How the work is laid out. A row is walked pixel by pixel with the
// coverages of one pixel held as one vector of eight lanes (one per
// primary), so that the distances and the error are computed for all eight
// primaries at once. Only the two shares that stay in the row (p + 1 and
// p + 2) are added as the walk goes, because the next pixel depends on
// them; the scaled errors of the row are kept, and the ten shares for the
// two rows below are added a little later, cell by cell, in the order the
// pixels were visited: cell q of row r + 1 takes the shares of pixels
// q - 2, q - 1, q, q + 1 and q + 2, one after the other, which is the order
// in which the plain pixel walk would have added them.
//
// Rows are processed as a wavefront on several threads: each row publishes
// how many of its pixels have passed on all their shares, and row r + 1
// processes pixel p only once row r has finished pixel p + 4. Every
// coverage value therefore receives its shares in exactly the sequential
// order and the result is that of one thread, bit for bit.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "app/run_settings.h"
#include "halftone/halftone_work.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

constexpr uint8_t kDot = 0xFF;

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

// Share of every error that is passed on; the rest is dropped.
constexpr float kErrorKept = 0.74f;

// Kernel weights: the nearest floats of 7/48, 5/48, 3/48 and 1/48.
constexpr float kWeight7 = 0.14583333f;
constexpr float kWeight5 = 0.104166664f;
constexpr float kWeight3 = 0.0625f;
constexpr float kWeight1 = 0.020833334f;

// Weights of the shares that pixels q - 2 to q + 2 pass to cell q of the
// next row and of the row after it.
constexpr float kNextRowWeights[5] = {kWeight3, kWeight5, kWeight7, kWeight5, kWeight3};
constexpr float kSecondRowWeights[5] = {kWeight1, kWeight3, kWeight5, kWeight3, kWeight1};

float inkError(bool hasInk, float amount) {
    return hasInk ? std::fabs(1.0f - amount) : std::fabs(amount);
}

// ---------------------------------------------------------------------------
// One pixel's eight coverages as a vector, lane k for primary k. The
// compiler maps it onto two SSE registers (or one AVX register where the
// processor has it); every lane operation is the same IEEE single-precision
// operation as the scalar one, so nothing is rounded differently.

typedef float Cells __attribute__((vector_size(32)));
typedef int32_t LaneMask __attribute__((vector_size(32)));

// The vector helpers below are always inlined and never called across this
// file, so the note that their calling convention differs with AVX does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#define DOTPLAN_INLINE [[gnu::always_inline]] inline

DOTPLAN_INLINE Cells splat(float x) { return Cells{x, x, x, x, x, x, x, x}; }

DOTPLAN_INLINE Cells absolute(const Cells& x) {
    return reinterpret_cast<Cells>(reinterpret_cast<LaneMask>(x) & 0x7FFFFFFF);
}

constexpr Cells kToneWeights = {0.686f, 0.682f, 0.357f, 0.384f, 0.31f, 0.384f, 0.039f, 0.0f};
constexpr LaneMask kHasCyan = {-1, -1, -1, 0, -1, 0, 0, 0};
constexpr LaneMask kHasMagenta = {-1, -1, 0, -1, 0, -1, 0, 0};
constexpr LaneMask kHasYellow = {-1, 0, -1, -1, 0, 0, -1, 0};

// The three dot bytes of each primary, and none for "no primary".
struct PrimaryDots {
    uint8_t cyan, magenta, yellow;
};
constexpr PrimaryDots kDotsOf[kPrimaryCount] = {
    {kDot, kDot, kDot}, {kDot, kDot, 0}, {kDot, 0, kDot}, {0, kDot, kDot},
    {kDot, 0, 0},       {0, kDot, 0},    {0, 0, kDot},    {0, 0, 0},
};

// Lane k of the comparison with the lanes turned by `turn`: lane k meets
// lane (k + turn) mod 8, which has a lower index in lanes 8 - turn to 7.
template <int turn>
DOTPLAN_INLINE LaneMask beatenByTurned(const Cells& value) {
    const Cells other = __builtin_shufflevector(value, value, turn % 8, (turn + 1) % 8, (turn + 2) % 8,
                                                (turn + 3) % 8, (turn + 4) % 8, (turn + 5) % 8, (turn + 6) % 8,
                                                (turn + 7) % 8);
    const LaneMask lowerIndex = {0 >= 8 - turn ? -1 : 0, 1 >= 8 - turn ? -1 : 0, 2 >= 8 - turn ? -1 : 0,
                                 3 >= 8 - turn ? -1 : 0, 4 >= 8 - turn ? -1 : 0, 5 >= 8 - turn ? -1 : 0,
                                 6 >= 8 - turn ? -1 : 0, 7 >= 8 - turn ? -1 : 0};
    return (other < value) | ((other == value) & lowerIndex);
}

// The nearest primary among distances d, as a mask with the lane of the
// chosen primary set (none set when no primary is chosen). A primary is
// chosen when its distance is below the start distance, strictly below the
// distance of every primary of lower index and not above that of any of
// higher index: the one the sequential search with "strictly nearer"
// keeps. A distance that is not a number, or not below the start
// distance, takes part as infinity and never wins.
DOTPLAN_INLINE LaneMask nearestPrimaryMask(const Cells& d) {
    const LaneMask belowStart = d < splat(kStartDistance);
    const Cells value = belowStart ? d : splat(INFINITY);
    const LaneMask beaten = beatenByTurned<1>(value) | beatenByTurned<2>(value) | beatenByTurned<3>(value) |
                            beatenByTurned<4>(value) | beatenByTurned<5>(value) | beatenByTurned<6>(value) |
                            beatenByTurned<7>(value);
    return belowStart & ~beaten;
}

// The index of the one lane set in a chosen mask, -1 when none is set.
DOTPLAN_INLINE int chosenIndex(const LaneMask& chosen) {
    const LaneMask bits = chosen & LaneMask{1, 2, 4, 8, 16, 32, 64, 128};
    const int any = bits[0] | bits[1] | bits[2] | bits[3] | bits[4] | bits[5] | bits[6] | bits[7];
    return any == 0 ? -1 : __builtin_ctz(static_cast<unsigned>(any));
}

// ---------------------------------------------------------------------------
// The rows one thread works on while it processes image row r.

struct RowWork {
    int32_t width;
    const float* ink[kPlaneCount];      // c, m, y of row r
    uint8_t* dots[kPlaneCount];         // dots of row r
    float* here[kPrimaryCount];         // coverage of row r
    float* next[kPrimaryCount];         // coverage of row r + 1, null beyond the image
    float* second[kPrimaryCount];       // coverage of row r + 2, null beyond the image
    float* error[kPrimaryCount];        // scaled error (error * 0.74) of row r's pixels
    bool keepCoverage;                  // write every pixel's final coverage back into row r
};

DOTPLAN_INLINE Cells loadCell(float* const rows[kPrimaryCount], int32_t p) {
    return Cells{rows[0][p], rows[1][p], rows[2][p], rows[3][p], rows[4][p], rows[5][p], rows[6][p], rows[7][p]};
}

DOTPLAN_INLINE void storeCell(float* const rows[kPrimaryCount], int32_t p, const Cells& v) {
    for (int k = 0; k < kPrimaryCount; ++k) rows[k][p] = v[k];
}

// The walk along a row keeps the coverage of the current pixel (complete)
// and of the next one (still waiting for the current pixel's share).
struct WalkState {
    Cells current;
    Cells following;
};

// Visits pixel p: chooses its primary, writes its dots, passes its shares
// to p + 1 and p + 2 (cell p + 2 is `ahead`, as the rows above left it) and
// keeps its scaled error for the rows below.
DOTPLAN_INLINE void visitPixel(const RowWork& w, int32_t p, const Cells& ahead, WalkState& state) {
    const Cells s = state.current;
    const float f = s[1] + s[0] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    const Cells toned = s * kToneWeights;
    const float g = toned[1] + toned[0] + toned[2] + toned[3] + toned[4] + toned[5] + toned[6] + toned[7];

    const float c = w.ink[0][p];
    const float m = w.ink[1][p];
    const float y = w.ink[2][p];
    const Cells eC = kHasCyan ? splat(std::fabs(1.0f - c)) : splat(std::fabs(c));
    const Cells eM = kHasMagenta ? splat(std::fabs(1.0f - m)) : splat(std::fabs(m));
    const Cells eY = kHasYellow ? splat(std::fabs(1.0f - y)) : splat(std::fabs(y));

    const Cells a = absolute(splat(f) - s) + absolute(s - 1.0f);
    const Cells b = (eC + eM) + eY;
    const Cells toneGap = absolute(splat(g) - kToneWeights);
    const Cells d = (a + b) + toneGap;

    // Both possible errors of every lane, ready before the choice is known.
    const Cells keptIfNot = s * kErrorKept;
    const Cells keptIfChosen = (s - 1.0f) * kErrorKept;
    const Cells share7IfNot = keptIfNot * kWeight7;
    const Cells share7IfChosen = keptIfChosen * kWeight7;
    const Cells share5IfNot = keptIfNot * kWeight5;
    const Cells share5IfChosen = keptIfChosen * kWeight5;

    const LaneMask isChosen = nearestPrimaryMask(d);
    state.current = (isChosen ? share7IfChosen : share7IfNot) + state.following;
    state.following = (isChosen ? share5IfChosen : share5IfNot) + ahead;
    const Cells kept = isChosen ? keptIfChosen : keptIfNot;
    storeCell(w.error, p, kept);
    if (w.keepCoverage) storeCell(w.here, p, s);
    const int chosen = chosenIndex(isChosen);
    if (chosen >= 0) {
        w.dots[0][p] = kDotsOf[chosen].cyan;
        w.dots[1][p] = kDotsOf[chosen].magenta;
        w.dots[2][p] = kDotsOf[chosen].yellow;
    }
}

// Walks pixels p0 to p1 - 1. The cells ahead come from the row as the rows
// above left it; near the end of the row there are none.
DOTPLAN_INLINE void walkPixels(const RowWork& w, int32_t p0, int32_t p1, WalkState& state) {
    const int32_t withAhead = std::min(p1, w.width - 2);
    int32_t p = p0;
    for (; p < withAhead; ++p) visitPixel(w, p, loadCell(w.here, p + 2), state);
    for (; p < p1; ++p) visitPixel(w, p, Cells{}, state);
}

// Cell q of one row below, guarded: only the shares of pixels inside the row.
void sweepEdgeCell(float* const rows[kPrimaryCount], float* const error[kPrimaryCount], int32_t width, int32_t q,
                   const float weights[5]) {
    for (int k = 0; k < kPrimaryCount; ++k) {
        float value = rows[k][q];
        for (int i = 0; i < 5; ++i) {
            const int32_t from = q - 2 + i;
            if (from >= 0 && from < width) value = (error[k][from] * weights[i]) + value;
        }
        rows[k][q] = value;
    }
}

// Cells q0 to q1 - 1 of one row below, all of them at least two cells from
// either end: the five shares of each cell, in the order of their pixels.
DOTPLAN_INLINE void sweepInnerCells(float* const rows[kPrimaryCount], float* const error[kPrimaryCount], int32_t q0, int32_t q1,
                     const float weights[5]) {
    const float w0 = weights[0], w1 = weights[1], w2 = weights[2], w3 = weights[3], w4 = weights[4];
    for (int k = 0; k < kPrimaryCount; ++k) {
        float* __restrict cell = rows[k];
        const float* __restrict e = error[k];
        for (int32_t q = q0; q < q1; ++q) {
            float value = cell[q];
            value = (e[q - 2] * w0) + value;
            value = (e[q - 1] * w1) + value;
            value = (e[q] * w2) + value;
            value = (e[q + 1] * w3) + value;
            value = (e[q + 2] * w4) + value;
            cell[q] = value;
        }
    }
}

// Adds to cells q0 to q1 - 1 of a row below every share of row r's pixels;
// the errors of pixels up to q1 + 1 (or the end of the row) must be known.
DOTPLAN_INLINE void sweepRowBelow(float* const rows[kPrimaryCount], float* const error[kPrimaryCount], int32_t width, int32_t q0,
                   int32_t q1, const float weights[5]) {
    const int32_t innerStart = std::max(q0, std::min(int32_t{2}, q1));
    const int32_t innerEnd = std::max(innerStart, std::min(q1, width - 2));
    for (int32_t q = q0; q < innerStart; ++q) sweepEdgeCell(rows, error, width, q, weights);
    sweepInnerCells(rows, error, innerStart, innerEnd, weights);
    for (int32_t q = innerEnd; q < q1; ++q) sweepEdgeCell(rows, error, width, q, weights);
}

DOTPLAN_INLINE void sweepBelow(const RowWork& w, int32_t q0, int32_t q1) {
    if (q1 <= q0) return;
    if (w.next[0] != nullptr) sweepRowBelow(w.next, w.error, w.width, q0, q1, kNextRowWeights);
    if (w.second[0] != nullptr) sweepRowBelow(w.second, w.error, w.width, q0, q1, kSecondRowWeights);
}

// ---------------------------------------------------------------------------
// The wavefront: rows are taken in order by whichever thread is free; each
// publishes its progress per block of pixels.

constexpr int32_t kBlockPixels = 32;
// Row r + 1 may process pixel p once row r has finished pixel p + kLag.
constexpr int32_t kLag = 4;

// Progress of one row in flight, in a cache line of its own. The count is
// row * (width + 1) + finished pixels + 1, so that it only grows while the
// slot is handed from row to row, and 0 means nothing published yet.
struct alignas(64) ProgressSlot {
    std::atomic<int64_t> count{0};
};

struct Wavefront {
    RowNode* coverage[kPrimaryCount];      // heads of the coverage lists
    RowNode* planes[kPlaneCount];          // heads of the dot planes
    int32_t rows = 0;
    int32_t width = 0;
    bool keepCoverage = true;              // the lists keep every row (chooseDots)
    bool coverageOnDemand = false;         // rows made from the inks two rows ahead, freed when done
    ProgressSlot* progress = nullptr;      // ring of slotCount slots
    int32_t slotCount = 0;
    // Coverage rows lent to the rows in flight (made on demand): slot
    // r % slotCount serves image row r. A slot's rows are moved into the
    // row's nodes when the row is made and moved back before the row
    // publishes that it is finished, so each row has one owner at a time.
    std::unique_ptr<std::unique_ptr<float[]>[]> lentRows;
    std::atomic<int32_t> nextRow{0};
    std::atomic<int> failed{0};
    // The nodes of the next row to be taken, moved on as rows are taken.
    std::mutex takeLock;
    RowNode* takeCoverage[kPrimaryCount];
    RowNode* takePlanes[kPlaneCount];
};

int64_t progressCount(const Wavefront& wave, int32_t r, int32_t finished) {
    return static_cast<int64_t>(r) * (wave.width + 1) + finished + 1;
}

void publishProgress(Wavefront& wave, int32_t r, int32_t finished) {
    wave.progress[r % wave.slotCount].count.store(progressCount(wave, r, finished), std::memory_order_release);
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

int64_t monotonicNanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How a waiting thread spends its time: spinning first (the row above is
// usually a block away), then giving the processor to any thread that
// needs it, and only after a long wait sleeping in short naps. A nap
// costs more than its length (the thread may wake late), and every row
// below waits with it, so naps are the last resort.
constexpr int64_t kSpinNanoseconds = 20000;
constexpr int64_t kYieldNanoseconds = 2000000;
constexpr long kNapNanoseconds = 100000;

// Waits until row r has finished `finished` pixels. Returns 0 when the
// work has failed meanwhile.
int waitForRow(const Wavefront& wave, int32_t r, int32_t finished) {
    const std::atomic<int64_t>& count = wave.progress[r % wave.slotCount].count;
    const int64_t needed = progressCount(wave, r, finished);
    if (count.load(std::memory_order_acquire) >= needed) return 1;
    const int64_t start = monotonicNanoseconds();
    for (int tries = 1; count.load(std::memory_order_acquire) < needed; ++tries) {
        if (wave.failed.load(std::memory_order_relaxed)) return 0;
        pauseBriefly();
        if (tries % 64 != 0) continue;
        const int64_t waited = monotonicNanoseconds() - start;
        if (waited < kSpinNanoseconds) continue;
        if (waited < kYieldNanoseconds) {
            sched_yield();
        } else {
            const timespec nap = {0, kNapNanoseconds};
            nanosleep(&nap, nullptr);
        }
    }
    return 1;
}

// Gives the nodes of image row r their coverage rows from the row's slot
// and computes them from the inks of that row.
void makeCoverageRow(Wavefront& wave, int32_t r, RowNode* const coverage[kPrimaryCount],
                     RowNode* const planes[kPlaneCount]) {
    std::unique_ptr<float[]>* slot = &wave.lentRows[static_cast<size_t>(r % wave.slotCount) * kPrimaryCount];
    float* rows[kPrimaryCount];
    for (int k = 0; k < kPrimaryCount; ++k) {
        coverage[k]->values = std::move(slot[k]);
        rows[k] = coverage[k]->values.get();
    }
    coverageFromInks(planes[0]->values.get(), planes[1]->values.get(), planes[2]->values.get(), rowWidth, rows);
}

// Gives the coverage rows of finished image row r back to its slot.
void returnCoverageRow(Wavefront& wave, int32_t r, RowNode* const coverage[kPrimaryCount]) {
    std::unique_ptr<float[]>* slot = &wave.lentRows[static_cast<size_t>(r % wave.slotCount) * kPrimaryCount];
    for (int k = 0; k < kPrimaryCount; ++k) slot[k] = std::move(coverage[k]->values);
}

float* valuesOf(RowNode* node) { return node == nullptr ? nullptr : node->values.get(); }

// Takes the next row in order with its nodes; -1 when none is left.
int32_t takeNextRow(Wavefront& wave, RowNode* coverage[kPrimaryCount], RowNode* planes[kPlaneCount]) {
    std::lock_guard<std::mutex> hold(wave.takeLock);
    const int32_t r = wave.nextRow.load(std::memory_order_relaxed);
    if (r < wave.rows) {
        wave.nextRow.store(r + 1, std::memory_order_relaxed);
        for (int k = 0; k < kPrimaryCount; ++k) {
            coverage[k] = wave.takeCoverage[k];
            wave.takeCoverage[k] = wave.takeCoverage[k]->next;
        }
        for (int i = 0; i < kPlaneCount; ++i) {
            planes[i] = wave.takePlanes[i];
            wave.takePlanes[i] = wave.takePlanes[i]->next;
        }
    }
    return r < wave.rows ? r : -1;
}

// Makes, when the coverage is made on demand, the coverage rows that row r
// is the first to touch: row r + 2, and rows 0 and 1 for the first row.
void prepareRowsBelow(Wavefront& wave, int32_t r, RowNode* const coverage[kPrimaryCount],
                      RowNode* const planes[kPlaneCount]) {
    if (!wave.coverageOnDemand) return;
    RowNode* c[kPrimaryCount];
    RowNode* p[kPlaneCount];
    for (int k = 0; k < kPrimaryCount; ++k) c[k] = coverage[k];
    for (int i = 0; i < kPlaneCount; ++i) p[i] = planes[i];
    for (int32_t row = r; row <= r + 2 && row < wave.rows; ++row) {
        if (row == r + 2 || r == 0) makeCoverageRow(wave, row, c, p);
        for (RowNode*& node : c) node = node->next;
        for (RowNode*& node : p) node = node->next;
    }
}

void setUpRow(const Wavefront& wave, int32_t r, RowNode* const coverage[kPrimaryCount],
              RowNode* const planes[kPlaneCount], float* const error[kPrimaryCount], RowWork& w) {
    w.width = wave.width;
    w.keepCoverage = wave.keepCoverage;
    for (int i = 0; i < kPlaneCount; ++i) {
        w.ink[i] = planes[i]->values.get();
        w.dots[i] = planes[i]->dots.get();
    }
    for (int k = 0; k < kPrimaryCount; ++k) {
        RowNode* next = r + 1 < wave.rows ? coverage[k]->next : nullptr;
        RowNode* second = r + 2 < wave.rows ? next->next : nullptr;
        w.here[k] = coverage[k]->values.get();
        w.next[k] = valuesOf(next);
        w.second[k] = valuesOf(second);
        w.error[k] = error[k];
    }
}

// Processes row r block by block: waits for the row above, walks the
// block, adds the shares for the rows below as far as the known errors
// allow and publishes what is finished. Returns 0 when the work failed.
DOTPLAN_INLINE int processRowBody(Wavefront& wave, int32_t r, const RowWork& w, RowNode* const coverage[kPrimaryCount]) {
    const int32_t width = w.width;
    WalkState state{};
    int32_t swept = 0;
    for (int32_t p0 = 0; p0 < width; p0 += kBlockPixels) {
        const int32_t p1 = std::min(width, p0 + kBlockPixels);
        if (r > 0 && !waitForRow(wave, r - 1, std::min(width, p1 + kLag))) return 0;
        if (p0 == 0) {
            state.current = loadCell(w.here, 0);
            state.following = width > 1 ? loadCell(w.here, 1) : Cells{};
        }
        walkPixels(w, p0, p1, state);
        // Cell q below takes errors up to q + 2: known for q < p1 - 2.
        const int32_t sweepTo = p1 == width ? width : std::max(swept, p1 - 2);
        sweepBelow(w, swept, sweepTo);
        swept = sweepTo;
        if (p1 == width) break;
        // Pixel p has passed on all its shares once cell p + 2 is swept.
        publishProgress(wave, r, std::max(0, swept - 2));
    }
    // Nothing touches a row once it is finished: the rows above it
    // finished before it did.
    if (wave.coverageOnDemand) returnCoverageRow(wave, r, coverage);
    publishProgress(wave, r, width);
    return 1;
}

// The row processing compiled for the x86-64 baseline, for processors with
// AVX2 and for those with AVX-512 (the same eight-lane vectors, but twice
// the registers, so the walk keeps its values out of memory). None of them
// contracts a multiply and an add. The one that fits the processor is
// picked on first use; the choice is made in ordinary code rather than by
// the loader so that it also works in builds with sanitizers.
using RowProcessor = int (*)(Wavefront&, int32_t, const RowWork&, RowNode* const*);

int processRowBaseline(Wavefront& wave, int32_t r, const RowWork& w, RowNode* const coverage[kPrimaryCount]) {
    return processRowBody(wave, r, w, coverage);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] int processRowAvx2(Wavefront& wave, int32_t r, const RowWork& w,
                                           RowNode* const coverage[kPrimaryCount]) {
    return processRowBody(wave, r, w, coverage);
}

[[gnu::target("avx2,avx512f,avx512vl")]] int processRowAvx512(Wavefront& wave, int32_t r, const RowWork& w,
                                                             RowNode* const coverage[kPrimaryCount]) {
    return processRowBody(wave, r, w, coverage);
}

RowProcessor pickRowProcessor() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return processRowAvx512;
    if (__builtin_cpu_supports("avx2")) return processRowAvx2;
    return processRowBaseline;
}
#else
RowProcessor pickRowProcessor() { return processRowBaseline; }
#endif

int processRow(Wavefront& wave, int32_t r, const RowWork& w, RowNode* const coverage[kPrimaryCount]) {
    static const RowProcessor processor = pickRowProcessor();
    return processor(wave, r, w, coverage);
}

// What one thread is given: the wavefront and its own error rows.
struct WavefrontThread {
    Wavefront* wave;
    float* error[kPrimaryCount];
};

void processRowsOnThisThread(WavefrontThread& self) {
    Wavefront& wave = *self.wave;
    RowNode* coverage[kPrimaryCount];
    RowNode* planes[kPlaneCount];
    for (;;) {
        const int32_t r = takeNextRow(wave, coverage, planes);
        if (r < 0 || wave.failed.load(std::memory_order_relaxed)) return;
        prepareRowsBelow(wave, r, coverage, planes);
        // The row above has made the row below this one (when made on
        // demand) before it published anything.
        if (r > 0 && !waitForRow(wave, r - 1, std::min(wave.width, kBlockPixels + kLag))) return;
        RowWork w;
        setUpRow(wave, r, coverage, planes, self.error, w);
        if (!processRow(wave, r, w, coverage)) return;
    }
}

void* wavefrontThread(void* self) {
    processRowsOnThisThread(*static_cast<WavefrontThread*>(self));
    return nullptr;
}

// The coverage rows for the rows in flight, each its own zero-filled row.
int lendCoverageRows(Wavefront& wave) {
    const size_t count = static_cast<size_t>(wave.slotCount) * kPrimaryCount;
    wave.lentRows.reset(new (std::nothrow) std::unique_ptr<float[]>[count]);
    if (!wave.lentRows) return 0;
    for (size_t i = 0; i < count; ++i) {
        wave.lentRows[i].reset(new (std::nothrow) float[static_cast<size_t>(wave.width)]());
        if (!wave.lentRows[i]) return 0;
    }
    return 1;
}

// Runs the wavefront on this thread and threads - 1 helpers; a helper that
// cannot be started leaves its rows to the others. Returns 0 when memory
// ran out.
int runWavefront(Wavefront& wave, int threads) {
    threads = std::max(1, std::min(threads, kMaxHalftoneThreads));
    // A row is taken only once every row `threads` above it has finished,
    // so the slot it makes for the row two below is free again.
    wave.slotCount = threads + 2;
    std::unique_ptr<ProgressSlot[]> slots(new (std::nothrow) ProgressSlot[wave.slotCount]);
    if (!slots) return 0;
    wave.progress = slots.get();
    const size_t width = static_cast<size_t>(wave.width);
    const size_t perThread = kPrimaryCount * width;
    std::unique_ptr<float[]> errorRows(new (std::nothrow) float[threads * perThread + 1]());
    if (!errorRows) return 0;
    if (wave.coverageOnDemand && !lendCoverageRows(wave)) return 0;
    WavefrontThread self[kMaxHalftoneThreads];
    for (int t = 0; t < threads; ++t) {
        self[t].wave = &wave;
        for (int k = 0; k < kPrimaryCount; ++k) self[t].error[k] = errorRows.get() + t * perThread + k * width;
    }
    for (int k = 0; k < kPrimaryCount; ++k) wave.takeCoverage[k] = wave.coverage[k];
    for (int i = 0; i < kPlaneCount; ++i) wave.takePlanes[i] = wave.planes[i];

    pthread_t helpers[kMaxHalftoneThreads];
    int started = 0;
    for (int t = 1; t < threads; ++t) {
        if (pthread_create(&helpers[started], nullptr, wavefrontThread, &self[t]) == 0) ++started;
    }
    processRowsOnThisThread(self[0]);
    for (int t = 0; t < started; ++t) pthread_join(helpers[t], nullptr);
    return wave.failed.load() ? 0 : 1;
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

// The thread count set by setHalftoneThreads; 0 chooses from the hardware.
std::atomic<int> requestedThreads{0};

void setUpWavefront(Wavefront& wave, RowNode* const coverage[kPrimaryCount], int32_t rows) {
    for (int k = 0; k < kPrimaryCount; ++k) wave.coverage[k] = coverage[k];
    wave.planes[0] = cyanPlane;
    wave.planes[1] = magentaPlane;
    wave.planes[2] = yellowPlane;
    wave.rows = rows;
    wave.width = rowWidth;
}

}  // namespace

void setHalftoneThreads(int threads) { requestedThreads.store(std::max(0, threads)); }

int halftoneThreadsFor(int64_t rows, int64_t width) {
    int threads = requestedThreads.load();
    if (threads == 0) {
        const int64_t pixels = rows * width;
        const unsigned hardware = std::thread::hardware_concurrency();
        threads = pixels < kPixelsPerExtraThread ? 1 : static_cast<int>(std::max(1u, hardware));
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
    Wavefront wave;
    setUpWavefront(wave, coverage, rows);
    // The error rows and the progress slots are the only memory taken here,
    // before any row is touched; without them the lists are left as they are.
    runWavefront(wave, halftoneThreadsFor(rows, rowWidth));
}

int halftoneImage() {
    const int32_t rows = tiffImageLength();
    const int threads = halftoneThreadsFor(rows, imageRowWidth());
    if (!imageFitsInMemory()) return 0;
    // The dot planes for the whole image; the coverage lists get their rows
    // only while the rows are in flight.
    if (!separateRows(0, threads)) return 0;
    Wavefront wave;
    setUpWavefront(wave, coverageLists, rows);
    wave.keepCoverage = false;
    wave.coverageOnDemand = true;
    if (!runWavefront(wave, threads)) return halftoningFailed();
    releaseCoverageLists();
    return 1;
}

}  // namespace dotplan
