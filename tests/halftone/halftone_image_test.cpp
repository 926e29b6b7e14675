/*
 * Runs the halftoner over whole images, from a row source to the finished dot planes, and checks
 * both its results and its ways of failing. Correct dots are established by halftoning the same
 * pixels from hand-separated lists and comparing every byte. Failures come from a source that
 * refuses one row and from replaced global allocation functions that share one countdown. That
 * countdown is global to the test program, so it must be back at -1 before other code runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "halftone_lists.h"
#include "test_support.h"

// The product allocates with new (std::nothrow). These replacements let a
// test make the n-th such allocation fail; -1 lets every one succeed.
namespace {
int nothrowAllocationsLeft = -1;

// Counts down to 0 and stays there: with 2, two allocations succeed and the third and all later
// ones fail until the counter is set again.
bool nextAllocationFails() {
    if (nothrowAllocationsLeft == 0) return true;
    if (nothrowAllocationsLeft > 0) --nothrowAllocationsLeft;
    return false;
}
}  // namespace

// Forwards to the throwing form, because calling the nothrow form here would recurse into this
// function. The exception must be caught, since leaving a `noexcept` function with one ends the
// program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (nextAllocationFails()) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

// Array requests go to the array form, so that the memory still matches `delete[]`.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (nextAllocationFails()) return nullptr;
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

// Over-aligned types (the halftoner's vectors and cache-line slots) come
// through the aligned forms.
void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    // Draws on the same countdown as the unaligned forms, so one number covers the allocations of
    // all four in the order they happen.
    if (nextAllocationFails()) return nullptr;
    try {
        return ::operator new(n, alignment);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    if (nextAllocationFails()) return nullptr;
    try {
        return ::operator new[](n, alignment);
    } catch (...) {
        return nullptr;
    }
}

namespace dotplan::test {
namespace {

// Neighbouring pixels differ in all three channels, so a shifted or swapped column shows up. For
// example (3, 2) gives 193, 215 and 505 % 256 = 249.
Rgb patterned(int x, int y) {
    return {static_cast<uint8_t>((x * 53 + y * 17) % 256), static_cast<uint8_t>((x * 11 + y * 71 + 40) % 256),
            static_cast<uint8_t>((x * 97 + y * 7 + 200) % 256)};
}

RgbImage patternedImage(int width, int height) {
    RgbImage image = RgbImage::filled(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb rgb = patterned(x, y);
            image.set(x, y, rgb.r, rgb.g, rgb.b);
        }
    return image;
}

TEST(HalftoneImage, HalftonesConditionedRowsAt600DpiAsTheirLists) {
    const int width = 5, height = 4;
    const RgbImage image = patternedImage(width, height);
    const ImageRows rows(image, true);
    DotPlanes planes;
    ASSERT_EQ(halftoneImage(rows, height, rows.width(), HalftoneOptions{}, planes).code, HalftoneCode::kOk);
    // Doubling is across only: 5 pixels become 10 dots, while the 4 rows stay 4.
    ASSERT_EQ(planes.width(), 2 * width);
    ASSERT_EQ(planes.rows(), height);

    // The same image doubled across and halftoned from hand-built lists.
    HandBuiltLists expected(2 * width, height, [](int x, int y) { return patterned(x / 2, y); });
    // Columns 6 and 7 both take source pixel 3, as the doubled rows do. These lists enter the
    // halftoner already separated, so the comparison also covers the separation done inside
    // `halftoneImage`.
    expected.choose();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 2 * width; ++x)
            for (int plane = 0; plane < 3; ++plane)
                EXPECT_EQ(planes.row(plane, y)[x], expected.dot(plane, x, y)) << x << "," << y;
}

// A source that cannot give row `failing`.
class FailingRows : public ChannelRowSource {
public:
    // Keeps a reference, so the wrapped rows must outlive this object.
    FailingRows(const ImageRows& rows, int32_t failing) : rows_(rows), failing_(failing) {}
    size_t scratchBytes() const override { return 0; }
    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* scratch) const override {
        // Returning 0 reports the failure, and the channel buffers are left unwritten for that
        // row.
        return r == failing_ ? 0 : rows_.fetchRow(r, red, green, blue, scratch);
    }

private:
    const ImageRows& rows_;
    int32_t failing_;
};

TEST(HalftoneImage, ARowTheSourceCannotGiveEndsThePassWithItsNumber) {
    const RgbImage image = patternedImage(70, 30);
    const ImageRows rows(image, false);
    // The reported row must be 17 whether one thread or three do the work.
    for (int threads : {1, 3}) {
        const FailingRows failing(rows, 17);
        DotPlanes planes;
        HalftoneOptions options;
        options.threads = threads;
        const HalftoneStatus status = halftoneImage(failing, 30, 70, options, planes);
        EXPECT_EQ(status.code, HalftoneCode::kRowUnreadable) << threads;
        EXPECT_EQ(status.row, 17) << threads;
        // A failed pass hands back no rows, not the part finished before row 17.
        EXPECT_EQ(planes.rows(), 0);
    }
}

TEST(HalftoneImage, EveryFailedAllocationEndsCleanly) {
    const RgbImage image = RgbImage::filled(3, 2, 128, 128, 128);
    const ImageRows rows(image, false);
    int failures = 0;
    // Each round lets one more allocation through, so every allocation in turn is the first to
    // fail. If a pass needs 6, rounds 0 to 5 fail and round 6 succeeds, leaving `failures` at 6.
    for (int allowed = 0;; ++allowed) {
        // Ends the test if the pass never succeeds, which would otherwise loop forever. It comes
        // before the countdown is armed, so leaving here keeps it at -1.
        ASSERT_LT(allowed, 1000);
        DotPlanes planes;
        nothrowAllocationsLeft = allowed;
        const HalftoneStatus status = halftoneImage(rows, 2, 3, HalftoneOptions{}, planes);
        // Disarmed straight after the call, before the checks below can allocate anything.
        nothrowAllocationsLeft = -1;
        if (status.code == HalftoneCode::kOk) {
            // Valgrind puts its own allocator in place of the replacements
            // unless run with --soname-synonyms=somalloc=nouserintercepts.
            if (failures == 0) GTEST_SKIP() << "the allocator does not take the failing replacements";
            break;
        }
        SCOPED_TRACE(allowed);
        ++failures;
        EXPECT_EQ(status.code, HalftoneCode::kOutOfMemory);
        EXPECT_EQ(planes.rows(), 0);
    }
    // The progress records, the table of rows' slots, and the thread's
    // scratch memory, slots, their rows' numbers and their memory.
    EXPECT_GE(failures, 2 + 4);
}

TEST(DotPlanes, ZeroedRowsInOneBlockThatMoveWithTheirOwner) {
    DotPlanes planes;
    ASSERT_EQ(planes.allocate(3, 5), 1);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r) {
            // Rows follow each other plane by plane without padding. Row 2 of plane 2 starts at (3
            // * 2 + 2) * 5 = 40 in a block of 45 bytes.
            EXPECT_EQ(planes.row(p, r), planes.row(0, 0) + (3 * p + r) * 5);
            for (int x = 0; x < 5; ++x) EXPECT_EQ(planes.row(p, r)[x], 0);
        }
    // Marks the very last byte, number 44, so the move is checked to the end of the block.
    planes.row(2, 2)[4] = 0xFF;
    DotPlanes moved = std::move(planes);
    EXPECT_EQ(planes.rows(), 0);
    EXPECT_EQ(moved.rows(), 3);
    EXPECT_EQ(moved.row(2, 2)[4], 0xFF);
    // No rows, or rows of no dots, are planes too.
    DotPlanes empty;
    EXPECT_EQ(empty.allocate(0, 9), 1);
    EXPECT_EQ(empty.rows(), 0);
    EXPECT_EQ(empty.allocate(4, 0), 1);
    EXPECT_EQ(empty.width(), 0);
    // Zero sizes succeed, but a negative row count is refused with 0.
    EXPECT_EQ(empty.allocate(-1, 4), 0);
}

}  // namespace
}  // namespace dotplan::test
