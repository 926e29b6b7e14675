// Who walks which rows: groups taken in order, the group size each thread
// takes, and threads that leave the work to the others when they do not
// pay.
#include <algorithm>

#include "halftone/wavefront.h"

namespace dotplan::wavefront {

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

}  // namespace dotplan::wavefront
