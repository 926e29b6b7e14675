// Zeroed blocks of memory in large pages, and the dot planes: one such
// block for the dots of all three planes, and the halftoner's passes into
// them.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dot_planes.h"

namespace dotplan {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

LargePageBlock::LargePageBlock(LargePageBlock&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), mapped_(std::exchange(other.mapped_, 0)) {}

LargePageBlock& LargePageBlock::operator=(LargePageBlock&& other) noexcept {
    if (this != &other) {
        release();
        start_ = std::exchange(other.start_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void LargePageBlock::release() {
    if (start_ != nullptr) munmap(start_, mapped_);
    start_ = nullptr;
    mapped_ = 0;
}

int LargePageBlock::allocate(size_t bytes) {
    release();
    const size_t length = (bytes / kLargePage + 1) * kLargePage;
    // A large page more than needed, then the block at a large-page
    // boundary and the rest given back: every large page of the block can
    // then be a large page of the system.
    void* mapped = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (at + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > at) munmap(mapped, aligned - at);
    munmap(reinterpret_cast<void*>(aligned + length), at + kLargePage - aligned);
    void* start = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only a hint: where large pages are off, the block has small ones.
    madvise(start, length, MADV_HUGEPAGE);
#endif
    start_ = static_cast<uint8_t*>(start);
    mapped_ = length;
    return 1;
}

DotPlanes::~DotPlanes() { release(); }

DotPlanes::DotPlanes(DotPlanes&& other) noexcept
    : block_(std::move(other.block_)),
      start_(std::exchange(other.start_, nullptr)),
      rows_(std::exchange(other.rows_, 0)),
      width_(std::exchange(other.width_, 0)) {}

DotPlanes& DotPlanes::operator=(DotPlanes&& other) noexcept {
    if (this != &other) {
        block_ = std::move(other.block_);
        start_ = std::exchange(other.start_, nullptr);
        rows_ = std::exchange(other.rows_, 0);
        width_ = std::exchange(other.width_, 0);
    }
    return *this;
}

void DotPlanes::release() {
    block_.release();
    start_ = nullptr;
    rows_ = 0;
    width_ = 0;
}

int DotPlanes::allocate(int32_t rows, int32_t width) {
    release();
    if (rows < 0 || width < 0) return 0;
    if (!block_.allocate(static_cast<size_t>(kPlaneCount) * static_cast<size_t>(rows) * static_cast<size_t>(width)))
        return 0;
    start_ = block_.data();
    rows_ = rows;
    width_ = width;
    return 1;
}

namespace {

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

// A pass into planes allocated here, emptied again on failure.
template <typename Pass>
HalftoneStatus halftoneIntoPlanes(int32_t rows, int32_t width, DotPlanes& planes, Pass pass) {
    if (!planes.allocate(std::max(rows, 0), std::max(width, 0))) return HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    PlanesSink sink(planes);
    const HalftoneStatus status = pass(sink);
    if (status.code != HalftoneCode::kOk) planes.release();
    return status;
}

}  // namespace

HalftoneStatus halftoneSeparated(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotPlanes& planes, RowObserver* observer) {
    return halftoneIntoPlanes(rows, width, planes, [&](DotRowSink& sink) {
        return halftoneSeparated(source, rows, width, options, sink, observer);
    });
}

HalftoneStatus halftoneImage(const ChannelRowSource& source, int32_t rows, int32_t width,
                             const HalftoneOptions& options, DotPlanes& planes) {
    return halftoneIntoPlanes(rows, width, planes,
                              [&](DotRowSink& sink) { return halftoneImage(source, rows, width, options, sink); });
}

}  // namespace dotplan
