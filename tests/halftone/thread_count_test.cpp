// The halftoner gives the same dots on any number of threads, and the same
// as the two passes over full coverage lists (separateImage, then
// chooseDots), which the plain reference in dot_choice_test checks.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "halftone/halftone_work.h"
#include "halftone_lists.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

struct ImageCase {
    const char* name;
    int width, height;
    uint8_t dpi600;
};

// Odd sizes, one pixel wide, one row, 600 dpi, and images wide and tall
// enough for several blocks of a row and many rows in flight at once.
const ImageCase kImages[] = {
    {"37x23", 37, 23, 0},   {"1x40", 1, 40, 0},    {"50x1", 50, 1, 0},     {"2x9", 2, 9, 0},
    {"3x3", 3, 3, 0},       {"19x11 at 600 dpi", 19, 11, 1},               {"301x67", 301, 67, 0},
    {"150x40 at 600 dpi", 150, 40, 1}, {"64x9", 64, 9, 0}, {"33x6 at 600 dpi", 33, 6, 1},
    {"700x24", 700, 24, 0},   // several progress blocks to a row
};

const int kThreadCounts[] = {1, 2, 3, 8};

// Varied colours with smooth runs and sharp edges, so that every primary is
// chosen and the errors vary from pixel to pixel.
RgbImage photographic(int width, int height) {
    RgbImage image = RgbImage::filled(width, height, 255, 255, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int band = (x / 7 + y / 5) % 3;
            image.set(x, y, static_cast<uint8_t>((x * 67 + y * 29 + 11 * band) % 256),
                      static_cast<uint8_t>((x * 31 + y * 83 + 90) % 256),
                      static_cast<uint8_t>(band == 0 ? 255 : (x * 13 + y * 57 + 170) % 256));
        }
    return image;
}

using Planes = std::vector<uint8_t>;

class ThreadCountTest : public testing::Test {
protected:
    void SetUp() override { resetRunSettings(); }
    void TearDown() override {
        setHalftoneThreads(0);
        releaseDotPlanes();
        releaseCoverageLists();
        closeTiffInput();
        rowWidth = 0;
    }
    void openImage(const ImageCase& image) {
        const std::string path = dir_.file("label.tif");
        ASSERT_TRUE(writeTiff(path, photographic(image.width, image.height)));
        std::snprintf(runSettings.opt_InputFile.value, kNameBufferSize, "%s", path.c_str());
        runSettings.opt_InputFile.given = 1;
        ASSERT_EQ(readTiffDirectory(), 1);
        ASSERT_EQ(checkImageLayout(), 1);
        runSettings.dpi600 = image.dpi600;
    }
    // The three dot planes, row after row, then released.
    static Planes takeDots() {
        Planes dots;
        for (RowNode* plane : {cyanPlane, magentaPlane, yellowPlane})
            for (RowNode* node = plane; node->next != nullptr; node = node->next)
                dots.insert(dots.end(), node->dots.get(), node->dots.get() + rowWidth);
        releaseDotPlanes();
        return dots;
    }
    // The final coverages of every row, as bits.
    static std::vector<uint32_t> coverageBits() {
        std::vector<uint32_t> bits;
        for (RowNode* head : coverageLists)
            for (RowNode* node = head; node->next != nullptr; node = node->next)
                for (int p = 0; p < rowWidth; ++p) bits.push_back(bitsOf(node->values[p]));
        return bits;
    }
    TempDir dir_;
};

TEST_F(ThreadCountTest, HalftoneImageGivesTheTwoPassDotsOnAnyThreadCount) {
    for (const ImageCase& image : kImages) {
        SCOPED_TRACE(image.name);
        openImage(image);
        setHalftoneThreads(1);
        ASSERT_EQ(separateImage(), 1);
        chooseDots(coverageLists, tiffImageLength());
        releaseCoverageLists();
        const Planes expected = takeDots();
        ASSERT_EQ(expected.size(), 3u * image.height * image.width * (image.dpi600 ? 2 : 1));

        for (int threads : kThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            setHalftoneThreads(threads);
            ASSERT_EQ(halftoneImage(), 1);
            for (RowNode* head : coverageLists) EXPECT_EQ(head, nullptr);
            const Planes dots = takeDots();
            ASSERT_EQ(dots.size(), expected.size());
            EXPECT_EQ(std::memcmp(dots.data(), expected.data(), dots.size()), 0);
        }
        closeTiffInput();
    }
}

// The walk is compiled for several instruction sets; each one the
// processor has gives the dots of the best one, on one and on three threads.
TEST_F(ThreadCountTest, EveryInstructionSetGivesTheSameDots) {
    const WalkVariant variants[] = {WalkVariant::kBaseline, WalkVariant::kAvx2, WalkVariant::kAvx512};
    for (const ImageCase& image : kImages) {
        SCOPED_TRACE(image.name);
        openImage(image);
        setHalftoneThreads(1);
        ASSERT_EQ(halftoneImage(), 1);
        const Planes expected = takeDots();
        for (WalkVariant variant : variants) {
            if (!useWalkVariant(variant)) continue;
            for (int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "variant " << static_cast<int>(variant) << ", " << threads
                                                << " threads");
                setHalftoneThreads(threads);
                ASSERT_EQ(halftoneImage(), 1);
                EXPECT_TRUE(takeDots() == expected);
            }
        }
        useWalkVariant(WalkVariant::kBest);
        closeTiffInput();
    }
}

TEST_F(ThreadCountTest, ChooseDotsLeavesTheSameCoveragesOnAnyThreadCount) {
    for (const ImageCase& image : {kImages[0], kImages[6], kImages[7]}) {
        SCOPED_TRACE(image.name);
        openImage(image);
        std::vector<uint32_t> expectedCoverage;
        Planes expectedDots;
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            setHalftoneThreads(threads);
            ASSERT_EQ(separateImage(), 1);
            chooseDots(coverageLists, tiffImageLength());
            const std::vector<uint32_t> coverage = coverageBits();
            releaseCoverageLists();
            const Planes dots = takeDots();
            if (threads == 1) {
                expectedCoverage = coverage;
                expectedDots = dots;
                continue;
            }
            EXPECT_TRUE(coverage == expectedCoverage);
            EXPECT_TRUE(dots == expectedDots);
        }
        closeTiffInput();
    }
}

TEST(HalftoneThreads, SmallImagesUseOneThreadAndForcedCountsAreCapped) {
    setHalftoneThreads(0);
    EXPECT_EQ(halftoneThreadsFor(64, 64), 1);
    // A large image gets a thread per processor it may run on, up to eight.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(halftoneThreadsFor(3600, 2400), std::min(CPU_COUNT(&allowed), 8));
    setHalftoneThreads(3);
    EXPECT_EQ(halftoneThreadsFor(64, 64), 3);
    EXPECT_EQ(halftoneThreadsFor(2, 64), 2);
    setHalftoneThreads(50);
    EXPECT_EQ(halftoneThreadsFor(3600, 2400), 8);
    setHalftoneThreads(0);
}

}  // namespace
}  // namespace dotplan::test
