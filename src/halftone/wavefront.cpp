// The selection pass over all rows, as a wavefront on one or more threads.
//
// Rows are taken in groups of consecutive rows, in order, by whichever
// thread is free. A thread walks its group as a small wavefront of its own:
// the rows go in pairs (the two rows of a pair interleaved, the lower one
// eight pixels behind, so that the processor overlaps their work), and in
// each sweep over the group every pair goes on by a block of pixels as far
// as the pair above it lets it. Row r + 1 processes pixel p only once row
// r has visited pixel p + 4: by then every cell row r + 1 reads has
// received all its shares from the rows above, in exactly the sequential
// order, and the result is that of one thread, bit for bit.
//
// Threads meet only where one group follows another: the last row of each
// group publishes how far it has got, and the first pair of the next group
// follows it. A group of eight rows hands over a quarter as often as pairs
// would, and its rows' cells move from one processor to another a quarter
// as often. A thread that has caught up with the group above waits for a
// lead, spinning briefly and then asleep, so that a thread with no work
// burns no processor.
//
// The rows in flight live in slots, one per row, each with the row's ink
// amounts, coverage cells and dots. The thread that takes a group first
// prepares the rows the group is the first to touch (the ones two rows and
// more below its first row), so a row is ready before any row touches it;
// it prepares them in slots of its own, so that the memory of a row stays
// with the processor that works on it (only the last two rows of a group
// go on to another thread). A finished row's dots go to the sink from the
// thread that finished it.
#include <time.h>
#include <cstdio>
#include <cstddef>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "halftone/diffusion_walk.h"
#include "halftone/halftone.h"

namespace dotplan {

int64_t stageClock() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// A pair goes on by at most a block in each sweep over its group.
constexpr int32_t kBlockPixels = 128;
// Row r + 1 may process pixel p once row r has visited pixel p + kLag.
constexpr int32_t kLag = 4;
// Within a pair, the lower row walks this far behind the upper one.
constexpr int32_t kPairLag = 8;
// The upper row of a pair walks this far alone before the lower one starts.
constexpr int32_t kSideBySide = kPairLag + 4;
// Narrower rows are walked one after the other.
constexpr int32_t kPairMinWidth = 64;
// Stretches shorter than this wait for the row above instead.
constexpr int32_t kLeastStretch = 16;
// Rows a thread takes at a time when there are several threads.
constexpr int32_t kGroupRows = 8;
constexpr int kMaxUnits = kGroupRows;

// Progress of the last row of a group in flight, in a cache line of its
// own. The count is row * (width + 1) + visited pixels + 1, so that it only
// grows while the record is handed from group to group, and 0 means
// nothing published yet. A thread that has waited a while sleeps on the
// record's condition; the publisher wakes sleepers only when there are any
// and the count has reached what one of them wants (a wake-up costs the
// publisher a system call, which it must not pay at every block).
struct alignas(64) ProgressRecord {
    std::atomic<int64_t> count{0};
    std::atomic<int> sleepers{0};
    std::atomic<int64_t> wanted{INT64_MAX};
    std::mutex lock;
    std::condition_variable advanced;
};

// One row in flight.
struct RowSlot {
    std::unique_ptr<Cells[]> cells;   // width cells
    std::unique_ptr<float[]> inks;    // c, m, y rows of width each
    std::unique_ptr<uint8_t[]> dots;  // cyan, magenta, yellow rows of width each
};

struct Wavefront {
    const SeparatedRowSource* source = nullptr;
    DotRowSink* sink = nullptr;
    RowObserver* observer = nullptr;          // told of every finished row, when set
    StageTimes* stageTimes = nullptr;
    Walkers walkers{};
    int32_t rows = 0;
    int32_t width = 0;
    int32_t groupRows = 2;
    int32_t groupCount = 0;
    int32_t slotCount = 0;                    // the slots of one thread
    int32_t tableSize = 0;                    // rows in flight at most
    int32_t recordCount = 0;
    bool alone = true;                        // one thread: nothing to publish or wait for
    std::unique_ptr<ProgressRecord[]> progress;
    std::unique_ptr<RowSlot*[]> rowSlots;     // row r's slot at r % tableSize, set as it is prepared
    std::atomic<int> failed{0};
    std::atomic<int32_t> unreadableRow{INT32_MAX};   // the first row the source could not give
    std::atomic<int> workingThreads{0};
    std::atomic<int64_t> lastLeaving{INT64_MIN / 2};  // when a thread last left the work
    std::atomic<int32_t> nextGroup{0};                // the next group to be taken
};

}  // namespace

// What one thread owns: scratch memory for the source, its number for the
// sink, and the time it has spent waiting for other rows, in a cache line
// of its own, since the thread writes that at every wait. (Outside the
// anonymous namespace, so that the thread's start routine is shared
// read-only data of the program.)
struct alignas(64) WavefrontThread {
    Wavefront* wave = nullptr;
    int index = 0;
    std::unique_ptr<uint8_t[]> scratch;
    std::unique_ptr<RowSlot[]> slots;        // wave.slotCount slots
    std::unique_ptr<int32_t[]> slotRows;     // the row each slot last held, -1 for none
    int64_t prepared = 0;                    // rows this thread has prepared
    int64_t waitedNanoseconds = 0;
    int64_t encodeNanoseconds = 0;  // in the sink, counted when the stages are timed
    int waits = 0, sleeps = 0;
};

namespace {

RowSlot& slotOf(Wavefront& wave, int32_t r) { return *wave.rowSlots[static_cast<size_t>(r % wave.tableSize)]; }

int32_t groupOf(const Wavefront& wave, int32_t r) { return r / wave.groupRows; }
int32_t lastRowOf(const Wavefront& wave, int32_t group) {
    return std::min(wave.rows, (group + 1) * wave.groupRows) - 1;
}
ProgressRecord& recordOf(Wavefront& wave, int32_t group) { return wave.progress[group % wave.recordCount]; }

int64_t progressCount(const Wavefront& wave, int32_t r, int32_t visited) {
    return static_cast<int64_t>(r) * (wave.width + 1) + visited + 1;
}

// Publishes how far row r, the last row of its group, has got.
void publishProgress(Wavefront& wave, int32_t r, int32_t visited) {
    if (wave.alone) return;
    ProgressRecord& record = recordOf(wave, groupOf(wave, r));
    const int64_t count = progressCount(wave, r, visited);
    // A release store and plain loads: no fence at every block. A sleeper
    // that has just come in may then be missed, and sleeps to the end of
    // its (short) time.
    record.count.store(count, std::memory_order_release);
    if (record.sleepers.load(std::memory_order_relaxed) == 0) return;
    if (count < record.wanted.load(std::memory_order_relaxed)) return;
    { std::lock_guard<std::mutex> hold(record.lock); }
    record.advanced.notify_all();
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A waiting thread spins first, for about as long as waking a sleeping
// thread takes (tens of microseconds on a virtual machine); then it sleeps
// until the row above publishes the lead it waits for, so that it leaves
// its processor to other work. Sleeps are bounded so that a failure
// elsewhere is noticed.
constexpr int64_t kSpinNanoseconds = 20000;
constexpr auto kLongestSleep = std::chrono::milliseconds(1);
// Having caught up, a thread waits for this much lead: the next blocks
// then need no waiting, and the two threads stop handing the same cache
// lines to and fro.
constexpr int32_t kCatchUpLead = 256;

void sleepUntilAdvanced(ProgressRecord& record, int64_t needed) {
    record.sleepers.fetch_add(1);
    int64_t wanted = record.wanted.load();
    while (needed < wanted && !record.wanted.compare_exchange_weak(wanted, needed)) {
    }
    {
        std::unique_lock<std::mutex> hold(record.lock);
        if (record.count.load() < needed) record.advanced.wait_for(hold, kLongestSleep);
    }
    // The last sleeper out clears the wish. One that came in meanwhile
    // with a wish of its own may then sleep to the end of its time.
    if (record.sleepers.fetch_sub(1) == 1) record.wanted.store(INT64_MAX);
}

int64_t publishedCount(Wavefront& wave, int32_t r) {
    return recordOf(wave, groupOf(wave, r)).count.load(std::memory_order_acquire);
}

// Waits until row r, the last row of its group, has visited `visited`
// pixels, and then for `lead` pixels more where the row has them. Returns 0
// when the work has failed meanwhile.
int waitForRow(Wavefront& wave, int32_t r, int32_t visited, int32_t lead, int64_t& waitedNanoseconds) {
    WavefrontThread& selfT = *reinterpret_cast<WavefrontThread*>(reinterpret_cast<char*>(&waitedNanoseconds) - offsetof(WavefrontThread, waitedNanoseconds));
    if (wave.alone) return 1;
    ProgressRecord& record = recordOf(wave, groupOf(wave, r));
    if (record.count.load(std::memory_order_acquire) >= progressCount(wave, r, visited)) return 1;
    const int64_t needed = progressCount(wave, r, std::min(wave.width, visited + lead));
    const int64_t start = stageClock();
    int result = 1;
    for (int tries = 1; record.count.load(std::memory_order_acquire) < needed; ++tries) {
        if (wave.failed.load(std::memory_order_relaxed)) {
            result = 0;
            break;
        }
        pauseBriefly();
        if (tries % 64 != 0) continue;
        if (stageClock() - start >= kSpinNanoseconds) { sleepUntilAdvanced(record, needed); selfT.sleeps++; }
    }
    waitedNanoseconds += stageClock() - start;
    selfT.waits++;
    return result;
}

// How many pixels row r, the last row of its group, has visited by what it
// has published (-1 before anything).
int32_t visitedByRow(Wavefront& wave, int32_t r) {
    const int64_t visited = publishedCount(wave, r) - progressCount(wave, r, 0);
    return static_cast<int32_t>(std::clamp<int64_t>(visited, -1, wave.width));
}

// Waits until every row of the group of row r is finished.
int waitForGroupFinished(Wavefront& wave, int32_t r, WavefrontThread& self) {
    return waitForRow(wave, lastRowOf(wave, groupOf(wave, r)), wave.width, 0, self.waitedNanoseconds);
}

// ---------------------------------------------------------------------------
// Preparing a row: its inks and cells from the source.

// Prepares row r in the thread's next slot, once the row that used the
// slot before has finished (it is two of the thread's groups back, so it
// has, but the check is cheap). Returns 0 when the work has failed.
int prepareRow(Wavefront& wave, int32_t r, WavefrontThread& self) {
    const size_t index = static_cast<size_t>(self.prepared++ % wave.slotCount);
    const int32_t before = self.slotRows[index];
    if (before >= 0 && !waitForGroupFinished(wave, before, self)) return 0;
    self.slotRows[index] = r;
    RowSlot& slot = self.slots[index];
    wave.rowSlots[static_cast<size_t>(r % wave.tableSize)] = &slot;
    // A pixel for which no primary is chosen leaves its dots as they are:
    // none.
    std::memset(slot.dots.get(), 0, kPlaneCount * static_cast<size_t>(wave.width));
    if (wave.source->separateRow(r, slot.inks.get(), slot.cells.get(), self.scratch.get())) return 1;
    int32_t first = wave.unreadableRow.load();
    while (r < first && !wave.unreadableRow.compare_exchange_weak(first, r)) {
    }
    return 0;
}

// Prepares the rows that the group of rows first to first + count - 1 is
// the first to touch: rows first + 2 to first + count + 1, and from row 0
// on for the first group.
int prepareRowsBelow(Wavefront& wave, int32_t first, int32_t count, WavefrontThread& self) {
    for (int32_t row = first == 0 ? 0 : first + 2; row <= first + count + 1 && row < wave.rows; ++row)
        if (!prepareRow(wave, row, self)) return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// Walking a group.

WalkRow walkRowFor(Wavefront& wave, int32_t r) {
    WalkRow w;
    w.width = wave.width;
    w.keepCoverage = wave.observer != nullptr;
    RowSlot& slot = slotOf(wave, r);
    for (int i = 0; i < kPlaneCount; ++i) {
        w.ink[i] = slot.inks.get() + i * wave.width;
        w.dots[i] = slot.dots.get() + i * wave.width;
    }
    w.here = slot.cells.get();
    w.next = r + 1 < wave.rows ? slotOf(wave, r + 1).cells.get() : nullptr;
    w.second = r + 2 < wave.rows ? slotOf(wave, r + 2).cells.get() : nullptr;
    return w;
}

// One or two rows walked together: a pair (rows top and top + 1), or a
// single row (the last of an odd group, or any row narrower than a pair
// needs).
struct Unit {
    int32_t top = 0;
    bool pair = false;
    int phase = 0;             // 0 not started, 1 walking, 2 done
    int32_t topVisited = 0;    // pixels the top row has visited
    int32_t bottomVisited = 0; // pixels the bottom row (the top row itself when single) has visited
    WalkRow upper, lower;
    WalkState upperState, lowerState;
};

// Ends row r: its dots to the sink, its coverages to the observer, when
// there is one, then, for the last row of a group, the news that it is
// finished. Nothing touches a row once it is finished: the rows above it
// finished before it did. Returns 0 when the sink could not keep the row.
int finishRow(Wavefront& wave, int32_t r, const WalkRow& w, WavefrontThread& self) {
    const uint8_t* const dots[kPlaneCount] = {w.dots[0], w.dots[1], w.dots[2]};
    const int64_t start = wave.stageTimes != nullptr ? stageClock() : 0;
    if (!wave.sink->rowDone(self.index, r, dots)) {
        wave.failed.store(1);
        return 0;
    }
    if (wave.stageTimes != nullptr) self.encodeNanoseconds += stageClock() - start;
    if (wave.observer != nullptr) wave.observer->rowFinished(r, w.here);
    if (r == lastRowOf(wave, groupOf(wave, r))) publishProgress(wave, r, w.width);
    return 1;
}

// How far a row may go when the row above has visited `above` pixels
// (the width when it is finished).
int32_t allowedBy(const Wavefront& wave, int32_t above) { return above >= wave.width ? wave.width : above - kLag; }

// Takes unit u on by at most a block, as far as the row above (which has
// visited `above` pixels) lets it. Returns 1 when it went on, 0 when it must
// wait for the row above, -1 when the work failed.
int advanceUnit(Wavefront& wave, Unit& u, int32_t above, WavefrontThread& self) {
    const int32_t width = wave.width;
    const int32_t allowed = allowedBy(wave, above);
    if (!u.pair) {
        const int32_t p0 = u.topVisited;
        const int32_t end = std::min(width, p0 + kBlockPixels);
        const int32_t p1 = std::min(end, allowed);
        if (p1 < std::min(end, p0 + kLeastStretch)) return 0;
        if (u.phase == 0) {
            u.upper = walkRowFor(wave, u.top);
            startRowWalk(u.upper, u.upperState);
            u.phase = 1;
        }
        wave.walkers.stretch(u.upper, u.upperState, p0, p1);
        u.topVisited = u.bottomVisited = p1;
        if (p1 < width) return 1;
        u.phase = 2;
        return finishRow(wave, u.top, u.upper, self) ? 1 : -1;
    }
    if (u.phase == 0) {
        // The upper row starts alone, then the lower one.
        if (allowed < kSideBySide) return 0;
        u.upper = walkRowFor(wave, u.top);
        u.lower = walkRowFor(wave, u.top + 1);
        startRowWalk(u.upper, u.upperState);
        wave.walkers.stretch(u.upper, u.upperState, 0, kSideBySide);
        startRowWalk(u.lower, u.lowerState);
        wave.walkers.stretch(u.lower, u.lowerState, 0, 4);
        u.topVisited = kSideBySide;
        u.bottomVisited = 4;
        u.phase = 1;
        return 1;
    }
    const int32_t p0 = u.topVisited;
    if (p0 < width - 2) {
        // Side by side, both away from the ends of the row.
        const int32_t end = std::min(width - 2, p0 + kBlockPixels);
        const int32_t p1 = std::min(end, allowed);
        if (p1 < std::min(end, p0 + kLeastStretch)) return 0;
        wave.walkers.twoRows(u.upper, u.upperState, u.lower, u.lowerState, p0, p1, kPairLag);
        u.topVisited = p1;
        u.bottomVisited = p1 - kPairLag;
        return 1;
    }
    // Each finishes its row alone, once the row above is finished.
    if (above < width) return 0;
    wave.walkers.stretch(u.upper, u.upperState, width - 2, width);
    u.topVisited = width;
    if (!finishRow(wave, u.top, u.upper, self)) return -1;
    wave.walkers.stretch(u.lower, u.lowerState, width - 2 - kPairLag, width);
    u.bottomVisited = width;
    u.phase = 2;
    return finishRow(wave, u.top + 1, u.lower, self) ? 1 : -1;
}

// The pixels the row above unit 0 must have visited before the unit can go
// on (the width: finished).
int32_t neededAbove(const Wavefront& wave, const Unit& u) {
    const int32_t width = wave.width;
    if (u.pair && u.phase == 0) return std::min(width, kSideBySide + kLag);
    if (u.pair && u.topVisited >= width - 2) return width;
    const int32_t end = std::min(u.pair ? width - 2 : width, u.topVisited + kBlockPixels);
    return std::min(width, std::min(end, u.topVisited + kLeastStretch) + kLag);
}

// Walks rows first to first + count - 1, sweep by sweep. Returns 0 when the
// work failed.
int walkGroup(Wavefront& wave, int32_t first, int32_t count, WavefrontThread& self) {
    Unit units[kMaxUnits];
    int unitCount = 0;
    const bool pairs = wave.width >= kPairMinWidth;
    for (int32_t r = first; r < first + count;) {
        Unit& u = units[unitCount++];
        u.top = r;
        u.pair = pairs && r + 1 < first + count;
        r += u.pair ? 2 : 1;
    }
    const int32_t last = first + count - 1;
    // The walk's time: the group's, less its waits and the sink's time.
    const int64_t walkStart = wave.stageTimes != nullptr ? stageClock() : 0;
    const int64_t waitedBefore = self.waitedNanoseconds, encodedBefore = self.encodeNanoseconds;
    for (int firstOpen = 0; firstOpen < unitCount;) {
        bool went = false;
        for (int i = firstOpen; i < unitCount; ++i) {
            Unit& u = units[i];
            if (u.phase == 2) continue;
            int32_t above;
            if (i > 0) {
                above = units[i - 1].bottomVisited;
            } else if (first == 0 || wave.alone) {
                above = wave.width;
            } else {
                above = visitedByRow(wave, first - 1);
            }
            const int step = advanceUnit(wave, u, above, self);
            if (step < 0) return 0;
            if (step == 0) continue;
            went = true;
            if (i == unitCount - 1 && u.phase != 2 && wave.alone == false) {
                // The last row of the group: the next group follows it.
                if (u.bottomVisited > 0) publishProgress(wave, last, u.bottomVisited);
            }
        }
        while (firstOpen < unitCount && units[firstOpen].phase == 2) ++firstOpen;
        if (went || firstOpen == unitCount) continue;
        // Nothing could go on: the first open unit waits for the row above
        // the group (it is the only one that waits for another thread).
        if (firstOpen != 0) return 0;  // cannot happen: units wait only for the group above
        if (!waitForRow(wave, first - 1, neededAbove(wave, units[0]), kCatchUpLead, self.waitedNanoseconds))
            return 0;
    }
    if (wave.stageTimes != nullptr) {
        const int64_t elapsed = stageClock() - walkStart;
        wave.stageTimes->add(Stage::kWalk, elapsed - (self.waitedNanoseconds - waitedBefore) -
                                               (self.encodeNanoseconds - encodedBefore));
    }
    return 1;
}

// How a thread judges whether it helps: over stretches of at least this
// long, counted from its third group on.
constexpr int64_t kJudgedNanoseconds = 5000000;
// Stretches in a row that must find the thread idle before it leaves.
constexpr int kIdleStretchesToLeave = 3;

// Whether this thread leaves the work to the others after
// kIdleStretchesToLeave stretches of groups in a row in which the threads,
// waiting as much as this one did, would together have done no more than
// one thread working all the time: then the threads are more than the
// processors the machine actually gives them (a thread above keeps losing
// its processor, and every row below waits for it), and fewer threads go
// at least as fast. One thread leaves at a time, and none within
// kIdleStretchesToLeave stretches of the last one to leave, so that a
// single long stall, which leaves every thread idle at once, costs at most
// one thread. The last working thread stays.
bool leaveAfterStretch(Wavefront& wave, int64_t waited, int64_t elapsed, int& idleStretches) {
    int working = wave.workingThreads.load();
    const bool idle = working * (elapsed - waited) < elapsed;
    idleStretches = idle ? idleStretches + 1 : 0;
    if (idleStretches < kIdleStretchesToLeave) return false;
    const int64_t now = stageClock();
    int64_t last = wave.lastLeaving.load();
    if (now - last < kIdleStretchesToLeave * kJudgedNanoseconds) return false;
    if (working <= 1 || !wave.lastLeaving.compare_exchange_strong(last, now)) return false;
    wave.workingThreads.fetch_sub(1);
    return true;
}

void processRowsOnThisThread(WavefrontThread& self) {
    Wavefront& wave = *self.wave;
    int64_t stretchStart = 0, stretchWaited = 0;
    int idleStretches = 0;
    for (int groups = 0;; ++groups) {
        const int32_t group = wave.nextGroup.fetch_add(1);
        if (group >= wave.groupCount || wave.failed.load(std::memory_order_relaxed)) return;
        const int32_t first = group * wave.groupRows;
        const int32_t count = std::min(wave.groupRows, wave.rows - first);
        // The first groups wait for the rows above to get a lead.
        if (groups == 2) {
            stretchStart = stageClock();
            stretchWaited = self.waitedNanoseconds;
        }
        if (!prepareRowsBelow(wave, first, count, self) || !walkGroup(wave, first, count, self)) {
            wave.failed.store(1);
            return;
        }
        if (groups < 2 || wave.alone) continue;
        const int64_t elapsed = stageClock() - stretchStart;
        if (elapsed < kJudgedNanoseconds) continue;
        if (leaveAfterStretch(wave, self.waitedNanoseconds - stretchWaited, elapsed, idleStretches)) return;
        stretchStart += elapsed;
        stretchWaited = self.waitedNanoseconds;
    }
}

int allocateSlots(Wavefront& wave, WavefrontThread& self) {
    const size_t width = static_cast<size_t>(wave.width);
    self.slots.reset(new (std::nothrow) RowSlot[wave.slotCount]);
    self.slotRows.reset(new (std::nothrow) int32_t[wave.slotCount]);
    if (!self.slots || !self.slotRows) return 0;
    for (int32_t i = 0; i < wave.slotCount; ++i) {
        RowSlot& slot = self.slots[i];
        self.slotRows[i] = -1;
        // Every cell, ink amount and dot of a row is written before it is
        // read (the dots cleared as the row is prepared); only the spare
        // element at the end is given a value here.
        slot.cells.reset(new (std::nothrow) Cells[width + 1]);
        slot.inks.reset(new (std::nothrow) float[kPlaneCount * width + 1]);
        slot.dots.reset(new (std::nothrow) uint8_t[kPlaneCount * width + 1]);
        if (!slot.cells || !slot.inks || !slot.dots) return 0;
        slot.cells[width] = Cells{};
        slot.inks[kPlaneCount * width] = 0.0f;
        slot.dots[kPlaneCount * width] = 0;
    }
    return 1;
}

// Runs the wavefront on this thread and threads - 1 helpers; a helper that
// cannot be started leaves its rows to the others. Returns 0 when memory
// ran out or the source or the sink failed.
int runWavefront(Wavefront& wave, int threads) {
    threads = std::max(1, std::min(threads, kMaxHalftoneThreads));
    wave.alone = threads == 1;
    // One thread walks pairs; several take groups.
    wave.groupRows = wave.alone ? 2 : kGroupRows;
    wave.groupCount = (wave.rows + wave.groupRows - 1) / wave.groupRows;
    threads = std::min(threads, std::max(1, wave.groupCount));
    // The slots stay within what halftoneBytesNeeded counts for the rows in
    // flight and for the byte-per-dot planes that coded rows have replaced
    // (two of their three bytes a dot; coded rows take less than half of
    // the third): wide images of few rows go on fewer threads.
    const uint64_t width = static_cast<uint64_t>(wave.width) + 1;
    const uint64_t slotBytes = width * (sizeof(Cells) + kPlaneCount * sizeof(float) + kPlaneCount);
    const uint64_t allowance = (2 * kMaxHalftoneThreads + 2) * width * (sizeof(Cells) + kPlaneCount * sizeof(float)) +
                               2 * static_cast<uint64_t>(wave.rows) * static_cast<uint64_t>(wave.width);
    while (threads > 1 && static_cast<uint64_t>(threads * (kGroupRows + 4)) * slotBytes > allowance) --threads;
    wave.alone = threads == 1;
    if (wave.alone) wave.groupRows = 2;
    wave.groupCount = (wave.rows + wave.groupRows - 1) / wave.groupRows;
    // A thread prepares a group's rows (two more for the first group) in
    // slots that its groups before the last one used. The rows in flight
    // are those of all threads' groups and the two below them.
    wave.slotCount = wave.groupRows + 4;
    wave.tableSize = (threads + 1) * wave.groupRows + 2;
    wave.recordCount = threads + 2;
    wave.progress.reset(new (std::nothrow) ProgressRecord[wave.recordCount]);
    wave.rowSlots.reset(new (std::nothrow) RowSlot*[wave.tableSize]());
    if (!wave.progress || !wave.rowSlots || !wave.sink->begin(threads)) return 0;
    WavefrontThread self[kMaxHalftoneThreads];
    for (int t = 0; t < threads; ++t) {
        self[t].wave = &wave;
        self[t].index = t;
        self[t].scratch.reset(new (std::nothrow) uint8_t[wave.source->scratchBytes() + 1]());
        if (!self[t].scratch || !allocateSlots(wave, self[t])) return 0;
    }

    std::thread helpers[kMaxHalftoneThreads];
    wave.workingThreads.store(1);
    for (int t = 1; t < threads; ++t) {
        wave.workingThreads.fetch_add(1);
        try {
            helpers[t] = std::thread(processRowsOnThisThread, std::ref(self[t]));
        } catch (...) {
            wave.workingThreads.fetch_sub(1);
        }
    }
    processRowsOnThisThread(self[0]);
    for (std::thread& helper : helpers)
        if (helper.joinable()) helper.join();
    if (wave.stageTimes != nullptr)
        for (int t = 0; t < threads; ++t) wave.stageTimes->add(Stage::kEncode, self[t].encodeNanoseconds);
    if (getenv("DOTPLAN_WAITS")) for (int t = 0; t < threads; ++t) fprintf(stderr, "thread %d waited %.2f ms in %d waits, %d sleeps\n", t, self[t].waitedNanoseconds/1e6, self[t].waits, self[t].sleeps);
    return wave.failed.load() ? 0 : 1;
}

HalftoneStatus failure(const Wavefront& wave) {
    const int32_t row = wave.unreadableRow.load();
    if (row != INT32_MAX) return HalftoneStatus{HalftoneCode::kRowUnreadable, row};
    return HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
}

// Finished rows copied into dot planes.
class PlanesSink : public DotRowSink {
public:
    explicit PlanesSink(DotPlanes& planes) : planes_(planes) {}
    int begin(int) override { return 1; }
    int rowDone(int, int32_t r, const uint8_t* const dots[kPlaneCount]) override {
        for (int p = 0; p < kPlaneCount; ++p) std::memcpy(planes_.row(p, r), dots[p], static_cast<size_t>(planes_.width()));
        return 1;
    }

private:
    DotPlanes& planes_;
};

}  // namespace

HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink, RowObserver* observer) {
    if (rows <= 0 || width <= 0) return sink.begin(1) ? HalftoneStatus{} : HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    Wavefront wave;
    wave.source = &source;
    wave.sink = &sink;
    wave.observer = observer;
    wave.stageTimes = options.stageTimes;
    wave.walkers = walkersFor(resolveCpuPath(options.cpuPath));
    wave.rows = rows;
    wave.width = width;
    if (runWavefront(wave, halftoneThreadsFor(rows, width, options.threads))) return HalftoneStatus{};
    return failure(wave);
}

HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotPlanes& planes, RowObserver* observer) {
    if (!planes.allocate(std::max(rows, 0), std::max(width, 0))) return HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    PlanesSink sink(planes);
    const HalftoneStatus status = halftoneSeparated(source, rows, width, options, sink, observer);
    if (status.code != HalftoneCode::kOk) planes.release();
    return status;
}

namespace {

// Conditioned rows separated as the walk reaches them: the source's
// channel rows, their ink amounts and the coverage cells.
class SeparatingSource : public SeparatedRowSource {
public:
    SeparatingSource(const ChannelRowSource& channels, int32_t width, CpuPath path, StageTimes* times)
        : channels_(channels), width_(static_cast<size_t>(width)), path_(path), times_(times) {}
    size_t scratchBytes() const override { return kPlaneCount * width_ + 1 + channels_.scratchBytes(); }
    int separateRow(int32_t r, float* inks, Cells* cells, uint8_t* scratch) const override {
        const int64_t start = times_ != nullptr ? stageClock() : 0;
        uint8_t* red = scratch;
        if (!channels_.fetchRow(r, red, red + width_, red + 2 * width_, red + kPlaneCount * width_ + 1)) return 0;
        const int64_t fetched = times_ != nullptr ? stageClock() : 0;
        inkAmountsOf(path_, red, kPlaneCount * width_, inks);
        coverageCellsFromInks(path_, inks, inks + width_, inks + 2 * width_, static_cast<int32_t>(width_), cells);
        if (times_ != nullptr) {
            times_->add(Stage::kRead, fetched - start);
            times_->add(Stage::kSeparate, stageClock() - fetched);
        }
        return 1;
    }

private:
    const ChannelRowSource& channels_;
    size_t width_;
    CpuPath path_;
    StageTimes* times_;
};

}  // namespace

HalftoneStatus halftoneImage(const ChannelRowSource& source, int32_t rows, int32_t width,
                             const HalftoneOptions& options, DotRowSink& sink) {
    const SeparatingSource separating(source, std::max(width, 0), resolveCpuPath(options.cpuPath), options.stageTimes);
    return halftoneSeparated(separating, rows, width, options, sink, nullptr);
}

HalftoneStatus halftoneImage(const ChannelRowSource& source, int32_t rows, int32_t width,
                             const HalftoneOptions& options, DotPlanes& planes) {
    const SeparatingSource separating(source, std::max(width, 0), resolveCpuPath(options.cpuPath), options.stageTimes);
    return halftoneSeparated(separating, rows, width, options, planes, nullptr);
}

}  // namespace dotplan
