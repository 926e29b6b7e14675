// The selection pass over all rows, as a wavefront on one or more threads.
//
// Rows are taken in pairs, in order, by whichever thread is free; a thread
// walks the two rows of its pair interleaved, the lower one eight pixels
// behind, so that the processor overlaps their work. Each row publishes
// how many of its pixels it has visited, and row r + 1 processes pixel p
// only once row r has visited pixel p + 4: by then every cell row r + 1
// reads has received all its shares from the rows above, in exactly the
// sequential order, and the result is that of one thread, bit for bit.
//
// The rows in flight live in a ring of slots, one per row, each with the
// row's ink amounts and coverage cells. The thread that takes row r first
// prepares row r + 2 in its slot, so a row is ready before any row touches
// it.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <functional>
#include <thread>

#include "halftone/diffusion_walk.h"
#include "halftone/halftone.h"

namespace dotplan {

namespace {

// Rows are walked in stretches of at most a block and publish their
// progress after each. Each publication costs the publisher a trip to the
// processor of the row below, which reads the count, so blocks are long.
constexpr int32_t kBlockPixels = 128;
// Row r + 1 may process pixel p once row r has visited pixel p + kLag.
constexpr int32_t kLag = 4;
// Within a pair, the lower row walks this far behind the upper one.
constexpr int32_t kPairLag = 8;
// Narrower rows are walked one after the other.
constexpr int32_t kPairMinWidth = 64;

// Progress of one row in flight, in a cache line of its own. The count is
// row * (width + 1) + visited pixels + 1, so that it only grows while the
// slot is handed from row to row, and 0 means nothing published yet.
// A thread that has waited a while for a row sleeps on the slot's
// condition; publishers wake sleepers only when there are any and the count
// has reached what one of them wants (a wake-up costs the publisher a
// system call, which it must not pay at every block).
struct alignas(64) ProgressSlot {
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
};

struct Wavefront {
    const SeparatedRowSource* source = nullptr;
    RowObserver* observer = nullptr;          // told of every finished row, when set
    DotPlanes* planes = nullptr;
    Walkers walkers{};
    int32_t rows = 0;
    int32_t width = 0;
    int32_t slotCount = 0;
    bool alone = true;                        // one thread: nothing to publish or wait for
    std::unique_ptr<ProgressSlot[]> progress;
    std::unique_ptr<RowSlot[]> slots;
    std::atomic<int> failed{0};
    std::atomic<int32_t> unreadableRow{INT32_MAX};   // the first row the source could not give
    std::atomic<int> workingThreads{0};
    std::atomic<int64_t> lastLeaving{INT64_MIN / 2};   // when a thread last left the work
    // Setting up, in parts taken by whichever thread is free: the dot-row
    // block's memory and the slots' zeroed rows, given at once on all
    // threads before any row is walked. It starts once every thread is
    // started, because populating memory holds up the system's mapping of
    // new thread stacks.
    int setupParts = 1;
    std::atomic<int> threadsStarted{0};
    std::atomic<int> nextSetupPart{0};
    std::atomic<int> setupPartsDone{0};
    // The next row to be taken, moved on as rows are taken.
    std::mutex takeLock;
    int32_t nextRow = 0;
};

}  // namespace

// What one thread owns: scratch memory for the source, and the time it has
// spent waiting for other rows, in a cache line of its own, since the thread
// writes that at every wait. (Outside the anonymous namespace, so that the
// thread's start routine is shared read-only data of the program.)
struct alignas(64) WavefrontThread {
    Wavefront* wave = nullptr;
    std::unique_ptr<uint8_t[]> scratch;
    int64_t waitedNanoseconds = 0;
};

namespace {

RowSlot& slotOf(Wavefront& wave, int32_t r) { return wave.slots[static_cast<size_t>(r % wave.slotCount)]; }

int64_t progressCount(const Wavefront& wave, int32_t r, int32_t visited) {
    return static_cast<int64_t>(r) * (wave.width + 1) + visited + 1;
}

void publishProgress(Wavefront& wave, int32_t r, int32_t visited) {
    if (wave.alone) return;
    ProgressSlot& slot = wave.progress[r % wave.slotCount];
    const int64_t count = progressCount(wave, r, visited);
    // A release store and plain loads: no fence at every block. A sleeper
    // that has just come in may then be missed, and sleeps to the end of
    // its (short) time; threads sleep only after a long wait.
    slot.count.store(count, std::memory_order_release);
    if (slot.sleepers.load(std::memory_order_relaxed) == 0) return;
    if (count < slot.wanted.load(std::memory_order_relaxed)) return;
    { std::lock_guard<std::mutex> hold(slot.lock); }
    slot.advanced.notify_all();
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

// A waiting thread spins first: the row above is usually a block away.
// After a while it yields its processor at every check instead, so that a
// thread that has none (on a machine with fewer free processors than
// threads) can have it, and only after a long wait does it sleep until the
// row above publishes. Sleeping sooner costs dearly where waking a thread
// takes a millisecond (a virtual machine whose idle processors the host
// takes back): every row below the sleeper waits for it in turn. Sleeps
// are bounded so that a failure elsewhere is noticed.
constexpr int64_t kSpinNanoseconds = 50000;
constexpr int64_t kYieldNanoseconds = 10000000;
constexpr int32_t kCatchUpLead = 128;
constexpr auto kLongestSleep = std::chrono::milliseconds(1);

void sleepUntilAdvanced(ProgressSlot& slot, int64_t needed) {
    slot.sleepers.fetch_add(1);
    int64_t wanted = slot.wanted.load();
    while (needed < wanted && !slot.wanted.compare_exchange_weak(wanted, needed)) {
    }
    {
        std::unique_lock<std::mutex> hold(slot.lock);
        if (slot.count.load() < needed) slot.advanced.wait_for(hold, kLongestSleep);
    }
    // The last sleeper out clears the wish. One that came in meanwhile
    // with a wish of its own may then sleep to the end of its time.
    if (slot.sleepers.fetch_sub(1) == 1) slot.wanted.store(INT64_MAX);
}

// Waits until row r has visited `visited` pixels. Returns 0 when the work
// has failed meanwhile.
int waitForRow(Wavefront& wave, int32_t r, int32_t visited, int64_t& waitedNanoseconds) {
    // A single thread walks the rows in order: every row above is done.
    if (wave.alone) return 1;
    ProgressSlot& slot = wave.progress[r % wave.slotCount];
    if (slot.count.load(std::memory_order_acquire) >= progressCount(wave, r, visited)) return 1;
    // Having caught up, wait for a good lead: the next blocks then need no
    // waiting, and the two threads stop handing the same cache lines to
    // and fro at every block.
    const int64_t needed = progressCount(wave, r, std::min(wave.width, visited + kCatchUpLead));
    const int64_t start = monotonicNanoseconds();
    int result = 1;
    for (int tries = 1; slot.count.load(std::memory_order_acquire) < needed; ++tries) {
        if (wave.failed.load(std::memory_order_relaxed)) {
            result = 0;
            break;
        }
        pauseBriefly();
        if (tries % 64 != 0) continue;
        const int64_t waited = monotonicNanoseconds() - start;
        if (waited >= kYieldNanoseconds) {
            sleepUntilAdvanced(slot, needed);
        } else if (waited >= kSpinNanoseconds) {
            sched_yield();
        }
    }
    waitedNanoseconds += monotonicNanoseconds() - start;
    return result;
}

// ---------------------------------------------------------------------------
// Preparing a row: its inks and cells from the source.

// Prepares row r in its slot, once the row that used the slot before has
// finished. Returns 0 when the work has failed.
int prepareRow(Wavefront& wave, int32_t r, WavefrontThread& self) {
    const int32_t before = r - wave.slotCount;
    if (before >= 0 && !waitForRow(wave, before, wave.width, self.waitedNanoseconds)) return 0;
    RowSlot& slot = slotOf(wave, r);
    if (wave.source->separateRow(r, slot.inks.get(), slot.cells.get(), self.scratch.get())) return 1;
    int32_t first = wave.unreadableRow.load();
    while (r < first && !wave.unreadableRow.compare_exchange_weak(first, r)) {
    }
    return 0;
}

// Prepares the rows that rows r to r + count - 1 are the first to touch:
// rows r + 2 to r + count + 1, and from row 0 on for the first rows.
int prepareRowsBelow(Wavefront& wave, int32_t r, int32_t count, WavefrontThread& self) {
    for (int32_t row = r; row <= r + count + 1 && row < wave.rows; ++row) {
        if ((row >= r + 2 || r == 0) && !prepareRow(wave, row, self)) return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Processing a row.

// Takes the next two rows in order (one when only one is left); -1 when
// none is left.
int32_t takeNextRows(Wavefront& wave, int32_t& count) {
    std::lock_guard<std::mutex> hold(wave.takeLock);
    const int32_t r = wave.nextRow;
    if (r >= wave.rows) return -1;
    count = std::min(2, wave.rows - r);
    wave.nextRow += count;
    return r;
}

WalkRow walkRowFor(Wavefront& wave, int32_t r) {
    WalkRow w;
    w.width = wave.width;
    w.keepCoverage = wave.observer != nullptr;
    const float* inks = slotOf(wave, r).inks.get();
    for (int i = 0; i < kPlaneCount; ++i) {
        w.ink[i] = inks + i * wave.width;
        w.dots[i] = wave.planes->row(i, r);
    }
    w.here = slotOf(wave, r).cells.get();
    w.next = r + 1 < wave.rows ? slotOf(wave, r + 1).cells.get() : nullptr;
    w.second = r + 2 < wave.rows ? slotOf(wave, r + 2).cells.get() : nullptr;
    return w;
}

// Waits until the row above row r has visited `visited` pixels (none to
// wait for above row 0).
int waitAbove(Wavefront& wave, int32_t r, int32_t visited, WavefrontThread& self) {
    return r == 0 ? 1 : waitForRow(wave, r - 1, std::min(wave.width, visited), self.waitedNanoseconds);
}

// How many pixels row r has visited by what it has published (-1 before
// anything).
int32_t visitedByRow(const Wavefront& wave, int32_t r) {
    const int64_t count = wave.progress[r % wave.slotCount].count.load(std::memory_order_acquire);
    const int64_t visited = count - progressCount(wave, r, 0);
    return static_cast<int32_t>(std::clamp<int64_t>(visited, -1, wave.width));
}

// Stretches shorter than this wait for the row above instead.
constexpr int32_t kLeastStretch = 16;

// The end of row r's next stretch from p0: at most `end`, and as far as
// the row above lets it go (row r may visit pixel p once the row above has
// visited p + kLag, or the whole row). When that is less than
// kLeastStretch pixels, it first waits for the row above. Walking as far as
// the row above has got, rather than by whole blocks, keeps the rows of
// all threads as close together as their published progress allows.
// Returns -1 when the work has failed.
int32_t nextStretchEnd(Wavefront& wave, int32_t r, int32_t p0, int32_t end, WavefrontThread& self) {
    if (wave.alone || r == 0) return end;
    const int32_t least = std::min(end, p0 + kLeastStretch);
    const auto allowed = [&wave, r] {
        const int32_t above = visitedByRow(wave, r - 1);
        return above >= wave.width ? wave.width : above - kLag;
    };
    int32_t reach = allowed();
    if (reach < least) {
        if (!waitAbove(wave, r, least + kLag, self)) return -1;
        reach = allowed();
    }
    return std::min(end, reach);
}

// Ends row r: its coverages to the observer, when there is one, then the
// news that it is finished. Nothing touches a row once it is finished: the
// rows above it finished before it did.
void finishRow(Wavefront& wave, int32_t r, const WalkRow& w) {
    if (wave.observer != nullptr) wave.observer->rowFinished(r, w.here);
    publishProgress(wave, r, w.width);
}

// Walks pixels p0 to width - 1 of a row, stretch by stretch, publishing how
// far it got; with `waitForAbove`, each stretch goes only as far as the row
// above lets it.
int walkRestOfRow(Wavefront& wave, int32_t r, const WalkRow& w, WalkState& state, int32_t p0, bool waitForAbove,
                  WavefrontThread& self) {
    while (p0 < w.width) {
        const int32_t end = std::min(w.width, p0 + kBlockPixels);
        const int32_t p1 = waitForAbove ? nextStretchEnd(wave, r, p0, end, self) : end;
        if (p1 < 0) return 0;
        wave.walkers.stretch(w, state, p0, p1);
        if (p1 < w.width) publishProgress(wave, r, p1);
        p0 = p1;
    }
    return 1;
}

// Processes row r alone. Returns 0 when the work failed. The row's dots
// and cells are ready once the row above has published anything.
int processRow(Wavefront& wave, int32_t r, WavefrontThread& self) {
    if (!waitAbove(wave, r, kBlockPixels + kLag, self)) return 0;
    const WalkRow w = walkRowFor(wave, r);
    WalkState state;
    startRowWalk(w, state);
    if (!walkRestOfRow(wave, r, w, state, 0, true, self)) return 0;
    finishRow(wave, r, w);
    return 1;
}

// Processes rows r and r + 1 together: the upper row starts alone, then
// the two walk side by side with the lower one kPairLag pixels behind
// (both away from the ends of the row), and each finishes its row alone.
int processRowPair(Wavefront& wave, int32_t r, WavefrontThread& self) {
    const int32_t width = wave.width;
    if (width < kPairMinWidth) return processRow(wave, r, self) && processRow(wave, r + 1, self);

    const int32_t sideBySide = kPairLag + 4;
    if (!waitAbove(wave, r, sideBySide + kLag, self)) return 0;
    const WalkRow upper = walkRowFor(wave, r);
    const WalkRow lower = walkRowFor(wave, r + 1);
    WalkState upperState, lowerState;
    startRowWalk(upper, upperState);
    wave.walkers.stretch(upper, upperState, 0, sideBySide);
    publishProgress(wave, r, sideBySide);
    startRowWalk(lower, lowerState);
    wave.walkers.stretch(lower, lowerState, 0, 4);
    publishProgress(wave, r + 1, 4);

    for (int32_t p0 = sideBySide; p0 < width - 2;) {
        const int32_t p1 = nextStretchEnd(wave, r, p0, std::min(width - 2, p0 + kBlockPixels), self);
        if (p1 < 0) return 0;
        wave.walkers.twoRows(upper, upperState, lower, lowerState, p0, p1, kPairLag);
        publishProgress(wave, r, p1);
        publishProgress(wave, r + 1, p1 - kPairLag);
        p0 = p1;
    }
    if (!waitAbove(wave, r, width, self)) return 0;
    wave.walkers.stretch(upper, upperState, width - 2, width);
    finishRow(wave, r, upper);
    if (!walkRestOfRow(wave, r + 1, lower, lowerState, width - 2 - kPairLag, false, self)) return 0;
    finishRow(wave, r + 1, lower);
    return 1;
}

// How a thread judges whether it helps: over stretches of at least this
// long, counted from its third pair on.
constexpr int64_t kJudgedNanoseconds = 5000000;
// Stretches in a row that must find the thread idle before it leaves.
constexpr int kIdleStretchesToLeave = 3;

// Whether this thread leaves the work to the others after
// kIdleStretchesToLeave stretches of pairs in a row in which the threads,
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
    const int64_t now = monotonicNanoseconds();
    int64_t last = wave.lastLeaving.load();
    if (now - last < kIdleStretchesToLeave * kJudgedNanoseconds) return false;
    if (working <= 1 || !wave.lastLeaving.compare_exchange_strong(last, now)) return false;
    wave.workingThreads.fetch_sub(1);
    return true;
}

// Gives part `part` of the setup: its share of the dot-row block, and the
// slots whose index leaves that remainder.
void setUpPart(Wavefront& wave, int part) {
    if (!wave.planes->populate(part, wave.setupParts)) wave.failed.store(1);
    const size_t width = static_cast<size_t>(wave.width);
    for (int32_t i = part; i < wave.slotCount; i += wave.setupParts) {
        RowSlot& slot = wave.slots[i];
        std::memset(static_cast<void*>(slot.cells.get()), 0, (width + 1) * sizeof(Cells));
        std::memset(slot.inks.get(), 0, (kPlaneCount * width + 1) * sizeof(float));
    }
}

// Waits, spinning and then yielding, until `value` reaches `target`.
void waitUntilReached(const std::atomic<int>& value, int target) {
    for (int tries = 1; value.load(std::memory_order_acquire) < target; ++tries) {
        if (tries < 4096) {
            pauseBriefly();
        } else {
            sched_yield();
        }
    }
}

// Once every thread is started, takes setup parts until none is left,
// then waits for the others'.
void setUpOnThisThread(Wavefront& wave) {
    waitUntilReached(wave.threadsStarted, 1);
    for (int part; (part = wave.nextSetupPart.fetch_add(1)) < wave.setupParts;) {
        setUpPart(wave, part);
        wave.setupPartsDone.fetch_add(1, std::memory_order_release);
    }
    waitUntilReached(wave.setupPartsDone, wave.setupParts);
}

void processRowsOnThisThread(WavefrontThread& self) {
    Wavefront& wave = *self.wave;
    setUpOnThisThread(wave);
    int64_t stretchStart = 0, stretchWaited = 0;
    int idleStretches = 0;
    for (int pairs = 0;; ++pairs) {
        int32_t count = 0;
        const int32_t r = takeNextRows(wave, count);
        if (r < 0 || wave.failed.load(std::memory_order_relaxed)) return;
        // The first pairs wait for the rows above to get a lead.
        if (pairs == 2) {
            stretchStart = monotonicNanoseconds();
            stretchWaited = self.waitedNanoseconds;
        }
        if (!prepareRowsBelow(wave, r, count, self)) {
            wave.failed.store(1);
            return;
        }
        // The rows above prepared these rows before they published
        // anything, so the first wait of the processing covers them.
        const int ok = count == 2 ? processRowPair(wave, r, self) : processRow(wave, r, self);
        if (!ok) return;
        if (pairs < 2) continue;
        const int64_t elapsed = monotonicNanoseconds() - stretchStart;
        if (elapsed < kJudgedNanoseconds) continue;
        if (leaveAfterStretch(wave, self.waitedNanoseconds - stretchWaited, elapsed, idleStretches)) return;
        stretchStart += elapsed;
        stretchWaited = self.waitedNanoseconds;
    }
}

int allocateSlots(Wavefront& wave) {
    const size_t width = static_cast<size_t>(wave.width);
    wave.progress.reset(new (std::nothrow) ProgressSlot[wave.slotCount]);
    wave.slots.reset(new (std::nothrow) RowSlot[wave.slotCount]);
    if (!wave.progress || !wave.slots) return 0;
    for (int32_t i = 0; i < wave.slotCount; ++i) {
        RowSlot& slot = wave.slots[i];
        // Zeroed in the setup, on all threads.
        slot.cells.reset(new (std::nothrow) Cells[width + 1]);
        slot.inks.reset(new (std::nothrow) float[kPlaneCount * width + 1]);
        if (!slot.cells || !slot.inks) return 0;
    }
    return 1;
}

// Runs the wavefront on this thread and threads - 1 helpers; a helper that
// cannot be started leaves its rows to the others. Returns 0 when memory
// ran out or the source failed.
int runWavefront(Wavefront& wave, int threads) {
    threads = std::max(1, std::min(threads, kMaxHalftoneThreads));
    // A pair of rows r, r + 1 prepares rows r + 2 and r + 3 in the slots
    // that rows slotCount before them used: with two slots more than the
    // rows of all threads' pairs, those rows are as good as finished.
    wave.slotCount = 2 * threads + 2;
    wave.alone = threads == 1;
    wave.setupParts = threads;
    if (!allocateSlots(wave)) return 0;
    WavefrontThread self[kMaxHalftoneThreads];
    for (int t = 0; t < threads; ++t) {
        self[t].wave = &wave;
        self[t].scratch.reset(new (std::nothrow) uint8_t[wave.source->scratchBytes() + 1]());
        if (!self[t].scratch) return 0;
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
    wave.threadsStarted.store(1, std::memory_order_release);
    processRowsOnThisThread(self[0]);
    for (std::thread& helper : helpers)
        if (helper.joinable()) helper.join();
    return wave.failed.load() ? 0 : 1;
}

HalftoneStatus failure(const Wavefront& wave) {
    const int32_t row = wave.unreadableRow.load();
    if (row != INT32_MAX) return HalftoneStatus{HalftoneCode::kRowUnreadable, row};
    return HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
}

}  // namespace

HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotPlanes& planes, RowObserver* observer) {
    const int threads = halftoneThreadsFor(rows, width, options.threads);
    // Every dot row is in place before the wavefront starts: made by the
    // halftoning threads as they went, the rows' first use of fresh memory
    // held the threads up in turn, each waiting for the one above.
    if (!planes.allocate(std::max(rows, 0), std::max(width, 0))) return HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    if (rows <= 0 || width <= 0) return HalftoneStatus{};
    Wavefront wave;
    wave.source = &source;
    wave.observer = observer;
    wave.planes = &planes;
    wave.walkers = walkersFor(resolveCpuPath(options.cpuPath));
    wave.rows = rows;
    wave.width = width;
    if (runWavefront(wave, threads)) return HalftoneStatus{};
    planes.release();
    return failure(wave);
}

// Conditioned rows separated as the walk reaches them: the source's
// channel rows, their ink amounts and the coverage cells.
class SeparatingSource : public SeparatedRowSource {
public:
    SeparatingSource(const ChannelRowSource& channels, int32_t width, CpuPath path)
        : channels_(channels), width_(static_cast<size_t>(width)), path_(path) {}
    size_t scratchBytes() const override { return kPlaneCount * width_ + 1 + channels_.scratchBytes(); }
    int separateRow(int32_t r, float* inks, Cells* cells, uint8_t* scratch) const override {
        uint8_t* red = scratch;
        if (!channels_.fetchRow(r, red, red + width_, red + 2 * width_, red + kPlaneCount * width_ + 1)) return 0;
        inkAmountsOf(path_, red, kPlaneCount * width_, inks);
        coverageCellsFromInks(path_, inks, inks + width_, inks + 2 * width_, static_cast<int32_t>(width_), cells);
        return 1;
    }

private:
    const ChannelRowSource& channels_;
    size_t width_;
    CpuPath path_;
};

HalftoneStatus halftoneImage(const ChannelRowSource& source, int32_t rows, int32_t width,
                             const HalftoneOptions& options, DotPlanes& planes) {
    const SeparatingSource separating(source, std::max(width, 0), resolveCpuPath(options.cpuPath));
    return halftoneSeparated(separating, rows, width, options, planes, nullptr);
}

}  // namespace dotplan
