// The halftoner gives the same dots on any number of threads, and the same
// as halftoning the full lists separated beforehand, which the plain
// reference in dot_choice_test checks.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
// enough for several blocks of a row and many rows in flight at once. The
// rows in flight are kept within the memory counted for the image, so
// images of few rows go on one thread whatever is asked; the last four are
// tall enough to go on up to eight (kTallImages).
const ImageCase kImages[] = {
    {"37x23", 37, 23, 0},   {"1x40", 1, 40, 0},    {"50x1", 50, 1, 0},     {"2x9", 2, 9, 0},
    {"3x3", 3, 3, 0},       {"19x11 at 600 dpi", 19, 11, 1},               {"301x67", 301, 67, 0},
    {"150x40 at 600 dpi", 150, 40, 1}, {"64x9", 64, 9, 0}, {"33x6 at 600 dpi", 33, 6, 1},
    {"700x24", 700, 24, 0},   // several progress blocks to a row
    // Many groups of rows on every thread, so that each thread's slots are
    // used over and over; pairs and, narrower, single rows.
    {"257x203", 257, 203, 0}, {"40x150", 40, 150, 0},
    // Groups of the most rows on eight threads; groups made smaller for the
    // memory, in pairs of rows and, narrower, in single rows; at 600 dpi.
    {"130x4300", 130, 4300, 0}, {"130x2700", 130, 2700, 0}, {"40x2700", 40, 2700, 0},
    {"70x2700 at 600 dpi", 70, 2700, 1},
};
constexpr size_t kTallImages = 4;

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

Rgb pixelOf(const RgbImage& image, int x, int y) {
    const uint8_t* p = &image.pixels[3 * (static_cast<size_t>(y) * image.width + x)];
    return Rgb{p[0], p[1], p[2]};
}

// The lists of an image case, separated by hand (doubled across at 600 dpi).
HandBuiltLists listsOf(const ImageCase& c, const RgbImage& image) {
    const int factor = c.dpi600 ? 2 : 1;
    return HandBuiltLists(c.width * factor, c.height, [&](int x, int y) { return pixelOf(image, x / factor, y); });
}

Planes halftoned(const ImageCase& c, const RgbImage& image, int threads, CpuPath path = CpuPath::kBest) {
    const ImageRows rows(image, c.dpi600 != 0);
    HalftoneOptions options;
    options.threads = threads;
    options.cpuPath = path;
    DotPlanes planes;
    EXPECT_EQ(halftoneImage(rows, c.height, rows.width(), options, planes).code, HalftoneCode::kOk);
    return planeBytes(planes);
}

std::vector<uint32_t> coverageBits(HandBuiltLists& lists) {
    std::vector<uint32_t> bits;
    for (int k = 0; k < kPrimaryCount; ++k)
        for (int y = 0; y < lists.height(); ++y)
            for (int x = 0; x < lists.width(); ++x) bits.push_back(bitsOf(lists.coverage(k, x, y)));
    return bits;
}

TEST(ThreadCount, HalftoneImageGivesTheDotsOfTheFullListsOnAnyThreadCount) {
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        const RgbImage image = photographic(c.width, c.height);
        HandBuiltLists lists = listsOf(c, image);
        HalftoneOptions one;
        one.threads = 1;
        lists.choose(one);
        const Planes expected = planeBytes(lists.planes());
        ASSERT_EQ(expected.size(), 3u * c.height * c.width * (c.dpi600 ? 2 : 1));
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            EXPECT_TRUE(halftoned(c, image, threads) == expected);
        }
    }
}

// The hot loops are compiled for several instruction sets; each one the
// processor has gives the dots of the best one, on one and on three threads.
TEST(ThreadCount, EveryInstructionSetGivesTheSameDots) {
    for (const ImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        const RgbImage image = photographic(c.width, c.height);
        const Planes expected = halftoned(c, image, 1);
        for (CpuPath path : {CpuPath::kBaseline, CpuPath::kAvx2, CpuPath::kAvx512}) {
            if (!cpuHas(path)) continue;
            for (int threads : {1, 3}) {
                SCOPED_TRACE(testing::Message() << "code path " << static_cast<int>(path) << ", " << threads
                                                << " threads");
                EXPECT_TRUE(halftoned(c, image, threads, path) == expected);
            }
        }
    }
}

// Records how many threads the pass said it would run.
class CountingSink : public DotRowSink {
public:
    int threads = 0;
    int begin(int count) override {
        threads = count;
        return 1;
    }
    int rowDone(int, int32_t, const uint8_t* const[kPlaneCount]) override { return 1; }
};

// The tall images really go on the threads asked for, so that the cases
// above compare several threads' dots with one thread's.
TEST(ThreadCount, TallImagesGoOnTheThreadsAskedFor) {
    for (size_t i = std::size(kImages) - kTallImages; i < std::size(kImages); ++i) {
        const ImageCase& c = kImages[i];
        SCOPED_TRACE(c.name);
        const RgbImage image = photographic(c.width, c.height);
        const ImageRows rows(image, c.dpi600 != 0);
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            HalftoneOptions options;
            options.threads = threads;
            CountingSink sink;
            EXPECT_EQ(halftoneImage(rows, c.height, rows.width(), options, sink).code, HalftoneCode::kOk);
            EXPECT_EQ(sink.threads, threads);
        }
    }
}

TEST(ThreadCount, TheFullListsEndWithTheSameCoveragesOnAnyThreadCount) {
    for (const ImageCase& c : {kImages[0], kImages[6], kImages[7], kImages[std::size(kImages) - kTallImages + 1]}) {
        SCOPED_TRACE(c.name);
        const RgbImage image = photographic(c.width, c.height);
        std::vector<uint32_t> expectedCoverage;
        Planes expectedDots;
        for (int threads : kThreadCounts) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            HandBuiltLists lists = listsOf(c, image);
            HalftoneOptions options;
            options.threads = threads;
            lists.choose(options);
            const std::vector<uint32_t> coverage = coverageBits(lists);
            const Planes dots = planeBytes(lists.planes());
            if (threads == 1) {
                expectedCoverage = coverage;
                expectedDots = dots;
                continue;
            }
            EXPECT_TRUE(coverage == expectedCoverage);
            EXPECT_TRUE(dots == expectedDots);
        }
    }
}

TEST(HalftoneThreads, TheOwnChoiceTakesTheFreeProcessorsUpToSix) {
    struct Case {
        int64_t rows, width;
        int requested, usable, free;
        int expected;
    };
    const Case cases[] = {
        {64, 64, 0, 15, 15, 1},       // below a megapixel: one thread
        {3600, 2400, 0, 15, 15, 6},   // at most six
        {3600, 2400, 0, 15, 5, 5},    // the others' work leaves five
        {3600, 2400, 0, 15, 3, 3},    // the others' work leaves three
        {3600, 2400, 0, 2, 2, 1},     // two free: one thread does as well for less
        {3600, 2400, 0, 4, 3, 3},     {3600, 2400, 0, 1, 1, 1},
        {3600, 2400, 0, 4, 1, 1},     // a loaded machine: one
        {64, 64, 3, 1, 1, 3},         // a forced count is taken as it is
        {2, 64, 3, 8, 8, 2},          // never more threads than rows
        {3600, 2400, 50, 15, 15, 8},  // nor more than eight
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.width << ", asked " << c.requested << ", free " << c.free
                                        << " of " << c.usable);
        EXPECT_EQ(halftoneThreadsFor(c.rows, c.width, c.requested, ProcessorsFree{c.usable, c.free}), c.expected);
    }
    EXPECT_EQ(halftoneThreadsFor(64, 64, 0), 1);
}

// As taskset leaves a process 1, 2 or 4 processors: the own choice never
// takes more threads than those, and the dots stay those of one thread.
TEST(HalftoneThreads, AProcessRestrictedToFewProcessorsTakesNoMore) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original)) cpus.push_back(cpu);
    const ImageCase big = {"1200x900", 1200, 900, 0};
    const RgbImage image = photographic(big.width, big.height);
    const Planes expected = halftoned(big, image, 1);
    for (int count : {1, 2, 4}) {
        if (count > static_cast<int>(cpus.size())) continue;
        SCOPED_TRACE(testing::Message() << count << " processors");
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int i = 0; i < count; ++i) CPU_SET(cpus[i], &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        const ProcessorsFree now = processorsFreeNow();
        EXPECT_LE(now.usable, count);
        EXPECT_GE(now.free, 1);
        EXPECT_LE(now.free, now.usable);
        const int threads = halftoneThreadsFor(big.height, big.width, 0);
        EXPECT_GE(threads, 1);
        EXPECT_LE(threads, count);
        EXPECT_TRUE(halftoned(big, image, 0) == expected);
        ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    }
}

}  // namespace
}  // namespace dotplan::test
