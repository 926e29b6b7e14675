#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "halftone_lists.h"

namespace dotplan::test {
namespace {

enum : int { CMY, CM, CY, MY, C, M, Y, W };

TEST(ChoosePrimary, FirstMidGreyPixel) {
    const PixelSeparation s = separatePixel(128, 128, 128);
    const PrimaryChoice choice = choosePrimary(s.c, s.m, s.y, s.coverage);
    EXPECT_EQ(choice.coverageSum, 1.0f);
    EXPECT_EQ(choice.weightedTone, 0.35390273f);
    const float distances[kPrimaryCount] = {3.5909095f, 3.5810423f, 3.2560422f, 3.2830422f,
                                           3.2909653f, 3.2771599f, 3.5619655f, 3.5950675f};
    for (int k = 0; k < kPrimaryCount; ++k) EXPECT_EQ(choice.distance[k], distances[k]) << k;
    EXPECT_EQ(choice.chosen, CY);
}

TEST(ChoosePrimary, EqualDistancesGoToTheLowerIndex) {
    // MY and M have the same tone weight; with yellow at one half and equal
    // coverages their distances are equal and the smallest.
    float s[kPrimaryCount] = {};
    s[MY] = 0.5f;
    s[M] = 0.5f;
    const PrimaryChoice choice = choosePrimary(0.0f, 1.0f, 0.5f, s);
    ASSERT_EQ(choice.distance[MY], choice.distance[M]);
    for (int k = 0; k < kPrimaryCount; ++k) EXPECT_GE(choice.distance[k], choice.distance[MY]) << k;
    EXPECT_EQ(choice.chosen, MY);
}

TEST(ChoosePrimary, NoDistanceBelowTenOrNotANumberChoosesNothing) {
    float far[kPrimaryCount];
    for (float& v : far) v = 20.0f;
    EXPECT_EQ(choosePrimary(0.5f, 0.5f, 0.5f, far).chosen, -1);

    float nan[kPrimaryCount] = {};
    nan[W] = std::nanf("");
    EXPECT_EQ(choosePrimary(0.0f, 0.0f, 0.0f, nan).chosen, -1);
}

TEST(ChooseDots, PixelWithoutChoiceGetsNoDotsAndPassesItsWholeCoverage) {
    HandBuiltLists lists(2, 1, uniform(0, 0, 0));
    for (int k = 0; k < kPrimaryCount; ++k) lists.coverage(k, 0, 0) = 20.0f;
    const float before = lists.coverage(CMY, 1, 0);
    lists.choose();
    for (int plane = 0; plane < 3; ++plane) EXPECT_EQ(lists.dot(plane, 0, 0), 0) << plane;
    EXPECT_EQ(lists.coverage(CMY, 1, 0), ((20.0f * 0.74f) * 0.14583333f) + before);
    EXPECT_EQ(lists.coverage(W, 1, 0), (20.0f * 0.74f) * 0.14583333f);
}

struct UniformCase {
    const char* name;
    Rgb pixel;
    int primary;
};

TEST(ChooseDots, UniformImagesChooseOnePrimaryEverywhere) {
    const UniformCase cases[] = {{"white", {255, 255, 255}, W}, {"black", {0, 0, 0}, CMY}, {"cyan", {0, 255, 255}, C}};
    for (const UniformCase& t : cases) {
        SCOPED_TRACE(t.name);
        HandBuiltLists lists(6, 5, uniform(t.pixel.r, t.pixel.g, t.pixel.b));
        lists.choose();
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(lists.primaryAt(x, y), t.primary) << x << "," << y;
                // Zero error everywhere: the coverages stay exactly 1 and 0.
                for (int k = 0; k < kPrimaryCount; ++k)
                    EXPECT_EQ(lists.coverage(k, x, y), k == t.primary ? 1.0f : 0.0f) << x << "," << y;
            }
        }
    }
}

const int kMidGreyPrimaries[4][8] = {
    {CY, M, MY, C, CY, M, MY, CY},
    {C, MY, M, CY, C, MY, C, M},
    {CY, Y, CM, W, CMY, Y, CM, W},
    {M, CMY, C, MY, M, CY, MY, M},
};

TEST(ChooseDots, MidGreyImageAndItsFirstRowAlone) {
    for (int height : {4, 1}) {
        SCOPED_TRACE(height);
        HandBuiltLists lists(8, height, uniform(128, 128, 128));
        lists.choose();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(lists.primaryAt(x, y), kMidGreyPrimaries[y][x]) << x << "," << y;
    }
}

// A plain whole-image version of the pass over arrays, with the kernel as a
// table and every neighbour checked against the image bounds.
struct ReferenceHalftone {
    int width, height;
    std::vector<float> ink[3];
    std::vector<float> coverage[kPrimaryCount];
    std::vector<int> chosen;

    // What each pixel looked like when it was reached, and its sum, tone
    // and distances.
    struct Visit {
        float c, m, y, s[kPrimaryCount];
        float f, g, d[kPrimaryCount];
    };
    std::vector<Visit> visits;

    ReferenceHalftone(int w, int h, const PixelSource& pixel) : width(w), height(h), chosen(w * h, -1) {
        for (auto& v : ink) v.resize(w * h);
        for (auto& v : coverage) v.resize(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb rgb = pixel(x, y);
                const PixelSeparation s = separatePixel(rgb.r, rgb.g, rgb.b);
                ink[0][y * w + x] = s.c;
                ink[1][y * w + x] = s.m;
                ink[2][y * w + x] = s.y;
                for (int k = 0; k < kPrimaryCount; ++k) coverage[k][y * w + x] = s.coverage[k];
            }
    }

    void run() {
        static const bool hasInk[kPrimaryCount][3] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
                                                      {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
        static const float tone[kPrimaryCount] = {0.686f, 0.682f, 0.357f, 0.384f, 0.31f, 0.384f, 0.039f, 0.0f};
        struct Share { int dy, dx, weight; };
        static const Share kernel[12] = {{0, 1, 7},  {0, 2, 5},  {1, -2, 3}, {1, -1, 5}, {1, 0, 7},  {1, 1, 5},
                                         {1, 2, 3},  {2, -2, 1}, {2, -1, 3}, {2, 0, 5},  {2, 1, 3},  {2, 2, 1}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int at = y * width + x;
                float s[kPrimaryCount];
                for (int k = 0; k < kPrimaryCount; ++k) s[k] = coverage[k][at];
                const float f = s[1] + s[0] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
                const float g = s[1] * 0.682f + s[0] * 0.686f + s[2] * 0.357f + s[3] * 0.384f + s[4] * 0.31f +
                                s[5] * 0.384f + s[6] * 0.039f + s[7] * 0.0f;
                Visit visit{ink[0][at], ink[1][at], ink[2][at], {}, f, g, {}};
                std::copy(s, s + kPrimaryCount, visit.s);
                float best = 10.0f;
                for (int k = 0; k < kPrimaryCount; ++k) {
                    float e[3];
                    for (int i = 0; i < 3; ++i) {
                        const float amount = ink[i][at];
                        e[i] = hasInk[k][i] ? std::fabs(1.0f - amount) : std::fabs(amount);
                    }
                    const float d = ((std::fabs(f - s[k]) + std::fabs(s[k] - 1.0f)) + ((e[0] + e[1]) + e[2])) +
                                    std::fabs(g - tone[k]);
                    visit.d[k] = d;
                    if (d < best) {
                        best = d;
                        chosen[at] = k;
                    }
                }
                visits.push_back(visit);
                for (int k = 0; k < kPrimaryCount; ++k) {
                    const float error = s[k] - (k == chosen[at] ? 1.0f : 0.0f);
                    for (const Share& share : kernel) {
                        const int ny = y + share.dy, nx = x + share.dx;
                        if (ny >= height || nx < 0 || nx >= width) continue;
                        float& target = coverage[k][ny * width + nx];
                        target = ((error * 0.74f) * static_cast<float>(share.weight / 48.0)) + target;
                    }
                }
            }
    }
};

// A pattern that visits many primaries and leaves varied errors.
Rgb patterned(int x, int y) {
    return {static_cast<uint8_t>((x * 67 + y * 29 + 11) % 256), static_cast<uint8_t>((x * 31 + y * 83 + 90) % 256),
            static_cast<uint8_t>((x * 13 + y * 57 + 170) % 256)};
}

// White paper with a few coloured patches: the walk takes its short steps
// over runs of bare paper (no ink and no error come its way), which must
// give what the full visit gives, also where the runs end next to colour.
Rgb mostlyWhite(int x, int y) {
    const bool patch = (x / 9 + y / 3) % 7 == 3 || (x > 40 && x < 47 && y == 2);
    return patch ? Rgb{static_cast<uint8_t>(x * 17 % 256), 90, static_cast<uint8_t>(y * 40 % 256)}
                 : Rgb{255, 255, 255};
}

// Halftones a w x h image from `source` through chooseDots and through the
// plain reference, under every instruction set the walk is compiled for
// that the processor has, and compares every choice and final coverage
// (and, with checkInks, every ink amount). `white` is the number of pixels
// the reference gives W.
void compareWithPlainReference(int w, int h, const PixelSource& source, bool checkInks, int& white) {
    for (CpuPath path : {CpuPath::kBaseline, CpuPath::kAvx2, CpuPath::kAvx512}) {
        if (!cpuHas(path)) continue;
        SCOPED_TRACE(testing::Message() << w << "x" << h << ", code path " << static_cast<int>(path));
        HandBuiltLists lists(w, h, source);
        ReferenceHalftone reference(w, h, source);
        HalftoneOptions options;
        options.threads = 1;
        options.cpuPath = path;
        lists.choose(options);
        reference.run();
        white = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(lists.primaryAt(x, y), reference.chosen[y * w + x]) << x << "," << y;
                white += reference.chosen[y * w + x] == W;
                for (int k = 0; k < kPrimaryCount; ++k)
                    ASSERT_EQ(bitsOf(lists.coverage(k, x, y)), bitsOf(reference.coverage[k][y * w + x]))
                        << "primary " << k << " at " << x << "," << y;
                if (!checkInks) continue;
                for (int plane = 0; plane < 3; ++plane)
                    ASSERT_EQ(bitsOf(lists.ink(plane, x, y)), bitsOf(reference.ink[plane][y * w + x]));
            }
    }
}

TEST(ChooseDots, MatchesAPlainReferenceOnMostlyWhitePaper) {
    const int shapes[][2] = {{5, 3}, {70, 6}, {130, 9}, {301, 4}};
    for (const auto& shape : shapes) {
        const int w = shape[0], h = shape[1];
        int white = 0;
        compareWithPlainReference(w, h, mostlyWhite, false, white);
        if (HasFatalFailure()) return;
        EXPECT_GT(white, w * h / 2) << w << "x" << h;
    }
}

TEST(ChooseDots, MatchesAPlainReferenceAtEveryEdge) {
    // One pixel wide (straight down only), one row (along the row only), two
    // and three wide and high (every guard of the kernel), larger ones, and
    // rows wide enough to be walked two side by side (from 64 pixels), with
    // an odd row left over and several blocks per row; with every
    // instruction set the walk is compiled for that the processor has.
    const int shapes[][2] = {{1, 1}, {1, 6}, {6, 1}, {2, 2}, {3, 3}, {2, 5}, {5, 2}, {7, 6}, {16, 9},
                             {63, 4}, {64, 5}, {65, 2}, {130, 7}, {301, 3}};
    for (const auto& shape : shapes) {
        int white = 0;
        compareWithPlainReference(shape[0], shape[1], patterned, true, white);
        if (HasFatalFailure()) return;
    }
}

// The sum, the tone and the distances of every pixel state of a halftoned
// image follow the written order: regrouping any of them shows in the last bit.
TEST(ChoosePrimary, FollowsTheWrittenOrderBitForBit) {
    ReferenceHalftone reference(40, 30, patterned);
    reference.run();
    int mismatches = 0;
    for (const auto& v : reference.visits) {
        const PrimaryChoice choice = choosePrimary(v.c, v.m, v.y, v.s);
        bool same = bitsOf(choice.coverageSum) == bitsOf(v.f) && bitsOf(choice.weightedTone) == bitsOf(v.g);
        for (int k = 0; k < kPrimaryCount; ++k) same = same && bitsOf(choice.distance[k]) == bitsOf(v.d[k]);
        if (!same && ++mismatches <= 5) ADD_FAILURE() << "state " << (&v - reference.visits.data());
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(ChooseDots, OnePixelWideImageDiffusesStraightDown) {
    HandBuiltLists lists(1, 3, uniform(128, 128, 128));
    const PixelSeparation s = separatePixel(128, 128, 128);
    lists.choose();
    const int first = lists.primaryAt(0, 0);
    for (int k = 0; k < kPrimaryCount; ++k) {
        const float error = s.coverage[k] - (k == first ? 1.0f : 0.0f);
        EXPECT_EQ(lists.coverage(k, 0, 1), ((error * 0.74f) * 0.14583333f) + s.coverage[k]) << k;
    }
    // Row 2 received 5/48 of row 0's error before row 1 passed on 7/48 of its own.
    const int second = lists.primaryAt(0, 1);
    for (int k = 0; k < kPrimaryCount; ++k) {
        const float error0 = s.coverage[k] - (k == first ? 1.0f : 0.0f);
        const float error1 = lists.coverage(k, 0, 1) - (k == second ? 1.0f : 0.0f);
        const float afterFirst = ((error0 * 0.74f) * 0.104166664f) + s.coverage[k];
        EXPECT_EQ(lists.coverage(k, 0, 2), ((error1 * 0.74f) * 0.14583333f) + afterFirst) << k;
    }
}

}  // namespace
}  // namespace dotplan::test
