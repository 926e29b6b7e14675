#include "tiff_test_files.h"

namespace dotplan::test {
namespace {

struct LayoutCase {
    const char* title;
    std::vector<IfdEntry> entries;
    size_t dataBytes;       // pixel bytes after the directory, at kDataAt
    const char* complaint;  // nullptr: accepted; else a part of the message
    int32_t compress = 1;
    uint8_t dpi600 = 0;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.title; }

// Several strips: StripOffsets points at an array of `strips` entries at
// kDataAt, followed by the rows, `rowsPerStrip` to a strip.
std::vector<IfdEntry> stripped(uint32_t width, uint32_t length, uint32_t strips, uint32_t rowsPerStrip) {
    std::vector<IfdEntry> e = with(rgbEntries(width, length), {273, kLong, strips, kDataAt});
    return with(e, {278, kShort, 1, rowsPerStrip});
}

// Fills the strip-offset array of a `stripped` file: strip k starts right
// after the array plus k * stripBytes, or at `lastAt` for the last strip.
Bytes stripData(uint32_t strips, uint32_t stripBytes, size_t dataBytes, uint32_t lastAt = 0) {
    Bytes data(dataBytes, 0);
    for (uint32_t k = 0; k < strips; ++k) {
        uint32_t at = kDataAt + 4 * strips + k * stripBytes;
        if (lastAt && k + 1 == strips) at = lastAt;
        put32(data, 4 * k, at, false);
    }
    return data;
}

class ImageLayoutTest : public TiffInputTest, public testing::WithParamInterface<LayoutCase> {};

TEST_P(ImageLayoutTest, RefusesWhatLaterStagesCannotCarry) {
    const LayoutCase& c = GetParam();
    settings.opt_Compress.value = c.compress;
    settings.opt_Resolution.value = c.dpi600 ? 600 : 300;
    std::string path = writeFile(handMadeTiff(false, c.entries, Bytes(c.dataBytes, 0x80)));
    ASSERT_EQ(read(path).result, 1);
    ReadResult r = check();
    if (!c.complaint) {
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.out, "");
        return;
    }
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.rfind("Cannot read " + path + ": ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.complaint), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

const auto rgb = rgbEntries;

const LayoutCase kLayoutCases[] = {
    {"Rgb2x2", rgb(2, 2), 12, nullptr},
    {"Rgba", with(with(rgb(2, 2), {258, kShort, 4, 0}), {277, kShort, 1, 4}), 16, nullptr},
    {"SixteenBitCountThreeIsRead", with(rgb(2, 2), {258, kShort, 3, 16}), 12, nullptr},
    {"Grey", with(rgb(2, 2), {258, kShort, 1, 8}), 12, "1 sample(s) per pixel"},
    {"NoBitsPerSample", without(rgb(2, 2), 258), 12, "0 sample(s) per pixel"},
    {"FiveBytes", with(rgb(2, 2), {258, kShort, 5, 0}), 20, "5 sample(s) per pixel"},
    {"WidthZero", rgb(0, 2), 0, "width is 0"},
    {"WidthZeroNoRows", rgb(0, 0), 0, "width is 0"},

    // Width limits; no rows, so no pixel data is needed.
    {"PairWidthLimit", rgb(19200, 0), 0, nullptr},
    {"PairTooWide", rgb(19201, 0), 0, "19201 dots, more than the 19200 dots of a pair-encoded row (\"-C 2\" allows 38096)"},
    {"OddModeUsesPairLimit", rgb(19201, 0), 0, "19200", 3},
    {"PairAt600", rgb(9600, 0), 0, nullptr, 1, 1},
    {"PairTooWideAt600", rgb(9601, 0), 0, "19202 dots", 1, 1},
    {"PackBitsWidthLimit", rgb(38096, 0), 0, nullptr, 2},
    {"PackBitsTooWide", rgb(38097, 0), 0, "38097 dots, more than the 38096 dots of a PackBits row", 2},
    {"PackBitsTooWideAt600", rgb(19049, 0), 0, "38098 dots", 2, 1},
    {"NegativeWidth", rgb(0x80000000u, 0), 0, "2147483648 dots", 2},

    // Row limits.
    {"MostRows", rgb(1, 999999), 3 * 999999, nullptr},
    {"TooManyRows", with(rgb(1, 1000000), {277, kShort, 1, 0}), 3, "1000000 rows, more than the 999999"},
    {"NegativeLength", rgb(1, 0xFFFFFFFFu), 3, "4294967295 rows"},

    // Locating the rows.
    {"SeveralStripsNoRowsPerStrip", without(stripped(2, 4, 2, 2), 278), 100, "RowsPerStrip"},
    {"SeveralStripsRowsPerStripZero", stripped(2, 4, 2, 0), 100, "RowsPerStrip"},
    {"NegativeRowsPerStrip", with(stripped(2, 4, 2, 2), {278, kLong, 1, 0xFFFFFFFFu}), 100, "RowsPerStrip"},
    {"TiledNoStripOffsets", without(without(rgb(2, 4), 273), 278), 100, "RowsPerStrip"},
    {"SeveralStripsNoRows", without(stripped(2, 0, 2, 2), 278), 0, nullptr},
    {"OneStripNeedsNoRowsPerStrip", without(rgb(2, 4), 278), 24, nullptr},

    // Pixel bytes and strip offsets inside the file.
    {"LastRowCutShort", rgb(2, 4), 23, "outside the file"},
    {"StrideOverflowsThirtyTwoBits", rgb(19200, 999999), 100, "outside the file"},
    {"RowsBeforeTheFileStart", with(rgb(2, 300), {277, kLong, 1, 0xFFFFFFFFu}), 6, "outside the file"},
    {"StripOffsetArrayCutShort", stripped(2, 4, 2, 2), 7, "strip offsets lie beyond"},
    // SamplesPerPixel 0 puts every row at the strip's start: a small file
    // claiming a large image.
    {"RowsSharingTheirBytes", with(rgb(400, 300), {277, kShort, 1, 0}), 1200,
     "300 rows of 1200 bytes need more pixel data than the file's"},
    {"OneRowNeedsNoStride", with(rgb(400, 1), {277, kShort, 1, 0}), 1200, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageLayoutTest, testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Several strips with the array filled in: each strip's own rows count.
class StripLayoutTest : public TiffInputTest {
protected:
    ReadResult checkStrips(uint32_t strips, size_t dataBytes, uint32_t lastAt = 0) {
        // 2 pixels wide, 3 rows per strip: 18 bytes per strip; 7 rows.
        Bytes data = stripData(strips, 18, dataBytes, lastAt);
        EXPECT_EQ(readBytes(handMadeTiff(false, stripped(2, 7, strips, 3), data)).result, 1);
        return check();
    }
};

TEST_F(StripLayoutTest, EveryUsedStripMustLieInTheFile) {
    const size_t exact = 4 * 3 + 18 + 18 + 6;  // array, two full strips, one row
    EXPECT_EQ(checkStrips(3, exact).result, 1);
    EXPECT_EQ(input.rowOffset(6), kDataAt + 12 + 36);
    EXPECT_EQ(checkStrips(3, exact - 1).result, 0);
    EXPECT_EQ(checkStrips(3, exact, 100000).result, 0);
    // A strip that no row reaches is never looked at.
    EXPECT_EQ(checkStrips(4, exact + 4, 100000).result, 1);
}

}  // namespace
}  // namespace dotplan::test
