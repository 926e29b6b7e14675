// Byte-per-dot planes, for the tests and the benchmark: the halftoner's
// dots kept whole, one byte per dot, rather than coded row by row as a run
// codes them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halftone/halftone.h"

namespace dotplan {

// A zeroed block of memory from the system, in large pages where it offers
// them: a block first touched by one thread costs it a page fault for
// every two megabytes rather than every four kilobytes.
class LargePageBlock {
public:
    LargePageBlock() = default;
    ~LargePageBlock() { release(); }
    LargePageBlock(LargePageBlock&& other) noexcept;
    LargePageBlock& operator=(LargePageBlock&& other) noexcept;
    LargePageBlock(const LargePageBlock&) = delete;
    LargePageBlock& operator=(const LargePageBlock&) = delete;
    // At least `bytes` zeroed bytes. Returns 1, or 0 when the system has
    // not the memory (the block is then empty).
    int allocate(size_t bytes);
    void release();
    uint8_t* data() const { return start_; }

private:
    uint8_t* start_ = nullptr;
    size_t mapped_ = 0;
};

// The dots of the three planes, one byte per dot (0xFF dot, 0 none), in one
// block: plane after plane, row after row, `width` bytes a row.
class DotPlanes {
public:
    DotPlanes() = default;
    ~DotPlanes();
    DotPlanes(DotPlanes&& other) noexcept;
    DotPlanes& operator=(DotPlanes&& other) noexcept;
    DotPlanes(const DotPlanes&) = delete;
    DotPlanes& operator=(const DotPlanes&) = delete;

    // Zeroed planes of rows x width dots, taken from the system in large
    // pages where it offers them. Returns 1, or 0 when memory is exhausted
    // (the planes are then empty).
    int allocate(int32_t rows, int32_t width);
    void release();

    int32_t rows() const { return rows_; }
    int32_t width() const { return width_; }
    uint8_t* row(int plane, int32_t r) { return start_ + offsetOf(plane, r); }
    const uint8_t* row(int plane, int32_t r) const { return start_ + offsetOf(plane, r); }

private:
    size_t offsetOf(int plane, int32_t r) const {
        return (static_cast<size_t>(plane) * static_cast<size_t>(rows_) + static_cast<size_t>(r)) *
               static_cast<size_t>(width_);
    }
    LargePageBlock block_;
    uint8_t* start_ = nullptr;
    int32_t rows_ = 0;
    int32_t width_ = 0;
};

// Halftones into `planes` (allocated here). On failure the planes are empty.
HalftoneStatus halftoneImage(const ChannelRowSource& source, int32_t rows, int32_t width,
                             const HalftoneOptions& options, DotPlanes& planes);
HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotPlanes& planes, RowObserver* observer = nullptr);

}  // namespace dotplan
