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
// follows it. A group of sixteen rows or more hands over an eighth as often
// as pairs would, and its rows' cells move from one processor to another an
// eighth as often. Every group of rows goes on no faster than the group
// above, so a thread that keeps catching up with the one above takes more
// rows at a time, and threads on slower processors fewer. A thread that
// has caught up with the group above waits for a lead, spinning briefly
// and then asleep, so that a thread with no work burns no processor.
//
// The rows in flight live in slots, one per row, each with the row's ink
// amounts, coverage cells and dots. The thread that takes a group first
// prepares the rows the group is the first to touch (the ones two rows and
// more below its first row), so a row is ready before any row touches it;
// it prepares them in slots of its own, so that the memory of a row stays
// with the processor that works on it (only the last two rows of a group
// go on to another thread). Once the first rows of its group are finished
// (the wavefront reaches the groups in their order), a thread takes its
// next group, and prepares that group's rows whenever it would otherwise
// wait for the group above. A finished row's dots go to the sink from the
// thread that finished it.
#include <pthread.h>
#include <time.h>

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
// The most rows a thread takes at a time when there are several threads;
// it takes four fewer at first, and more while it keeps waiting for the
// group above (see nextGroupRows). At each handover the next thread takes
// the two rows below a group from another processor's caches, so larger
// groups hand over less often: groups of 16 to 20 rows ran whole
// conversions faster than groups of 8 to 12 for the same processor time
// (the README's thread section gives the figures). Where the rows in flight would take more
// memory than is counted for them (images of few rows for their width),
// groups get smaller, down to 8 to 12 rows, before threads get fewer.
constexpr int32_t kMostGroupRows = 20;
constexpr int32_t kLeastMostGroupRows = 12;
constexpr int32_t kFirstGroupRowsBelowMost = 4;
constexpr int32_t kLeastFirstGroupRows = kLeastMostGroupRows - kFirstGroupRowsBelowMost;
constexpr int kMaxUnits = kMostGroupRows;

// Every thread holds at most two groups, so the rows in flight are at most
// those of twice as many groups as threads, one more group and the two rows
// below it (see runWavefront).
constexpr int32_t rowsInFlight(int threads, int32_t mostGroupRows) { return (2 * threads + 1) * mostGroupRows + 2; }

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
    Cells* cells = nullptr;   // width cells
    float* inks = nullptr;    // c, m, y rows of width each
    uint8_t* dots = nullptr;  // cyan, magenta, yellow rows of width each
};

// A group of rows taken by a thread: the groups are numbered in the order
// they are taken, which is the order of their rows. No rows: none left.
struct Group {
    int32_t number = 0;
    int32_t first = 0;
    int32_t count = 0;
    int32_t last() const { return first + count - 1; }
};

}  // namespace
struct WavefrontThread;
namespace {

struct Wavefront {
    const SeparatedRowSource* source = nullptr;
    WavefrontThread* threads = nullptr;       // the threads' records, threadCount of them
    int threadCount = 0;                      // the most threads the pass may have
    struct HelperThread* helpers = nullptr;   // threadCount of them, the first unused
    DotRowSink* sink = nullptr;
    RowObserver* observer = nullptr;          // told of every finished row, when set
    StageTimes* stageTimes = nullptr;
    const std::atomic<int>* cancel = nullptr;  // stops the pass once nonzero
    Walkers walkers{};
    int32_t rows = 0;
    int32_t width = 0;
    int32_t mostGroupRows = 2;                // the most rows of a group
    int32_t firstGroupRows = 2;               // the rows of a thread's first group, and the fewest
    int32_t catchUpLead = 0;                  // pixels a thread that caught up waits for
    int32_t slotCount = 0;                    // the slots of one thread
    int32_t tableSize = 0;                    // rows in flight at most
    int32_t recordCount = 0;
    bool alone = true;                        // one thread: nothing to publish or wait for
    std::unique_ptr<ProgressRecord[]> progress;
    std::unique_ptr<RowSlot*[]> rowSlots;     // row r's slot at r % tableSize, set as it is prepared
    std::atomic<int> failed{0};
    std::atomic<int32_t> unreadableRow{INT32_MAX};   // the first row the source could not give
    std::atomic<int> workingThreads{0};
    std::atomic<uint64_t> nextTake{0};                // the next group's number (high half) and first row
    std::atomic<int32_t> finishedRows{0};             // rows 0 to finishedRows - 1 are finished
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
    std::unique_ptr<uint8_t[]> slotMemory;   // the slots' rows
    std::unique_ptr<RowSlot[]> slots;        // wave.slotCount slots
    std::unique_ptr<int32_t[]> slotRows;     // the row each slot last held, -1 for none
    int32_t groupRows = 2;                   // the rows it takes in its next group
    int64_t prepared = 0;                    // rows this thread has prepared
    int32_t aheadNext = 0;                   // rows aheadNext to aheadEnd - 1 are still to be prepared
    int32_t aheadEnd = 0;                    //   for the thread's group
    Group next;                              // the group it walks next, once taken
    bool nextTaken = false;
    bool leaving = false;                    // it takes no more groups
    int64_t waitedNanoseconds = 0;
    int64_t encodeNanoseconds = 0;  // in the sink, counted when the stages are timed
    std::atomic<int> share{0};      // its share of work in its last judged stretch, per mille (full until then)
    // Rows it finished a second of the time it did not wait, in its last
    // judged stretch: 0 before it has judged one, the most once it leaves.
    std::atomic<int64_t> pace{0};
    int64_t rowsFinished = 0;
};

namespace {

RowSlot& slotOf(Wavefront& wave, int32_t r) { return *wave.rowSlots[static_cast<size_t>(r % wave.tableSize)]; }

// A record serves groups recordCount apart: when a group takes it over,
// every group that many before it has finished (the groups that have not
// finished follow one another, and at most one a thread walks).
ProgressRecord& recordOf(Wavefront& wave, int32_t group) { return wave.progress[group % wave.recordCount]; }

int64_t progressCount(const Wavefront& wave, int32_t r, int32_t visited) {
    return static_cast<int64_t>(r) * (wave.width + 1) + visited + 1;
}

// Publishes how far the last row of a group has got.
void publishProgress(Wavefront& wave, const Group& group, int32_t visited) {
    if (wave.alone) return;
    ProgressRecord& record = recordOf(wave, group.number);
    const int64_t count = progressCount(wave, group.last(), visited);
    // In one order with the sleeper's steps (all sequentially consistent):
    // either this sees the sleeper and its wish, or the sleeper sees this
    // count and does not sleep. Only the last row of a group publishes, so
    // the fence this costs is paid a few times a row.
    record.count.store(count);
    if (record.sleepers.load() == 0) return;
    if (count < record.wanted.load()) return;
    { std::lock_guard<std::mutex> hold(record.lock); }
    record.advanced.notify_all();
}

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A thread that has caught up with the group above waits for a long lead
// (see catchUpLead), and sleeps for it after a short spin, so that a
// thread with nothing to do leaves its processor to other work: waking
// costs tens of microseconds on a virtual machine, which the long lead
// pays for many times over, and the row above publishes what it has done
// often enough that a wait of a few microseconds ends in the spin. Sleeps
// are bounded so that a failure elsewhere is noticed.
constexpr int64_t kSpinNanoseconds = 5000;
constexpr auto kLongestSleep = std::chrono::microseconds(200);
// The lead is the width over twice the threads, and at least this: the
// groups in flight then trail one another by at most half a row in all,
// so that a thread taking its next group finds the group above it well
// on, and the two threads stop handing the same cache lines to and fro.
constexpr int32_t kLeastCatchUpLead = 96;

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

// Waits until row r, the last row of group `group`, has visited `visited`
// pixels, and then for `lead` pixels more where the row has them. Returns 0
// when the work has failed meanwhile.
int waitForRow(Wavefront& wave, int32_t group, int32_t r, int32_t visited, int32_t lead, int64_t& waitedNanoseconds) {
    if (wave.alone) return 1;
    ProgressRecord& record = recordOf(wave, group);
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
        // A sleeper asks to be woken once the row has got the whole lead.
        if (stageClock() - start >= kSpinNanoseconds) sleepUntilAdvanced(record, needed);
    }
    waitedNanoseconds += stageClock() - start;
    return result;
}

// How many pixels row r, the last row of group `group`, has visited by
// what it has published (-1 before anything).
int32_t visitedByRow(Wavefront& wave, int32_t group, int32_t r) {
    const int64_t published = recordOf(wave, group).count.load(std::memory_order_acquire);
    return static_cast<int32_t>(std::clamp<int64_t>(published - progressCount(wave, r, 0), -1, wave.width));
}

// Rows finish in their order (a row finishes only once the row above has),
// so one count tells which rows are finished.
bool rowFinished(Wavefront& wave, int32_t r) { return wave.finishedRows.load(std::memory_order_acquire) > r; }

// Waits until row r is finished. Returns 0 when the work has failed
// meanwhile.
int waitForRowFinished(Wavefront& wave, int32_t r, WavefrontThread& self) {
    if (rowFinished(wave, r)) return 1;
    const int64_t start = stageClock();
    for (int tries = 1; !rowFinished(wave, r); ++tries) {
        if (wave.failed.load(std::memory_order_relaxed)) return 0;
        pauseBriefly();
        if (tries % 64 == 0 && stageClock() - start >= kSpinNanoseconds)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    self.waitedNanoseconds += stageClock() - start;
    return 1;
}

// ---------------------------------------------------------------------------
// Preparing a row: its inks and cells from the source.

// Prepares row r in the thread's next slot, once the row that used the
// slot before has finished. The thread prepared that row at least five
// preparations before its group's first (see runWavefront), so it is a
// row of one of the thread's earlier groups, finished, or one of the two
// rows below such a group that a group above this one walks and finishes
// without this thread (the two rows below the thread's last group, which
// may be its own group's first rows, are its last two preparations).
// Returns 0 when the work has failed.
int prepareRow(Wavefront& wave, int32_t r, WavefrontThread& self) {
    const size_t index = static_cast<size_t>(self.prepared++ % wave.slotCount);
    const int32_t before = self.slotRows[index];
    if (before >= 0 && !waitForRowFinished(wave, before, self)) return 0;
    self.slotRows[index] = r;
    RowSlot& slot = self.slots[index];
    wave.rowSlots[static_cast<size_t>(r % wave.tableSize)] = &slot;
    // A pixel for which no primary is chosen leaves its dots as they are:
    // none.
    std::memset(slot.dots, 0, kPlaneCount * static_cast<size_t>(wave.width));
    if (wave.source->separateRow(r, slot.inks, slot.cells, self.scratch.get())) return 1;
    int32_t first = wave.unreadableRow.load();
    while (r < first && !wave.unreadableRow.compare_exchange_weak(first, r)) {
    }
    return 0;
}

// The rows that the group of rows first to first + count - 1 is the first
// to touch: rows first + 2 to first + count + 1, and from row 0 on for the
// first group; as [begin, end).
void rowsBelow(const Wavefront& wave, int32_t first, int32_t count, int32_t& begin, int32_t& end) {
    begin = std::min(first == 0 ? 0 : first + 2, wave.rows);
    end = std::min(first + count + 2, wave.rows);
}

// Prepares the rows of the thread's group that are still to be prepared.
int prepareRowsAhead(Wavefront& wave, WavefrontThread& self) {
    for (; self.aheadNext < self.aheadEnd; ++self.aheadNext)
        if (!prepareRow(wave, self.aheadNext, self)) return 0;
    return 1;
}

// Prepares one more row of the thread's next group, when there is one and
// its slot is free without waiting: work for a thread that would otherwise
// wait. Returns 1 when it prepared a row, 0 when there was none to prepare,
// -1 when the work failed.
int prepareOneRowAhead(Wavefront& wave, WavefrontThread& self) {
    if (self.aheadNext >= self.aheadEnd) return 0;
    const int32_t before = self.slotRows[static_cast<size_t>(self.prepared % wave.slotCount)];
    if (before >= 0 && !rowFinished(wave, before)) return 0;
    if (!prepareRow(wave, self.aheadNext, self)) return -1;
    ++self.aheadNext;
    return 1;
}

Group takeGroup(Wavefront& wave, WavefrontThread& self);

// ---------------------------------------------------------------------------
// Walking a group.

WalkRow walkRowFor(Wavefront& wave, int32_t r) {
    WalkRow w;
    w.width = wave.width;
    w.keepCoverage = wave.observer != nullptr;
    RowSlot& slot = slotOf(wave, r);
    for (int i = 0; i < kPlaneCount; ++i) {
        w.ink[i] = slot.inks + i * wave.width;
        w.dots[i] = slot.dots + i * wave.width;
    }
    w.here = slot.cells;
    w.next = r + 1 < wave.rows ? slotOf(wave, r + 1).cells : nullptr;
    w.second = r + 2 < wave.rows ? slotOf(wave, r + 2).cells : nullptr;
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

// Ends row r of a group: its dots to the sink, its coverages to the
// observer, when there is one, then the news that it is finished. Nothing
// touches a row once it is finished: the rows above it finished before it
// did. Returns 0 when the sink could not keep the row.
int finishRow(Wavefront& wave, const Group& group, int32_t r, const WalkRow& w, WavefrontThread& self) {
    const uint8_t* const dots[kPlaneCount] = {w.dots[0], w.dots[1], w.dots[2]};
    const int64_t start = wave.stageTimes != nullptr ? stageClock() : 0;
    if (!wave.sink->rowDone(self.index, r, dots)) {
        wave.failed.store(1);
        return 0;
    }
    if (wave.stageTimes != nullptr) self.encodeNanoseconds += stageClock() - start;
    if (wave.observer != nullptr) wave.observer->rowFinished(r, w.here);
    ++self.rowsFinished;
    wave.finishedRows.store(r + 1, std::memory_order_release);
    if (r == group.last()) publishProgress(wave, group, w.width);
    return 1;
}

// How far a row may go when the row above has visited `above` pixels
// (the width when it is finished).
int32_t allowedBy(const Wavefront& wave, int32_t above) { return above >= wave.width ? wave.width : above - kLag; }

// Takes unit u on by at most a block, as far as the row above (which has
// visited `above` pixels) lets it. Returns 1 when it went on, 0 when it must
// wait for the row above, -1 when the work failed.
int advanceUnit(Wavefront& wave, const Group& group, Unit& u, int32_t above, WavefrontThread& self) {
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
        return finishRow(wave, group, u.top, u.upper, self) ? 1 : -1;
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
        // And goes on at once as far as it may, so that the pairs of a
        // group walk as close together as they can.
        if (advanceUnit(wave, group, u, above, self) < 0) return -1;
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
    if (!finishRow(wave, group, u.top, u.upper, self)) return -1;
    wave.walkers.stretch(u.lower, u.lowerState, width - 2 - kPairLag, width);
    u.bottomVisited = width;
    u.phase = 2;
    return finishRow(wave, group, u.top + 1, u.lower, self) ? 1 : -1;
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

// Walks the rows of a group, sweep by sweep. Returns 0 when the work
// failed.
int walkGroup(Wavefront& wave, const Group& group, WavefrontThread& self) {
    const int32_t first = group.first, count = group.count;
    Unit units[kMaxUnits];
    int unitCount = 0;
    const bool pairs = wave.width >= kPairMinWidth;
    for (int32_t r = first; r < first + count;) {
        Unit& u = units[unitCount++];
        u.top = r;
        u.pair = pairs && r + 1 < first + count;
        r += u.pair ? 2 : 1;
    }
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
                above = visitedByRow(wave, group.number - 1, first - 1);
            }
            const int step = advanceUnit(wave, group, u, above, self);
            if (step < 0) return 0;
            if (step == 0) continue;
            went = true;
            if (i == unitCount - 1 && u.phase != 2 && wave.alone == false) {
                // The last row of the group: the next group follows it.
                if (u.bottomVisited > 0) publishProgress(wave, group, u.bottomVisited);
            }
        }
        while (firstOpen < unitCount && units[firstOpen].phase == 2) ++firstOpen;
        // Once the group's first rows are finished, the groups are taken in
        // the order the wavefront reaches them: the thread takes its next
        // group now, to prepare its rows while it would otherwise wait.
        if (firstOpen > 0 && !self.nextTaken && !self.leaving) {
            self.next = takeGroup(wave, self);
            self.nextTaken = true;
        }
        if (went || firstOpen == unitCount) continue;
        // Nothing could go on: the first open unit waits for the row above
        // the group (it is the only one that waits for another thread).
        if (firstOpen != 0) return 0;  // cannot happen: units wait only for the group above
        // Rather than wait, the thread prepares a row of its next group.
        const int ahead = prepareOneRowAhead(wave, self);
        if (ahead < 0) return 0;
        if (ahead > 0) continue;
        if (!waitForRow(wave, group.number - 1, first - 1, neededAbove(wave, units[0]), wave.catchUpLead,
                        self.waitedNanoseconds))
            return 0;
    }
    if (wave.stageTimes != nullptr) {
        const int64_t elapsed = stageClock() - walkStart;
        wave.stageTimes->add(Stage::kWalk, elapsed - (self.waitedNanoseconds - waitedBefore) -
                                               (self.encodeNanoseconds - encodedBefore));
    }
    return 1;
}

// How the threads judge whether they all help: over stretches of at least
// this long, each from its third group on.
constexpr int64_t kJudgedNanoseconds = 3000000;

// The processor time this thread has had, in nanoseconds.
int64_t threadClock() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void processRowsOnThisThread(WavefrontThread& self);

// A helper thread. Started without std::thread, which frees its start
// record on the new thread: a thread's first use of the allocator gives it
// an arena of its own, a reservation of 64 MB of address space that the
// memory counted for the run does not hold. A helper touches no allocator.
struct HelperThread {
    pthread_t id{};
    bool started = false;
    static void* run(void* self) {
        processRowsOnThisThread(*static_cast<WavefrontThread*>(self));
        return nullptr;
    }
    bool start(WavefrontThread& self) {
        started = pthread_create(&id, nullptr, run, &self) == 0;
        return started;
    }
    void join() {
        if (started) pthread_join(id, nullptr);
        started = false;
    }
};

// Starts helpers until `count` threads work; a helper that cannot be
// started leaves its rows to the others, and counts for no work.
void startHelpers(Wavefront& wave, int count) {
    for (int t = 1; t < count; ++t) {
        wave.workingThreads.fetch_add(1);
        if (!wave.helpers[t].start(wave.threads[t])) {
            wave.workingThreads.fetch_sub(1);
            for (int u = t; u < count; ++u) wave.threads[u].share.store(0, std::memory_order_relaxed);
            return;
        }
    }
}

// Whether this thread leaves the work to the others, judged after a
// stretch of `elapsed` nanoseconds in which it waited `waited` and had
// `processor` nanoseconds of processor time. Its share of work is the
// smaller of the time it did not wait and the processor time it had (a
// thread whose processor the machine takes away has little of it, however
// long it seems to work); the threads' shares add up to how many threads'
// worth of work the machine actually does for them. When the threads are
// more than one more than that, rounded up, one leaves: every row below a
// thread that keeps losing its processor waits for it, and fewer threads
// go as fast, for less processor time. The one that leaves is the slowest,
// by the rows it finished in the time it did not wait (`rows` in the
// stretch): it is the one the others wait for, so that without it the
// rest go on at the pace of the next slowest; a thread that waited much
// only went at the pace of the group above it. The last working thread
// stays.
bool leaveAfterStretch(Wavefront& wave, WavefrontThread& self, int64_t waited, int64_t processor, int64_t elapsed,
                       int64_t rows) {
    const int64_t share = std::clamp<int64_t>(std::min(elapsed - waited, processor) * 1000 / elapsed, 0, 1000);
    self.share.store(static_cast<int>(share), std::memory_order_relaxed);
    const int64_t pace = std::max<int64_t>(1, rows * 1000000000 / std::max<int64_t>(1, elapsed - waited));
    self.pace.store(pace, std::memory_order_relaxed);
    int64_t total = 0;
    for (int t = 0; t < wave.threadCount; ++t) total += wave.threads[t].share.load(std::memory_order_relaxed);
    // Threads that have not judged yet count as fully working.
    int working = wave.workingThreads.load();
    // The work done and a thread more, rounded up: the threads worth
    // keeping.
    const int keep = static_cast<int>(std::max<int64_t>(1, (total + 1000 + 999) / 1000));
    if (working <= keep) return false;
    // Another thread slower than this one is the one to leave, when it
    // next judges its stretch.
    for (int t = 0; t < wave.threadCount; ++t) {
        const int64_t other = wave.threads[t].pace.load(std::memory_order_relaxed);
        if (&wave.threads[t] != &self && other > 0 && other < pace) return false;
    }
    while (working > keep) {
        if (wave.workingThreads.compare_exchange_weak(working, working - 1)) {
            self.share.store(0, std::memory_order_relaxed);
            self.pace.store(INT64_MAX, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Takes the next group to walk, of the thread's group size (fewer rows at
// the end of the image), and the rows it is the first to touch are the
// thread's to prepare. Returns the group, with no rows when none is left.
Group takeGroup(Wavefront& wave, WavefrontThread& self) {
    const uint64_t taken = wave.nextTake.fetch_add((uint64_t{1} << 32) | static_cast<uint32_t>(self.groupRows));
    Group group;
    group.number = static_cast<int32_t>(taken >> 32);
    group.first = static_cast<int32_t>(taken & 0xffffffffu);
    if (group.first >= wave.rows) return Group{group.number, wave.rows, 0};
    group.count = std::min(self.groupRows, wave.rows - group.first);
    rowsBelow(wave, group.first, group.count, self.aheadNext, self.aheadEnd);
    return group;
}

// A thread waits for the group above only when it walks faster than that
// group's thread goes on, and then it waits again and again; the threads
// behind it wait for it in turn. So a thread that waited for more than a
// small part of a group's time takes two rows more in its next groups (it
// goes on more slowly then, doing more), up to the most; one that hardly
// waited takes two fewer, down to the first size. Threads on slower
// processors thus take fewer rows than those on faster ones, and all go on
// at about the same pace. The rows a group has change only who walks them.
constexpr int64_t kWaitedToGrowPerMille = 40;
constexpr int64_t kWaitedToShrinkPerMille = 10;
int32_t nextGroupRows(const Wavefront& wave, int32_t rows, int64_t waited, int64_t elapsed) {
    if (elapsed <= 0) return rows;
    if (waited * 1000 > kWaitedToGrowPerMille * elapsed) return std::min(wave.mostGroupRows, rows + 2);
    if (waited * 1000 < kWaitedToShrinkPerMille * elapsed) return std::max(wave.firstGroupRows, rows - 2);
    return rows;
}

// Walks groups until none is left: takes the next group, prepares the rows
// it is the first to touch, walks it.
void processRowsOnThisThread(WavefrontThread& self) {
    Wavefront& wave = *self.wave;
    int64_t stretchStart = 0, stretchWaited = 0, stretchProcessor = 0, stretchRows = 0;
    Group group = takeGroup(wave, self);
    for (int groups = 0; group.count > 0 && !wave.failed.load(std::memory_order_relaxed); ++groups) {
        if (wave.cancel != nullptr && wave.cancel->load(std::memory_order_relaxed) != 0) {
            wave.failed.store(1);
            return;
        }
        // The first groups wait for the rows above to get a lead.
        if (groups == 1) {
            stretchStart = stageClock();
            stretchWaited = self.waitedNanoseconds;
            stretchProcessor = threadClock();
            stretchRows = self.rowsFinished;
        }
        if (!prepareRowsAhead(wave, self)) {
            wave.failed.store(1);
            return;
        }
        // Whether this thread leaves once this group is done: judged over
        // the groups before it.
        if (groups >= 2 && !wave.alone && !self.leaving) {
            const int64_t elapsed = stageClock() - stretchStart;
            if (elapsed >= kJudgedNanoseconds) {
                const int64_t processor = threadClock();
                self.leaving = leaveAfterStretch(wave, self, self.waitedNanoseconds - stretchWaited,
                                                 processor - stretchProcessor, elapsed, self.rowsFinished - stretchRows);
                stretchStart += elapsed;
                stretchWaited = self.waitedNanoseconds;
                stretchProcessor = processor;
                stretchRows = self.rowsFinished;
            }
        }
        self.nextTaken = false;
        const int64_t groupStart = stageClock(), waitedBefore = self.waitedNanoseconds;
        if (!walkGroup(wave, group, self)) {
            wave.failed.store(1);
            return;
        }
        if (!wave.alone && groups >= 1)
            self.groupRows = nextGroupRows(wave, self.groupRows, self.waitedNanoseconds - waitedBefore, stageClock() - groupStart);
        group = self.nextTaken ? self.next : self.leaving ? Group{} : takeGroup(wave, self);
    }
}

// A thread's slots, in one block of its own, whose pages the system gives
// as the thread first touches them. Small pages: memory new to a virtual
// machine costs about as much to give as to fill, and a large page would
// give more than the slots take.
int allocateSlots(Wavefront& wave, WavefrontThread& self) {
    const size_t width = static_cast<size_t>(wave.width);
    self.slots.reset(new (std::nothrow) RowSlot[wave.slotCount]);
    self.slotRows.reset(new (std::nothrow) int32_t[wave.slotCount]);
    if (!self.slots || !self.slotRows) return 0;
    // Cells, then inks, then dots, each with a spare element at the end
    // (given the value zero) and rounded up to a cache line.
    const auto lines = [](size_t bytes) { return (bytes + 63) / 64 * 64; };
    const size_t cellBytes = lines((width + 1) * sizeof(Cells));
    const size_t inkBytes = lines((kPlaneCount * width + 1) * sizeof(float));
    const size_t dotBytes = lines(kPlaneCount * width + 1);
    const size_t slotBytes = cellBytes + inkBytes + dotBytes;
    self.slotMemory.reset(new (std::nothrow) uint8_t[slotBytes * static_cast<size_t>(wave.slotCount) + 64]);
    if (!self.slotMemory) return 0;
    uint8_t* const base = self.slotMemory.get() + (64 - reinterpret_cast<uintptr_t>(self.slotMemory.get()) % 64) % 64;
    for (int32_t i = 0; i < wave.slotCount; ++i) {
        // Every cell, ink amount and dot of a row is written before it is
        // read (the dots cleared as the row is prepared).
        uint8_t* at = base + slotBytes * static_cast<size_t>(i);
        RowSlot& slot = self.slots[i];
        slot = RowSlot{reinterpret_cast<Cells*>(at), reinterpret_cast<float*>(at + cellBytes), at + cellBytes + inkBytes};
        slot.cells[width] = Cells{};
        slot.inks[kPlaneCount * width] = 0.0f;
        slot.dots[kPlaneCount * width] = 0;
        self.slotRows[i] = -1;
    }
    return 1;
}

// Runs the wavefront on this thread and threads - 1 helpers; a helper that
// cannot be started leaves its rows to the others. Returns 0 when memory
// ran out or the source or the sink failed.
int runWavefront(Wavefront& wave, int threads) {
    threads = std::max(1, std::min(threads, kMaxHalftoneThreads));
    threads = std::min(threads, std::max(1, (wave.rows + kLeastFirstGroupRows - 1) / kLeastFirstGroupRows));
    // The slots stay within what halftoneBytesNeeded counts for the rows in
    // flight and for the byte-per-dot planes that coded rows have replaced
    // (two of their three bytes a dot; coded rows take less than half of
    // the third): wide images of few rows go in smaller groups, and then on
    // fewer threads.
    const uint64_t width = static_cast<uint64_t>(wave.width) + 1;
    const uint64_t slotBytes = width * (sizeof(Cells) + kPlaneCount * sizeof(float) + kPlaneCount);
    const uint64_t allowance = (2 * kMaxHalftoneThreads + 2) * width * (sizeof(Cells) + kPlaneCount * sizeof(float)) +
                               2 * static_cast<uint64_t>(wave.rows) * static_cast<uint64_t>(wave.width);
    int32_t most = kMostGroupRows;
    while (threads > 1 && static_cast<uint64_t>(threads * (most + 4)) * slotBytes > allowance) {
        if (most > kLeastMostGroupRows)
            most -= 2;
        else
            --threads;
    }
    wave.alone = threads == 1;
    // One thread walks pairs; several take groups.
    wave.mostGroupRows = wave.alone ? 2 : most;
    wave.firstGroupRows = wave.alone ? 2 : most - kFirstGroupRowsBelowMost;
    // A thread prepares the rows its group is the first to touch (at most
    // mostGroupRows, two more for the first group) in a ring of slots of
    // its own, and those of its next group only into slots that are free
    // without waiting. With four slots more than a group's rows, the row a
    // slot last held was prepared five preparations or more before the
    // group's first, before the two rows below the group before (which may
    // be this group's first rows, not finished yet). A small ring also keeps
    // few rows' memory in use for each processor: the rows come back to a
    // slot whose memory the processor still holds in its caches, and fewer
    // pages are new to the process. Every thread holds at most two groups,
    // so the rows in flight are at most those of twice as many groups as
    // threads, one more group and the two rows below it.
    wave.slotCount = wave.mostGroupRows + 4;
    wave.tableSize = rowsInFlight(threads, wave.mostGroupRows);
    wave.recordCount = threads + 2;
    wave.catchUpLead = std::max(kLeastCatchUpLead, wave.width / (2 * threads));
    wave.progress.reset(new (std::nothrow) ProgressRecord[wave.recordCount]);
    wave.rowSlots.reset(new (std::nothrow) RowSlot*[wave.tableSize]());
    if (!wave.progress || !wave.rowSlots || !wave.sink->begin(threads)) return 0;
    WavefrontThread self[kMaxHalftoneThreads];
    wave.threads = self;
    wave.threadCount = threads;
    for (int t = 0; t < threads; ++t) {
        self[t].wave = &wave;
        self[t].index = t;
        self[t].groupRows = wave.firstGroupRows;
        // Every thread counts as fully working until it has judged a
        // stretch of its own: a helper not running yet, or this thread
        // while it starts the helpers, has done no work, but not for want
        // of a processor.
        self[t].share.store(1000, std::memory_order_relaxed);
        self[t].scratch.reset(new (std::nothrow) uint8_t[wave.source->scratchBytes() + 1]());
        if (!self[t].scratch || !allocateSlots(wave, self[t])) return 0;
    }

    HelperThread helpers[kMaxHalftoneThreads];
    wave.helpers = helpers;
    wave.workingThreads.store(1);
    startHelpers(wave, threads);
    processRowsOnThisThread(self[0]);
    for (HelperThread& helper : helpers) helper.join();
    if (wave.stageTimes != nullptr)
        for (int t = 0; t < threads; ++t) wave.stageTimes->add(Stage::kEncode, self[t].encodeNanoseconds);
    return wave.failed.load() ? 0 : 1;
}

HalftoneStatus failure(const Wavefront& wave) {
    if (wave.cancel != nullptr && wave.cancel->load() != 0) return HalftoneStatus{HalftoneCode::kCancelled, -1};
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

int32_t halftoneRowsInFlight(int threads) {
    return threads <= 1 ? rowsInFlight(1, 2) : rowsInFlight(std::min(threads, kMaxHalftoneThreads), kMostGroupRows);
}

HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink, RowObserver* observer) {
    if (rows <= 0 || width <= 0) return sink.begin(1) ? HalftoneStatus{} : HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    Wavefront wave;
    wave.source = &source;
    wave.sink = &sink;
    wave.observer = observer;
    wave.stageTimes = options.stageTimes;
    wave.cancel = options.cancel;
    wave.walkers = walkersFor(resolveCpuPath(options.cpuPath));
    wave.rows = rows;
    wave.width = width;
    const int threads = halftoneThreadsWithin(halftoneThreadsFor(rows, width, options.threads), options.spareBytes);
    if (runWavefront(wave, threads)) return HalftoneStatus{};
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
