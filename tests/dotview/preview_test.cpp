// The PNG preview, read back through libpng.
#include <gtest/gtest.h>

#include "dot_file_maker.h"
#include "dot_view.h"
#include "png_reading.h"

namespace dotplan {
namespace {

using test::Bytes;
using test::LabelDots;

// Draws small labels dot by dot, turns them into dot files, has writePreviewPng render them and
// compares the PNG's pixels with the colours the dots call for. preview() joins the steps: it
// checks the built file before rendering and reads the PNG back only when the writer reports
// success, so the picture means something only if written is 1. Inks 0, 1 and 2 are cyan, magenta
// and yellow, which take red, green and blue away from a white pixel.
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kCyan = 0x00FFFF, kMagenta = 0xFF00FF,
                   kYellow = 0xFFFF00, kBlue = 0x0000FF;

struct Previewed {
    int written = 0;
    std::string problem;
    test::RgbPicture picture;
};

Previewed preview(const LabelDots& label, const test::TempDir& dir) {
    Bytes file = test::makeDotFile(label);
    dotplan_dot_fault fault;
    Previewed p;
    // A file the checker rejects leaves written at 0 with its own wording in problem, which keeps
    // a mistake in the builder apart from a refusal by the writer.
    if (dotplan_check_dot_file(file.data(), file.size(), nullptr, &fault) != DOTPLAN_OK) {
        p.problem = std::string("invalid test file: ") + fault.expected;
        return p;
    }
    std::string path = dir.file("preview.png");
    p.written = writePreviewPng(path.c_str(), file.data(), file.size(), p.problem);
    if (p.written) p.picture = test::readPng(path);
    return p;
}

class Preview300 : public ::testing::TestWithParam<char> {};

// One dot to a pixel; the last dot of an 11-dot row sits in the low bits of
// the row's second byte.
TEST_P(Preview300, ShowsEachDotAsOnePixel) {
    test::TempDir dir;
    LabelDots label = LabelDots::blank(11, 2, GetParam(), 300);
    label.set(0, 0, 0);
    label.set(1, 1, 0);
    label.set(2, 2, 0);
    // Three inks on dot 3 must give black. With dots 2, 3 and 10 set, row 0 of the yellow plane
    // packs to 0x30, 0x01.
    for (int ink = 0; ink < 3; ++ink) label.set(ink, 3, 0);
    label.set(0, 4, 0);
    label.set(1, 4, 0);
    label.set(2, 10, 0);
    label.set(1, 9, 1);
    Previewed p = preview(label, dir);
    ASSERT_EQ(p.written, 1) << p.problem;
    ASSERT_EQ(p.picture.ok, 1);
    ASSERT_EQ(p.picture.width, 11u);
    ASSERT_EQ(p.picture.height, 2u);
    const uint32_t row0[11] = {kCyan, kMagenta, kYellow, kBlack, kBlue, kWhite,
                               kWhite, kWhite, kWhite, kWhite, kYellow};
    for (uint32_t x = 0; x < 11; ++x) {
        EXPECT_EQ(p.picture.pixel(x, 0), row0[x]) << "x " << x;
        EXPECT_EQ(p.picture.pixel(x, 1), x == 9 ? kMagenta : kWhite) << "x " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(BothEncodings, Preview300, ::testing::Values('1', '2'));

// Two dots across make one square pixel; one dot of the pair gives half tone.
TEST(Preview600, AveragesEachPairOfDots) {
    test::TempDir dir;
    LabelDots label = LabelDots::blank(22, 1, '2', 600);
    label.set(0, 0, 0);
    label.set(0, 1, 0);
    label.set(0, 2, 0);
    label.set(1, 5, 0);
    // Dots 18 and 19 share pixel 9 but carry different inks, and each ink is averaged by itself:
    // red and blue both drop to 0x80 while green stays 0xFF.
    label.set(0, 18, 0);
    label.set(2, 19, 0);
    label.set(2, 20, 0);
    label.set(2, 21, 0);
    Previewed p = preview(label, dir);
    ASSERT_EQ(p.written, 1) << p.problem;
    ASSERT_EQ(p.picture.ok, 1);
    ASSERT_EQ(p.picture.width, 11u);
    ASSERT_EQ(p.picture.height, 1u);
    const uint32_t expected[11] = {kCyan,  0x80FFFF, 0xFF80FF, kWhite,   kWhite, kWhite,
                                   kWhite, kWhite,   kWhite,   0x80FF80, kYellow};
    for (uint32_t x = 0; x < 11; ++x) EXPECT_EQ(p.picture.pixel(x, 0), expected[x]) << "x " << x;
}

// A wider label with scattered dots, against the dots themselves: every
// pixel, across byte boundaries and the partial last byte.
TEST(Preview600, MatchesTheDotsEverywhere) {
    test::TempDir dir;
    LabelDots label = LabelDots::blank(74, 5, '1', 600);
    // A fixed seed gives the same dots on each run. Bit 16 decides, because the low bits of such a
    // generator repeat after short cycles.
    uint32_t state = 7;
    for (int ink = 0; ink < 3; ++ink)
        for (int64_t y = 0; y < 5; ++y)
            for (int64_t x = 0; x < 74; ++x) {
                state = state * 1103515245u + 12345u;
                if ((state >> 16) & 1) label.set(ink, x, y);
            }
    Previewed p = preview(label, dir);
    ASSERT_EQ(p.written, 1) << p.problem;
    ASSERT_EQ(p.picture.width, 37u);
    ASSERT_EQ(p.picture.height, 5u);
    const uint8_t level[3] = {255, 128, 0};
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 37; ++x) {
            uint32_t want = 0;
            for (int ink = 0; ink < 3; ++ink) {
                // planes holds one byte per dot, 0 or 1, so a pair adds up to an index from 0 to 2
                // into level. Pixel 36 reads dots 72 and 73, the only two in the row's tenth byte.
                const uint8_t* dots = label.planes[ink].data() + y * 74 + 2 * x;
                want = (want << 8) | level[dots[0] + dots[1]];
            }
            ASSERT_EQ(p.picture.pixel(x, y), want) << "x " << x << " y " << y;
        }
}

TEST(PreviewRefused, ForALabelWithoutRowsOrAPlaceToWrite) {
    test::TempDir dir;
    Previewed empty = preview(LabelDots::blank(40, 0, '1', 300), dir);
    EXPECT_EQ(empty.written, 0);
    EXPECT_NE(empty.problem.find("no dots"), std::string::npos) << empty.problem;
    EXPECT_FALSE(test::fileExists(dir.file("preview.png")));

    Bytes file = test::makeDotFile(LabelDots::blank(8, 1, '1', 300));
    // The file is shown to be valid first, so the refusal below comes from the missing folder.
    ASSERT_EQ(dotplan_check_dot_file(file.data(), file.size(), nullptr, nullptr), DOTPLAN_OK);
    std::string problem;
    std::string path = dir.file("missing-folder/preview.png");
    EXPECT_EQ(writePreviewPng(path.c_str(), file.data(), file.size(), problem), 0);
    EXPECT_NE(problem.find("cannot create"), std::string::npos) << problem;
}

}  // namespace
}  // namespace dotplan
