#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "halftone_lists.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

using P = NeugebauerPrimary;

struct SeparationCase {
    const char* name;
    Rgb pixel;
    float c, m, y;
    float coverage[kPrimaryCount];  // CMY CM CY MY C M Y W
};

const SeparationCase kSeparationCases[] = {
    {"white", {255, 255, 255}, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
    {"black", {0, 0, 0}, 1, 1, 1, {1, 0, 0, 0, 0, 0, 0, 0}},
    {"cyan", {0, 255, 255}, 1, 0, 0, {0, 0, 0, 0, 1, 0, 0, 0}},
    {"red", {255, 0, 0}, 0, 1, 1, {0, 0, 0, 1, 0, 0, 0, 0}},
    {"mid grey", {128, 128, 128}, 0.49803919f, 0.49803919f, 0.49803919f,
     {0.12353515f, 0.12450788f, 0.12450788f, 0.12450788f, 0.12548828f, 0.12548828f, 0.12548828f, 0.12647638f}},
};

TEST(SeparatePixel, InkAmountsAndCoveragesAreExact) {
    for (const SeparationCase& t : kSeparationCases) {
        SCOPED_TRACE(t.name);
        const PixelSeparation s = separatePixel(t.pixel.r, t.pixel.g, t.pixel.b);
        EXPECT_EQ(bitsOf(s.c), bitsOf(t.c));
        EXPECT_EQ(bitsOf(s.m), bitsOf(t.m));
        EXPECT_EQ(bitsOf(s.y), bitsOf(t.y));
        for (int k = 0; k < kPrimaryCount; ++k) EXPECT_EQ(s.coverage[k], t.coverage[k]) << "primary " << k;
    }
}

TEST(SeparatePixel, OnlyTheWhiteShareIsClampedAtZero) {
    // W computes to -2^-24 here and is stored as +0.
    const PixelSeparation clamped = separatePixel(0, 5, 125);
    EXPECT_EQ(bitsOf(clamped.coverage[static_cast<int>(P::W)]), bitsOf(0.0f));

    // M computes to -2^-25 here and is kept.
    const PixelSeparation kept = separatePixel(0, 5, 145);
    EXPECT_EQ(kept.coverage[static_cast<int>(P::M)], -0x1p-25f);
}

// The written order of every operation, evaluated over a grid of colours:
// regrouping any sum or product changes some of these in the last bit.
TEST(SeparatePixel, FollowsTheWrittenOrderBitForBit) {
    auto amount = [](int v) {
        float x = 1.0f - static_cast<float>(v) / 255.0f;
        if (x < 0.0f) x = 0.0f;
        if (x > 1.0f) x = 1.0f;
        return x;
    };
    int mismatches = 0;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 7) {
                const float c = amount(r), m = amount(g), y = amount(b);
                float e[kPrimaryCount];
                e[0] = (c * y) * m;
                e[1] = m * c - e[0];
                e[2] = y * c - e[0];
                e[3] = y * m - e[0];
                e[4] = ((c - e[1]) - e[2]) - e[0];
                e[5] = ((m - e[1]) - e[3]) - e[0];
                e[6] = ((y - e[2]) - e[3]) - e[0];
                e[7] = ((((((1.0f - e[4]) - e[5]) - e[6]) - e[2]) - e[1]) - e[3]) - e[0];
                if (e[7] < 0.0f) e[7] = 0.0f;
                const PixelSeparation s = separatePixel(r, g, b);
                bool same = bitsOf(s.c) == bitsOf(c) && bitsOf(s.m) == bitsOf(m) && bitsOf(s.y) == bitsOf(y);
                for (int k = 0; k < kPrimaryCount; ++k) same = same && bitsOf(s.coverage[k]) == bitsOf(e[k]);
                if (!same && ++mismatches <= 5) ADD_FAILURE() << "pixel " << r << "," << g << "," << b;
            }
    EXPECT_EQ(mismatches, 0);
}

// The row conversions of the halftoning pass (eight or sixteen pixels at a
// time, then the rest one by one, on every instruction set) give what
// separatePixel gives for each pixel.
TEST(SeparateRow, InksAndCellsMatchThePixelSeparation) {
    constexpr int kWidth = 263;  // every channel value, and a tail shorter than eight
    std::vector<uint8_t> channels(3 * kWidth);
    for (int p = 0; p < kWidth; ++p) {
        channels[p] = static_cast<uint8_t>(p);
        channels[kWidth + p] = static_cast<uint8_t>((p * 37 + 11) % 256);
        channels[2 * kWidth + p] = static_cast<uint8_t>((p * 101 + 200) % 256);
    }
    std::vector<float> inks(3 * kWidth);
    for (CpuPath path : {CpuPath::kBaseline, CpuPath::kAvx2, CpuPath::kAvx512}) {
        if (!cpuHas(path)) continue;
        inkAmountsOf(path, channels.data(), channels.size(), inks.data());
        // A new-expression honours the cells' 32-byte alignment.
        std::unique_ptr<Cells[]> cells(new Cells[kWidth]);
        coverageCellsFromInks(path, inks.data(), inks.data() + kWidth, inks.data() + 2 * kWidth, kWidth, cells.get());
        for (int p = 0; p < kWidth; ++p) {
            SCOPED_TRACE(testing::Message() << p << ", code path " << static_cast<int>(path));
            const PixelSeparation s = separatePixel(channels[p], channels[kWidth + p], channels[2 * kWidth + p]);
            ASSERT_EQ(bitsOf(inks[p]), bitsOf(s.c));
            ASSERT_EQ(bitsOf(inks[kWidth + p]), bitsOf(s.m));
            ASSERT_EQ(bitsOf(inks[2 * kWidth + p]), bitsOf(s.y));
            for (int k = 0; k < kPrimaryCount; ++k) ASSERT_EQ(bitsOf(cells[p][k]), bitsOf(s.coverage[k])) << k;
        }
    }
}

}  // namespace
}  // namespace dotplan::test
