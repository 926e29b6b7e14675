// Row slots: the rows in flight, each with its ink amounts, coverage cells
// and dots, in a ring of slots of the thread that prepares them.
#include <cstring>
#include <new>

#include "halftone/wavefront.h"

namespace dotplan::wavefront {

namespace {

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

}  // namespace

RowSlot& slotOf(Wavefront& wave, int32_t r) { return *wave.rowSlots[static_cast<size_t>(r % wave.tableSize)]; }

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

}  // namespace dotplan::wavefront
