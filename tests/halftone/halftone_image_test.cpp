#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "halftone/memory_limit.h"
#include "halftone_lists.h"
#include "test_support.h"

// The product allocates with new (std::nothrow). These replacements let a
// test make the n-th such allocation fail; -1 lets every one succeed.
namespace {
int nothrowAllocationsLeft = -1;

bool nextAllocationFails() {
    if (nothrowAllocationsLeft == 0) return true;
    if (nothrowAllocationsLeft > 0) --nothrowAllocationsLeft;
    return false;
}
}  // namespace

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (nextAllocationFails()) return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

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

class HalftoneImageTest : public testing::Test {
protected:
    void SetUp() override { resetRunSettings(); }
    void TearDown() override {
        nothrowAllocationsLeft = -1;
        releaseDotPlanes();
        releaseCoverageLists();
        closeTiffInput();
    }
    void openImage(const RgbImage& image) {
        path_ = dir_.file("label.tif");
        ASSERT_TRUE(writeTiff(path_, image));
        setInputName(path_);
        ASSERT_EQ(readTiffDirectory(), 1);
        ASSERT_EQ(checkImageLayout(), 1);
    }
    static void setInputName(const std::string& name) {
        std::snprintf(runSettings.opt_InputFile.value, kNameBufferSize, "%s", name.c_str());
        runSettings.opt_InputFile.given = 1;
    }
    static void expectNoLists() {
        EXPECT_EQ(cyanPlane, nullptr);
        EXPECT_EQ(magentaPlane, nullptr);
        EXPECT_EQ(yellowPlane, nullptr);
        for (RowNode* head : coverageLists) EXPECT_EQ(head, nullptr);
    }
    TempDir dir_;
    std::string path_;
};

Rgb patterned(int x, int y) {
    return {static_cast<uint8_t>((x * 53 + y * 17) % 256), static_cast<uint8_t>((x * 11 + y * 71 + 40) % 256),
            static_cast<uint8_t>((x * 97 + y * 7 + 200) % 256)};
}

TEST_F(HalftoneImageTest, HalftonesAFileAt600DpiAndKeepsOnlyTheDotPlanes) {
    const int width = 5, height = 4;
    RgbImage image = RgbImage::filled(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb rgb = patterned(x, y);
            image.set(x, y, rgb.r, rgb.g, rgb.b);
        }
    openImage(image);
    runSettings.dpi600 = 1;

    ASSERT_EQ(halftoneImage(), 1);
    for (RowNode* head : coverageLists) EXPECT_EQ(head, nullptr);
    ASSERT_EQ(rowWidth, 2 * width);
    std::vector<uint8_t> dots[3];
    RowNode* planes[3] = {cyanPlane, magentaPlane, yellowPlane};
    for (int plane = 0; plane < 3; ++plane) {
        ASSERT_EQ(countNodes(planes[plane]), height + 1);
        for (RowNode* node = planes[plane]; node->next != nullptr; node = node->next)
            dots[plane].insert(dots[plane].end(), node->dots.get(), node->dots.get() + rowWidth);
    }
    releaseDotPlanes();

    // The same image doubled across and halftoned from hand-built lists.
    HandBuiltLists expected(2 * width, height, [](int x, int y) { return patterned(x / 2, y); });
    expected.choose();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 2 * width; ++x)
            for (int plane = 0; plane < 3; ++plane)
                EXPECT_EQ(dots[plane][y * 2 * width + x], expected.dot(plane, x, y)) << x << "," << y;
}

TEST_F(HalftoneImageTest, RefusesAnImageLargerThanTheMemoryItMayTake) {
    // The largest image the layout check lets through: 19200 dots x 999999
    // rows, three bytes a dot and the row records, above 55000 MB.
    const MemoryLimit limit = currentMemoryLimit(0);
    if (limit.bytes > (uint64_t{56000} << 20)) GTEST_SKIP() << "this process could hold the image";
    setDirectoryWithoutFile(kMaxPairRowWidth, kMaxImageRows);
    setInputName("huge.tif");

    testing::internal::CaptureStdout();
    const int result = halftoneImage();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.rfind("Image huge.tif is too large: halftoning it needs about ", 0), 0u) << out;
    const size_t at = out.find("about ") + 6;
    EXPECT_GT(std::stoull(out.substr(at)), 55000u) << out;
    EXPECT_LT(std::stoull(out.substr(at)), 56000u) << out;
    EXPECT_TRUE(out.ends_with(std::string(" of memory, ") + memoryLimitWords(limit.kind) + " " +
                              std::to_string(limit.bytes >> 20) + " MB\n"))
        << out;
    expectNoLists();
}

TEST_F(HalftoneImageTest, EveryFailedAllocationEndsCleanlyWithAMessage) {
    RgbImage image = RgbImage::filled(3, 2, 128, 128, 128);
    openImage(image);
    int failures = 0;
    for (int allowed = 0;; ++allowed) {
        ASSERT_LT(allowed, 1000);
        nothrowAllocationsLeft = allowed;
        testing::internal::CaptureStdout();
        const int result = halftoneImage();
        nothrowAllocationsLeft = -1;
        const std::string out = testing::internal::GetCapturedStdout();
        if (result == 1) {
            // Valgrind puts its own allocator in place of the replacements
            // unless run with --soname-synonyms=somalloc=nouserintercepts.
            if (failures == 0) GTEST_SKIP() << "the allocator does not take the failing replacements";
            break;
        }
        SCOPED_TRACE(allowed);
        ++failures;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, "Out of memory while halftoning " + path_ + "\n");
        expectNoLists();
    }
    // Three plane heads with two nodes each (the dot rows come in one block
    // from the system); the progress slots, the rows in flight (cells and
    // inks), the fetch's two buffers.
    EXPECT_GE(failures, 3 * 3 + 2 + 2 * 3 + 2);
    EXPECT_NE(cyanPlane, nullptr);
}

// The input loses its last rows after the layout check: on one thread and
// on several, the halftoning stops with the first lost row named.
TEST_F(HalftoneImageTest, AnInputCutShortWhileReadIsReported) {
    const int width = 1100, height = 1000;  // a megapixel: several threads when asked for
    openImage(RgbImage::filled(width, height, 90, 140, 200));
    // libtiff put the pixels first, from offset 8: rows 0 to 699 stay whole.
    ASSERT_EQ(tiffStripOffsetsValue(), 8);
    ASSERT_EQ(truncate(path_.c_str(), 8 + 3 * width * 700 + 100), 0);
    for (int threads : {1, 2}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        setHalftoneThreads(threads);
        testing::internal::CaptureStdout();
        const int result = halftoneImage();
        const std::string out = testing::internal::GetCapturedStdout();
        setHalftoneThreads(0);
        EXPECT_EQ(result, 0);
        // One thread meets row 701 first; of several, one may meet a later row first.
        const std::string prefix = "Cannot read " + path_ + ": image row ";
        const std::string suffix = " of 1000 could not be read; the file was cut short or could not be read\n";
        ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
        ASSERT_GT(out.size(), prefix.size() + suffix.size());
        ASSERT_EQ(out.substr(out.size() - suffix.size()), suffix) << out;
        const int row = std::stoi(out.substr(prefix.size()));
        if (threads == 1) {
            EXPECT_EQ(row, 701);
        }
        EXPECT_GE(row, 701);
        expectNoLists();
    }
}

}  // namespace
}  // namespace dotplan::test
