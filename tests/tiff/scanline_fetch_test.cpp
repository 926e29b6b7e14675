/*
 * Checks how the TIFF input finds and delivers pixel rows, and how conditioning turns them into
 * separate red, green and blue channels. Files come either from a writer whose strip offsets
 * libtiff reads back as an independent reference, or byte by byte from a hand-made directory. A
 * test opens a file through the fixture, adjusts the shared settings and tables, then fetches
 * rows, which are conditioned under the settings of that moment. The last test shortens a file
 * that is already open and expects a failure result for the rows that are gone.
 */
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>

#include "tiff_test_files.h"

namespace dotplan::test {
namespace {

// Gives an empty vector when the file cannot be opened or has no strip offsets. The array
// TIFFGetField hands out belongs to the TIFF handle, so it is copied before TIFFClose.
std::vector<uint64_t> libtiffStripOffsets(const std::string& path) {
    std::vector<uint64_t> result;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return result;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets)) result.assign(offsets, offsets + TIFFNumberOfStrips(tif));
    TIFFClose(tif);
    return result;
}

// Every pixel different, and red, green and blue different from each other.
RgbImage patterned(int width, int height) {
    RgbImage image = RgbImage::filled(width, height, 0, 0, 0);
    // The sums exceed a byte on wide images and the casts keep the low eight bits: at x = 149, y =
    // 19 red is 1062, stored as 38.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set(x, y, static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(100 + x + 3 * y),
                      static_cast<uint8_t>(200 - x - y * 5));
    return image;
}

struct Channels {
    std::vector<uint8_t> red, green, blue;
};

// Row r as a run reads and conditions it, `width` dots of each channel.
class ScanlineFetchTest : public TiffInputTest {
protected:
    // The width counts output dots, not file pixels, so a caller at 600 dpi must pass twice the
    // image width. The conditioning is rebuilt from settings and tables on each call, which lets a
    // test change them between two fetches of the same open file.
    Channels fetchRow(int r, size_t width) {
        std::vector<uint8_t> stored(input.storedRowBytes() + 1);
        input.readStoredRow(r, stored.data());
        const Conditioning conditioning = makeConditioning(settings, tables, settings.dpi600(), CpuPath::kBest);
        Channels c{std::vector<uint8_t>(width + 1), std::vector<uint8_t>(width + 1), std::vector<uint8_t>(width + 1)};
        conditionRow(conditioning, stored.data(), static_cast<size_t>(directory().imageWidth), input.storedPixelBytes(),
                     ChannelRows{c.red.data(), c.green.data(), c.blue.data()});
        // Drops the spare byte, so that comparisons see exactly the requested dots.
        for (auto* channel : {&c.red, &c.green, &c.blue}) channel->resize(width);
        return c;
    }
};

TEST_F(ScanlineFetchTest, RowOffsetsFollowTheStripsLibtiffWrote) {
    const int width = 5, height = 40;
    for (bool big : {false, true}) {
        for (int rowsPerStrip : {0, 16}) {
            SCOPED_TRACE(testing::Message() << "big-endian " << big << ", rows per strip " << rowsPerStrip);
            std::string path = dir.file("lib.tif");
            ASSERT_TRUE(writeTiff(path, patterned(width, height), {big, rowsPerStrip}));
            std::vector<uint64_t> strips = libtiffStripOffsets(path);
            ASSERT_EQ(read(path).result, 1);
            // A rowsPerStrip of 0 stands for one strip holding the whole image, so every row then
            // divides to strip 0.
            const int perStrip = rowsPerStrip ? rowsPerStrip : height;
            // With 16 rows per strip, row 20 is row 4 of strip 1 and starts 3 * 5 * 4 = 60 bytes
            // after that strip's offset.
            for (int r = 0; r < height; ++r)
                ASSERT_EQ(input.rowOffset(r), static_cast<int64_t>(strips[r / perStrip] + 3 * width * (r % perStrip)))
                    << "row " << r;
            if (rowsPerStrip) {
                // The same rule with the division done by hand: 35 = 2 * 16 + 3, so row 35 starts
                // 45 bytes into strip 2.
                EXPECT_EQ(input.rowOffset(35), static_cast<int64_t>(strips[2] + 3 * 3 * width));
            }
        }
    }
}

TEST_F(ScanlineFetchTest, OneStripIgnoresRowsPerStripAndStridesBySamplesPerPixel) {
    // The directory lists a single strip, yet RowsPerStrip says 3 for 8 rows. Dividing by it would
    // send row 3 to a second strip that has no offset. No pixel data is needed, as only offsets
    // are computed.
    std::vector<IfdEntry> entries = with(rgbEntries(10, 8), {278, kShort, 1, 3});
    entries = with(entries, {277, kShort, 1, 5});  // stride 5 bytes, pixels still 3 bytes
    ASSERT_EQ(readBytes(handMadeTiff(false, entries)).result, 1);
    // A row is 5 * 10 = 50 bytes, so row 4 starts at 512 + 200 = 712.
    for (int r = 0; r < 8; ++r) EXPECT_EQ(input.rowOffset(r), kDataAt + 5 * 10 * r);
}

// Narrow rows, and rows split in blocks of many pixels with a shorter rest,
// at 300 dpi and doubled at 600.
TEST_F(ScanlineFetchTest, DeliversTheFileBytesInEveryLayout) {
    const int height = 20;
    // Fields are big-endian, rows per strip, extra sample. Neither 7 nor 3 divides the 20 rows, so
    // those layouts end in a short strip of 6 or 2 rows.
    const TiffLayout layouts[] = {
        {false, 0, false}, {true, 0, false}, {false, 7, false},
        {true, 7, false},  {false, 0, true}, {true, 3, true},
    };
    for (int width : {6, 150}) {
        const RgbImage image = patterned(width, height);
        for (const TiffLayout& layout : layouts) {
            for (int dpi600 : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", big-endian " << layout.bigEndian
                                                << ", rows per strip " << layout.rowsPerStrip << ", RGBA "
                                                << layout.extraSample << ", 600 dpi " << dpi600);
                std::string path = dir.file("lib.tif");
                ASSERT_TRUE(writeTiff(path, image, layout));
                ASSERT_EQ(read(path).result, 1);
                ASSERT_EQ(check().result, 1);
                settings.opt_Resolution.value = dpi600 ? 600 : 300;
                const int copies = dpi600 ? 2 : 1;
                for (int r = 0; r < height; ++r) {
                    Channels c = fetchRow(r, static_cast<size_t>(width * copies));
                    for (int x = 0; x < width * copies; ++x) {
                        // The reference image holds three bytes per pixel even when the file has a
                        // fourth sample, so a wrong stride shows as a mismatch. At 600 dpi, dots
                        // 10 and 11 both map to pixel 5.
                        const uint8_t* px = &image.pixels[(static_cast<size_t>(r) * width + x / copies) * 3];
                        ASSERT_EQ(c.red[x], px[0]) << "row " << r << " dot " << x;
                        ASSERT_EQ(c.green[x], px[1]) << "row " << r << " dot " << x;
                        ASSERT_EQ(c.blue[x], px[2]) << "row " << r << " dot " << x;
                    }
                }
            }
        }
    }
}

// A one-row image of the given pixels, hand-made little-endian.
class ConditioningTest : public ScanlineFetchTest {
protected:
    // A failed assertion here returns only from this helper, leaving width as it was.
    void load(const std::vector<std::array<uint8_t, 3>>& pixels) {
        Bytes data;
        for (const auto& p : pixels) data.insert(data.end(), p.begin(), p.end());
        const auto w = static_cast<uint32_t>(pixels.size());
        ASSERT_EQ(readBytes(handMadeTiff(false, rgbEntries(w, 1), data)).result, 1);
        width = pixels.size();
    }
    // Reads the row from the file again on each call, so the effect of one conditioning never
    // carries over into the next.
    std::vector<std::array<uint8_t, 3>> fetchPixels() {
        Channels c = fetchRow(0, width);
        std::vector<std::array<uint8_t, 3>> result;
        for (size_t i = 0; i < width; ++i) result.push_back({c.red[i], c.green[i], c.blue[i]});
        return result;
    }
    void setMakeBlack(int32_t value) { settings.opt_MakeBlack = {1, value}; }
    // Output dots to fetch; load sets it to the pixel count, and a test that switches to 600 dpi
    // must double it itself.
    size_t width = 0;
};

using Pixels = std::vector<std::array<uint8_t, 3>>;

TEST_F(ConditioningTest, MakeBlackNeedsAllThreeStrictlyBelowTheThreshold) {
    const Pixels pixels = {{49, 49, 49}, {49, 49, 50}, {0, 50, 0}, {10, 20, 30}, {255, 255, 255}};
    load(pixels);
    // 256 + 50 keeps 50 as its low byte, and 256 keeps 0, which nothing can be below. -1 becomes
    // 255, which blacks everything but a pixel with all three at 255.
    const struct {
        int32_t value;  // only its low eight bits count
        Pixels expected;
    } cases[] = {
        {50, {{0, 0, 0}, {49, 49, 50}, {0, 50, 0}, {0, 0, 0}, {255, 255, 255}}},
        {256 + 50, {{0, 0, 0}, {49, 49, 50}, {0, 50, 0}, {0, 0, 0}, {255, 255, 255}}},
        {0, pixels},
        {256, pixels},
        {-1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}}},
    };
    for (const auto& c : cases) {
        setMakeBlack(c.value);
        EXPECT_EQ(fetchPixels(), c.expected) << "threshold value " << c.value;
    }
    // The value alone does nothing: the threshold applies only when the option is marked as given.
    settings.opt_MakeBlack = {0, 50};
    EXPECT_EQ(fetchPixels(), pixels) << "threshold not given";
}

TEST_F(ConditioningTest, MakeBlackTestsTheRawBytesBeforeTheTables) {
    load({{99, 99, 99}, {200, 200, 200}});
    // An inverting table makes the order visible. Were it applied first, 99 would become 156 and
    // escape the threshold of 100, while 200 would become 55 and be blacked.
    for (int v = 0; v < 256; ++v) tables.inkPercent[v] = static_cast<uint8_t>(255 - v);
    settings.opt_InkPercent.given = 1;
    setMakeBlack(100);
    // (99,99,99) is blacked, then leaves as ink[0]; (200,200,200) becomes 55
    // through the table and is not blacked afterwards.
    EXPECT_EQ(fetchPixels(), (Pixels{{255, 255, 255}, {55, 55, 55}}));
}

TEST_F(ConditioningTest, TablesApplyInOrderInkAddWhiteGammaWhenGiven) {
    load({{10, 20, 30}});
    // The three tables give different results in a different order. With all of them 10 goes to
    // 11, 22, then 233; doubling before adding one would end at 234.
    for (int v = 0; v < 256; ++v) {
        tables.inkPercent[v] = static_cast<uint8_t>(v + 1);
        tables.addWhite[v] = static_cast<uint8_t>(v * 2);
        tables.gamma[v] = static_cast<uint8_t>(255 - v);
    }
    // In the last case the flags are 2 and the pixel stays unchanged: only a flag of exactly 1
    // switches a table on.
    const struct {
        uint8_t ink, addWhite, gamma;
        std::array<uint8_t, 3> expected;
    } cases[] = {
        {0, 0, 0, {10, 20, 30}},    {1, 0, 0, {11, 21, 31}},   {0, 1, 0, {20, 40, 60}},
        {0, 0, 1, {245, 235, 225}}, {1, 1, 0, {22, 42, 62}},   {0, 1, 1, {235, 215, 195}},
        {1, 0, 1, {244, 234, 224}}, {1, 1, 1, {233, 213, 193}}, {2, 2, 2, {10, 20, 30}},
    };
    for (const auto& c : cases) {
        settings.opt_InkPercent.given = c.ink;
        settings.opt_AddWhite.given = c.addWhite;
        settings.opt_AdjGamma.given = c.gamma;
        EXPECT_EQ(fetchPixels(), Pixels{c.expected})
            << "flags " << int{c.ink} << int{c.addWhite} << int{c.gamma};
    }
}

TEST_F(ConditioningTest, SixHundredDpiDoublesEveryPixel) {
    load({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    EXPECT_EQ(fetchPixels(), (Pixels{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
    settings.opt_Resolution.value = 600;
    // fetchRow sizes its channels by this, so it has to grow together with the resolution: three
    // pixels leave as six dots.
    width = 6;
    EXPECT_EQ(fetchPixels(), (Pixels{{1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {4, 5, 6}, {7, 8, 9}, {7, 8, 9}}));
}

}  // namespace
}  // namespace dotplan::test

namespace dotplan::test {
namespace {

using ScanlineFetchCutTest = ScanlineFetchTest;

// A file cut short after its layout was checked: the rows still inside the
// file are delivered, each row past the cut is reported, in both strip
// layouts (the multi-strip one also loses part of its strip offsets).
TEST_F(ScanlineFetchCutTest, RowsCutOffAfterTheLayoutCheckAreReported) {
    const int width = 6, height = 20;
    for (int rowsPerStrip : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "rows per strip " << rowsPerStrip);
        const std::string path = dir.file("cut.tif");
        ASSERT_TRUE(writeTiff(path, patterned(width, height), {false, rowsPerStrip}));
        ASSERT_EQ(read(path).result, 1);
        ASSERT_EQ(check().result, 1);
        // Read while the file is still whole, since the cut can remove the offset array itself.
        const std::vector<uint64_t> strips = libtiffStripOffsets(path);
        // Cut inside row 9: rows 0 to 8 remain whole.
        const uint64_t cut = strips[9 / (rowsPerStrip ? rowsPerStrip : height)] +
                             3 * width * (9 % (rowsPerStrip ? rowsPerStrip : height)) + 5;
        // The input stays open across the cut, so the reads below meet a file shorter than the one
        // that was checked. Row 9 keeps 5 of its 18 bytes.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        std::vector<uint8_t> stored(input.storedRowBytes());
        for (int r = 0; r < height; ++r) {
            const int fetched = input.readStoredRow(r, stored.data());
            // A strip offset array stored after the pixels is cut off too.
            const uint64_t entryEnd =
                static_cast<uint32_t>(directory().stripOffsets) + 4 * (r / std::max(rowsPerStrip, 1)) + 4;
            if (r < 9) {
                // With several strips a row also needs its strip's four-byte offset entry: row 8
                // uses entry 2, which ends 12 bytes into the array. If that lies past the cut, the
                // row fails although its pixels remain. A single strip is exempt from this
                // condition.
                EXPECT_EQ(fetched, rowsPerStrip && entryEnd > cut ? 0 : 1) << "row " << r;
            } else {
                EXPECT_EQ(fetched, 0) << "row " << r;
            }
        }
        input.close();
    }
}

}  // namespace
}  // namespace dotplan::test
