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

#include <algorithm>
#include <new>

#include "halftone/wavefront.h"

namespace dotplan {

namespace wavefront {

namespace {

// Every thread holds at most two groups, so the rows in flight are at most
// those of twice as many groups as threads, one more group and the two rows
// below it (see runWavefront).
constexpr int32_t rowsInFlight(int threads, int32_t mostGroupRows) { return (2 * threads + 1) * mostGroupRows + 2; }

// The lead is the width over twice the threads, and at least this: the
// groups in flight then trail one another by at most half a row in all,
// so that a thread taking its next group finds the group above it well
// on, and the two threads stop handing the same cache lines to and fro.
constexpr int32_t kLeastCatchUpLead = 96;

// How the threads judge whether they all help: over stretches of at least
// this long, each from its third group on.
constexpr int64_t kJudgedNanoseconds = 3000000;

void processRowsOnThisThread(WavefrontThread& self);

}  // namespace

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

namespace {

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

}  // namespace

}  // namespace wavefront

using namespace wavefront;

int32_t halftoneRowsInFlight(int threads) {
    return threads <= 1 ? rowsInFlight(1, 2) : rowsInFlight(std::min(threads, kMaxHalftoneThreads), kMostGroupRows);
}

HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink, RowObserver* observer) {
    if (options.method == HalftoneMethod::kHigh) return diffuseInkVectors(source, rows, width, options, sink);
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

}  // namespace dotplan
