#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "halftone/halftone_work.h"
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
    for (WalkVariant variant : {WalkVariant::kBaseline, WalkVariant::kAvx2, WalkVariant::kAvx512}) {
        useCellVariant(variant);
        inkAmountsOf(channels.data(), channels.size(), inks.data());
        // A new-expression honours the cells' 32-byte alignment.
        std::unique_ptr<Cells[]> cells(new Cells[kWidth]);
        coverageCellsFromInks(inks.data(), inks.data() + kWidth, inks.data() + 2 * kWidth, kWidth, cells.get());
        for (int p = 0; p < kWidth; ++p) {
            SCOPED_TRACE(testing::Message() << p << ", variant " << static_cast<int>(variant));
            const PixelSeparation s = separatePixel(channels[p], channels[kWidth + p], channels[2 * kWidth + p]);
            ASSERT_EQ(bitsOf(inks[p]), bitsOf(s.c));
            ASSERT_EQ(bitsOf(inks[kWidth + p]), bitsOf(s.m));
            ASSERT_EQ(bitsOf(inks[2 * kWidth + p]), bitsOf(s.y));
            for (int k = 0; k < kPrimaryCount; ++k) ASSERT_EQ(bitsOf(cells[p][k]), bitsOf(s.coverage[k])) << k;
        }
    }
    useCellVariant(WalkVariant::kBest);
}

// Runs against a TIFF file written by libtiff, through the directory reader
// and the layout check as a run does.
class SeparateImageTest : public testing::Test {
protected:
    void SetUp() override { resetRunSettings(); }
    void TearDown() override {
        releaseDotPlanes();
        releaseCoverageLists();
        closeTiffInput();
        rowWidth = 0;
    }
    void openImage(const RgbImage& image) {
        const std::string path = dir_.file("in.tif");
        ASSERT_TRUE(writeTiff(path, image));
        std::snprintf(runSettings.opt_InputFile.value, kNameBufferSize, "%s", path.c_str());
        runSettings.opt_InputFile.given = 1;
        ASSERT_EQ(readTiffDirectory(), 1);
        ASSERT_EQ(checkImageLayout(), 1);
    }
    static RowNode* listHead(int i) {
        RowNode* planes[3] = {cyanPlane, magentaPlane, yellowPlane};
        return i < 3 ? planes[i] : coverageLists[i - 3];
    }
    TempDir dir_;
};

TEST_F(SeparateImageTest, ListsHoldEveryRowThenAnEmptyTailAtBothResolutions) {
    RgbImage image = RgbImage::filled(3, 2, 255, 255, 255);
    image.set(0, 0, 0, 0, 0);
    image.set(1, 0, 128, 128, 128);
    image.set(2, 0, 0, 5, 145);
    image.set(0, 1, 255, 0, 0);
    image.set(1, 1, 10, 200, 77);

    for (uint8_t dpi600 : {0, 1}) {
        SCOPED_TRACE(dpi600 ? "600 dpi" : "300 dpi");
        openImage(image);
        runSettings.dpi600 = dpi600;
        ASSERT_EQ(separateImage(), 1);
        const int factor = dpi600 ? 2 : 1;
        ASSERT_EQ(rowWidth, 3 * factor);

        for (int i = 0; i < 11; ++i) {
            SCOPED_TRACE(i);
            RowNode* head = listHead(i);
            ASSERT_EQ(countNodes(head), 3);
            EXPECT_EQ(head->prev, nullptr);
            RowNode* tail = nodeAt(head, 2);
            EXPECT_EQ(tail->prev, nodeAt(head, 1));
            EXPECT_EQ(tail->values, nullptr);
            EXPECT_EQ(tail->dots, nullptr);
            for (int row = 0; row < 2; ++row) {
                RowNode* node = nodeAt(head, row);
                ASSERT_NE(node->values, nullptr);
                ASSERT_EQ(node->dots != nullptr, i < 3);
                for (int p = 0; p < rowWidth; ++p) {
                    const int x = p / factor;
                    const uint8_t* rgb = &image.pixels[3 * (row * 3 + x)];
                    const PixelSeparation s = separatePixel(rgb[0], rgb[1], rgb[2]);
                    const float expected = i == 0 ? s.c : i == 1 ? s.m : i == 2 ? s.y : s.coverage[i - 3];
                    EXPECT_EQ(bitsOf(node->values[p]), bitsOf(expected)) << "row " << row << " pos " << p;
                    if (i < 3) {
                        EXPECT_EQ(node->dots[p], 0);
                    }
                }
            }
        }
        releaseDotPlanes();
        releaseCoverageLists();
        closeTiffInput();
    }
}

TEST_F(SeparateImageTest, NoRowsLeavesEveryListASingleEmptyNode) {
    setDirectoryWithoutFile(4, 0);
    ASSERT_EQ(separateImage(), 1);
    for (int i = 0; i < 11; ++i) {
        RowNode* head = listHead(i);
        ASSERT_NE(head, nullptr) << i;
        EXPECT_EQ(head->next, nullptr) << i;
        EXPECT_EQ(head->values, nullptr) << i;
    }
}

}  // namespace
}  // namespace dotplan::test
