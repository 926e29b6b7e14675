// Whole conversions, from TIFF files written by libtiff to finished dot
// files read back by an independent reader.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "app/tone_tables.h"
#include "dot_file_reader.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

// Which inks each primary lays down: cyan, magenta, yellow.
const std::map<std::string, std::array<bool, 3>> kPrimaryInks = {
    {"CMY", {true, true, true}}, {"CM", {true, true, false}}, {"CY", {true, false, true}},
    {"MY", {false, true, true}}, {"C", {true, false, false}}, {"M", {false, true, false}},
    {"Y", {false, false, true}}, {"W", {false, false, false}},
};

// The primaries a mid-grey image of 8 by 4 pixels is printed with.
const std::vector<std::vector<std::string>> kMidGrey8x4 = {
    {"CY", "M", "MY", "C", "CY", "M", "MY", "CY"},
    {"C", "MY", "M", "CY", "C", "MY", "C", "M"},
    {"CY", "Y", "CM", "W", "CMY", "Y", "CM", "W"},
    {"M", "CMY", "C", "MY", "M", "CY", "MY", "M"},
};

// Appends -I and -O to the options, runs the program in this process and decodes what it wrote.
// GoogleTest's ASSERT macros need a function returning void, so EXPECT is used here: a failed run
// is recorded and decoding still goes ahead. Each call overwrites in.tif and out.cmy in dir, and
// out.cmy stays there for a test that wants its raw bytes. result, when not null, receives the
// status and the printed output.
DecodedDotFile convert(const TempDir& dir, const RgbImage& image, const TiffLayout& layout,
                       std::vector<std::string> options, RunResult* result = nullptr) {
    std::string in = dir.file("in.tif");
    std::string out = dir.file("out.cmy");
    EXPECT_TRUE(writeTiff(in, image, layout));
    options.insert(options.end(), {"-I", in, "-O", out});
    RunResult run = runInProcess(options);
    if (result) *result = run;
    EXPECT_EQ(run.status, 0) << run.out;
    return decodeDotFile(readFileBytes(out));
}

// Compares each ink's dots with a table of primaries in which one entry covers repeat dots: with
// repeat 2, dots 2 and 3 come from entry 1. Dots beyond the table's width are not looked at, so a
// caller that cares checks dotsPerRow itself. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void expectPrimaries(const DecodedDotFile& d, const std::vector<std::vector<std::string>>& primaries, int repeat) {
    ASSERT_EQ(d.error, "");
    // Settled before the loops, which use r as an index into each plane's rows.
    ASSERT_EQ(d.rowCount, static_cast<long>(primaries.size()));
    for (size_t r = 0; r < primaries.size(); ++r) {
        for (size_t p = 0; p < primaries[r].size() * repeat; ++p) {
            const auto& inks = kPrimaryInks.at(primaries[r][p / repeat]);
            for (int ink = 0; ink < 3; ++ink)
                EXPECT_EQ(dotAt(d.planes[ink].rows[r], d.dotsPerRow, static_cast<long>(p)), inks[ink])
                    << "row " << r << " dot " << p << " ink " << ink;
        }
    }
}

TEST(Conversion, MidGreyPrintsTheKnownPrimariesInEveryLayout) {
    TempDir dir;
    RgbImage grey = RgbImage::filled(8, 4, 128, 128, 128);
    const TiffLayout layouts[] = {
        {false, 0, false, 1}, {true, 0, false, 1}, {false, 1, false, 1}, {true, 3, true, 1},
    };
    for (const TiffLayout& layout : layouts) {
        for (const char* mode : {"1", "2"}) {
            RunResult run;
            DecodedDotFile d = convert(dir, grey, layout, {"-C", mode}, &run);
            EXPECT_EQ(run.out, std::string("fileREv = ") + mode + "\n");
            EXPECT_EQ(d.dotsPerRow, 8);
            expectPrimaries(d, kMidGrey8x4, 1);
            EXPECT_EQ(d.planes[0].announced, mode[0]);
        }
    }
}

TEST(Conversion, MidGreyOneRow) {
    TempDir dir;
    // A one-row image must match the table's first row, so a row's dots may not depend on the rows
    // below it.
    DecodedDotFile d = convert(dir, RgbImage::filled(8, 1, 128, 128, 128), {}, {});
    expectPrimaries(d, {kMidGrey8x4[0]}, 1);
}

TEST(Conversion, ExactBytesOfASmallFile) {
    TempDir dir;
    // The decoded result is dropped; the run is needed for the out.cmy it leaves, read raw below.
    convert(dir, RgbImage::filled(8, 4, 128, 128, 128), {}, {});
    Bytes file = readFileBytes(dir.file("out.cmy"));
    // Each ink's stream takes 34 bytes: 6 to open, 4 rows of 6 and 4 to close. Three of them after
    // the 256-byte header make 358, which the header carries as 0000358.
    ASSERT_EQ(file.size(), 256u + 3 * 34);
    const std::string header(file.begin(), file.begin() + 110);
    // The explicit length of 8 keeps the zero bytes; a string built from the bare literal would
    // stop at the first one.
    const std::string expected = std::string("QVFM01  ") + std::string("\0\0\0\0\0\r\n\0", 8) + "QVFM_001" +
                                 " REV 001" + std::string("\0\0\0\0\0\r\n\0", 8) + "001," + "0000358," + "0,0,0," +
                                 "300," + "300," + "00004," + "00008," + "00034," + "00034," + "00034," +
                                 "00000," + std::string("\0&\0\0\0\0\0\0", 8);
    EXPECT_EQ(header, expected);
    for (size_t i = 110; i < 256; ++i) EXPECT_EQ(file[i], 0) << i;
    // Cyan stream: rows 0 to 3 of the mid-grey table as single pair records.
    const Bytes cyan(file.begin() + 256, file.begin() + 290);
    // A row is 0x1B, '&', a two-byte length of 2 and one pair record. Row 0 has cyan at dots 0, 3,
    // 4 and 7, binary 10011001 or 0x99; row 3 has it at dots 1, 2 and 5, which is 0x64.
    const Bytes expectedCyan = {0x1B, ';', 'A', 0x1B, ';', '1', 0x1B, '&', 0, 2, 0, 0x99, 0x1B, '&', 0, 2, 0,
                                0x9A, 0x1B, '&', 0, 2, 0, 0xAA, 0x1B, '&', 0, 2, 0, 0x64, 0x1B, ';', 'B', 0};
    EXPECT_EQ(cyan, expectedCyan);
}

TEST(Conversion, UniformImages) {
    struct Case {
        uint8_t r, g, b;
        std::array<bool, 3> inks;
    };
    // A channel at 0 puts its ink on every dot and one at 255 on none, so halftoning may not add
    // or drop a single dot at either end of the scale.
    const Case cases[] = {
        {255, 255, 255, {false, false, false}},
        {0, 0, 0, {true, true, true}},
        {0, 255, 255, {true, false, false}},
        {255, 0, 255, {false, true, false}},
        {255, 255, 0, {false, false, true}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        for (const char* dpi : {"300", "600"}) {
            DecodedDotFile d = convert(dir, RgbImage::filled(13, 5, c.r, c.g, c.b), {}, {"-D", dpi, "-C", "2"});
            ASSERT_EQ(d.error, "");
            // Neither 13 nor 26 is a multiple of 8, so the last byte of each row is only partly
            // filled.
            long dots = std::string(dpi) == "600" ? 26 : 13;
            EXPECT_EQ(d.dotsPerRow, dots);
            // The resolution starts at 58, after 40 bytes of fixed text, "001,", the 8-byte file
            // size and "0,0,0,".
            EXPECT_EQ(d.header.substr(58, 4), std::string(dpi) + ",");
            for (int ink = 0; ink < 3; ++ink)
                for (const auto& row : d.planes[ink].rows)
                    for (long x = 0; x < dots; ++x) EXPECT_EQ(dotAt(row, dots, x), c.inks[ink]);
        }
    }
}

TEST(Conversion, SixHundredDpiDoublesEveryPixel) {
    TempDir dir;
    // Four pixels become 8 dots across while the two rows stay two. Doubling finished dots instead
    // would start row 0 with CY, CY, M, M where the table has CY, M, MY, C.
    RgbImage image = RgbImage::filled(4, 2, 128, 128, 128);
    DecodedDotFile d = convert(dir, image, {}, {"-d", "600"});
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.dotsPerRow, 8);
    // Doubling happens before halftoning: an 8-wide mid-grey row.
    expectPrimaries(d, {kMidGrey8x4[0], kMidGrey8x4[1]}, 1);
}

TEST(Conversion, SampleLabelHeaderMatchesTheFile) {
    TempDir dir;
    std::string out = dir.file("label.cmy");
    for (const char* mode : {"1", "2", "3"}) {
        RunResult run = runInProcess({"-I", DOTPLAN_SOURCE_DIR "/examples/label.tif", "-O", out, "-C", mode});
        ASSERT_EQ(run.status, 0) << run.out;
        Bytes file = readFileBytes(out);
        DecodedDotFile d = decodeDotFile(file);
        ASSERT_EQ(d.error, "") << mode;
        EXPECT_EQ(d.totalSize, static_cast<long>(file.size()));
        EXPECT_EQ(d.rowCount, 320);
        EXPECT_EQ(d.dotsPerRow, 480);
        for (int ink = 0; ink < 3; ++ink) EXPECT_EQ(d.planes[ink].announced, mode[0]);
        // A temporary file left beside the output would show up in this listing.
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"label.cmy"});
    }
}

TEST(Conversion, TrimmingTheSampleLabel) {
    TempDir dir;
    std::string out = dir.file("label.cmy");
    // The label has 40 white rows above the artwork and 48 below.
    struct Case {
        std::vector<std::string> options;
        long rows;
    };
    // Giving either option trims both edges, and the one left out counts as 0. The artwork is 320
    // - 40 - 48 = 232 rows, so -H 10 alone gives 10 + 232 = 242. -F 100 alone gives 232 + 48 =
    // 280, as no more white is kept than the label has. Negative values act as 0.
    const Case cases[] = {
        {{}, 320},
        {{"-H", "0", "-F", "0"}, 232},
        {{"-H", "10"}, 242},
        {{"-F", "100"}, 280},
        {{"-H", "-3", "-F", "-7"}, 232},
        {{"-H", "2000", "-F", "2000"}, 320},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-I", DOTPLAN_SOURCE_DIR "/examples/label.tif", "-O", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult run = runInProcess(args);
        ASSERT_EQ(run.status, 0) << run.out;
        DecodedDotFile d = decodeDotFile(readFileBytes(out));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.rowCount, c.rows);
    }
}

// -Q 1 is the method without -Q, byte for byte, with every option; -Q 2
// prints the same image differently.
TEST(Conversion, QualityOneIsTheDefaultMethodWithEveryOption) {
    TempDir dir;
    RgbImage image = RgbImage::filled(37, 23, 255, 255, 255);
    // Red wraps past 255 near the far corner, where 36 * 7 + 22 * 3 = 318 becomes 62, which puts a
    // hard edge among the ramps.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.set(x, y, static_cast<uint8_t>(x * 7 + y * 3), static_cast<uint8_t>(255 - x * 5), static_cast<uint8_t>(y * 11));
    const std::string in = dir.file("in.tif");
    ASSERT_TRUE(writeTiff(in, image));
    const std::vector<std::vector<std::string>> optionSets = {
        {}, {"-D", "600"}, {"-C", "2"}, {"-P", "60"}, {"-W", "40"}, {"-G", "2.2"}, {"-B", "30"}, {"-H", "1", "-F", "1"}};
    for (const auto& options : optionSets) {
        std::vector<std::string> base = options;
        // base ends with a bare -O, so run must append the file name next, ahead of the quality
        // options.
        base.insert(base.end(), {"-I", in, "-O"});
        auto run = [&](const std::vector<std::string>& quality, const std::string& name) {
            std::vector<std::string> args = base;
            args.push_back(dir.file(name));
            args.insert(args.end(), quality.begin(), quality.end());
            EXPECT_EQ(runInProcess(args).status, 0);
            return readFileBytes(dir.file(name));
        };
        const Bytes plain = run({}, "plain.cmy");
        EXPECT_EQ(run({"-Q", "1"}, "one.cmy"), plain);
        const Bytes high = run({"-q", "2"}, "two.cmy");
        EXPECT_EQ(decodeDotFile(high).error, "");
        EXPECT_NE(high, plain);
    }
}

// The tone options mean the same with -Q 2: each ink's coverage is the one
// its conditioned value asks for.
TEST(Conversion, QualityTwoPrintsTheConditionedTone) {
    struct Case {
        std::vector<std::string> options;
        uint8_t value;  // the grey of the image
        // The grey after the option's table has been applied. Expected coverage is 1 - conditioned
        // / 255, so 51 would ask for 0.8 of the dots.
        uint8_t conditioned;
    };
    uint8_t ink[256], white[256], gamma[256];
    buildInkPercentTable(50, ink);
    buildAddWhiteTable(60, white);
    buildGammaTable(2.0f, gamma);
    // The index into each table must equal the value beside it. The tables come from the program's
    // own builders, so the test shows that -Q 2 applies them, not that their numbers are right.
    const Case cases[] = {
        {{"-P", "50"}, 0, ink[0]},
        {{"-W", "60"}, 100, white[100]},
        {{"-G", "2.0"}, 128, gamma[128]},
        {{"-G", "2.0", "-D", "600"}, 200, gamma[200]},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"-Q", "2"});
        const DecodedDotFile d = convert(dir, RgbImage::filled(128, 128, c.value, c.value, c.value), {}, options);
        ASSERT_EQ(d.error, "");
        for (int plane = 0; plane < 3; ++plane) {
            long dots = 0;
            for (const auto& row : d.planes[plane].rows)
                for (long x = 0; x < d.dotsPerRow; ++x) dots += dotAt(row, d.dotsPerRow, x) ? 1 : 0;
            const double coverage = static_cast<double>(dots) / (static_cast<double>(d.dotsPerRow) * d.rowCount);
            // The tolerance is about 82 of the 16384 dots in a plane, or 164 of 32768 at 600 dpi.
            EXPECT_NEAR(coverage, 1.0 - c.conditioned / 255.0, 0.005) << "plane " << plane;
        }
    }
}

// A quality that cannot be used ends the run before any file is opened:
// the input is not looked for and the old output stays as it was.
TEST(Conversion, RefusedQualityTouchesNoFile) {
    TempDir dir;
    const std::string out = dir.file("old.cmy");
    writeFileBytes(out, Bytes{'o', 'l', 'd'});
    // missing.tif does not exist, so a run that opened its input first would stop over that
    // instead of giving this status and message.
    const RunResult run = runInProcess({"-I", dir.file("missing.tif"), "-O", out, "-Q", "3"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "error: -Q takes a print quality (1 or 2), not \"3\"; nothing was read or written\n");
    EXPECT_EQ(readFileBytes(out), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"old.cmy"});
}

}  // namespace
}  // namespace dotplan::test
