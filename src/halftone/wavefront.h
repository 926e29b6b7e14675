// The wavefront's shared records and the functions its rooms offer one
// another; wavefront.cpp says how the pass works. The rooms:
//   wavefront.cpp           set-up, each thread's run and the entry point
//   wavefront_progress.cpp  progress records, and waiting for a row
//   wavefront_slots.cpp     row slots, and preparing rows in them
//   wavefront_walk.cpp      the walk of a group, pair by pair
//   wavefront_sharing.cpp   groups taken, their sizes, and threads leaving
// Shared by those files, the records live in a namespace of their own;
// everything else of each file stays in its anonymous namespace, and the
// shared library exports nothing but the C interface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "halftone/diffusion_walk.h"
#include "halftone/halftone.h"

namespace dotplan::wavefront {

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

struct WavefrontThread;
struct HelperThread;

struct Wavefront {
    const SeparatedRowSource* source = nullptr;
    WavefrontThread* threads = nullptr;       // the threads' records, threadCount of them
    int threadCount = 0;                      // the most threads the pass may have
    HelperThread* helpers = nullptr;         // threadCount of them, the first unused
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

// What one thread owns: scratch memory for the source, its number for the
// sink, and the time it has spent waiting for other rows, in a cache line
// of its own, since the thread writes that at every wait.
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

// wavefront_progress.cpp
// Publishes how far the last row of a group has got (`visited` pixels).
void publishProgress(Wavefront& wave, const Group& group, int32_t visited);
// Waits until row r, the last row of group `group`, has visited `visited`
// pixels, and then for `lead` pixels more where the row has them. Returns 0
// when the work has failed meanwhile.
int waitForRow(Wavefront& wave, int32_t group, int32_t r, int32_t visited, int32_t lead, int64_t& waitedNanoseconds);
// How many pixels row r, the last row of group `group`, has visited by
// what it has published (-1 before anything).
int32_t visitedByRow(Wavefront& wave, int32_t group, int32_t r);
// Whether row r is finished.
bool rowFinished(Wavefront& wave, int32_t r);
// Waits until row r is finished. Returns 0 when the work has failed
// meanwhile.
int waitForRowFinished(Wavefront& wave, int32_t r, WavefrontThread& self);

// wavefront_slots.cpp
// Row r's slot, once the row is prepared.
RowSlot& slotOf(Wavefront& wave, int32_t r);
// A thread's slots, in one block of its own. Returns 0 when memory ran out.
int allocateSlots(Wavefront& wave, WavefrontThread& self);
// The rows that the group of rows first to first + count - 1 is the first
// to touch, as [begin, end).
void rowsBelow(const Wavefront& wave, int32_t first, int32_t count, int32_t& begin, int32_t& end);
// Prepares the rows of the thread's group that are still to be prepared.
// Returns 0 when the work has failed.
int prepareRowsAhead(Wavefront& wave, WavefrontThread& self);
// Prepares one more row of the thread's next group when its slot is free
// without waiting: 1 when it prepared one, 0 when there was none to
// prepare, -1 when the work failed.
int prepareOneRowAhead(Wavefront& wave, WavefrontThread& self);

// wavefront_walk.cpp
// Walks the rows of a group. Returns 0 when the work failed.
int walkGroup(Wavefront& wave, const Group& group, WavefrontThread& self);

// wavefront_sharing.cpp
// Takes the next group to walk; no rows when none is left.
Group takeGroup(Wavefront& wave, WavefrontThread& self);
// The rows the thread takes in its next groups, after a group of `elapsed`
// nanoseconds in which it waited `waited`.
int32_t nextGroupRows(const Wavefront& wave, int32_t rows, int64_t waited, int64_t elapsed);
// Whether this thread leaves the work to the others, judged after a
// stretch.
bool leaveAfterStretch(Wavefront& wave, WavefrontThread& self, int64_t waited, int64_t processor, int64_t elapsed,
                       int64_t rows);

}  // namespace dotplan::wavefront
