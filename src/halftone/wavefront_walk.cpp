// The walk of a group: its rows in pairs, each pair going on by a block of
// pixels in every sweep as far as the pair above lets it.
#include <algorithm>

#include "halftone/wavefront.h"

namespace dotplan::wavefront {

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

}  // namespace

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
        // the group. It is unit 0: a unit below a finished unit of its group
        // always goes on.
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

}  // namespace dotplan::wavefront
