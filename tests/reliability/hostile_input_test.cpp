// Hostile input files, run through the whole executable: each is refused
// with its message and exit status 1, no output file appears, an existing
// output file keeps every byte, and the refusal costs no memory in
// proportion to a size the file only claims.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_run.h"
#include "e2e/dot_file_reader.h"
#include "libtiff_files.h"
#include "test_support.h"
#include "tiff/tiff_test_files.h"

namespace dotplan::test {
namespace {

// A refused run holds its 64 KB input buffer and little else. The limits
// are far below what any of the sizes claimed below would take (the
// smallest, 19200 by 5000 pixels, would take about 4.5 GB), and above what
// the sanitizer build's own bookkeeping takes. The child's peak also counts
// the test process's pages it was forked with (see ChildRun).
constexpr long kAddressSpaceMb = 256;
constexpr long kExtraPeakMemoryKb = 32 * 1024;

struct HostileCase {
    const char* title;
    std::function<Bytes()> make;
    // The whole console output; "@" stands for the input file name.
    std::string message;
    std::vector<std::string> options = {};
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.title; }

std::string withName(std::string text, const std::string& name) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + name.size()))
        text.replace(at, 1, name);
    return text;
}

Bytes cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes withEntryCount(Bytes bytes, uint32_t count) {
    put16(bytes, 8, count, false);
    return bytes;
}

Bytes randomBytes(size_t size) {
    std::mt19937 generator(20240601);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// A directory of `width` by `length` RGB pixels whose pixel bytes, if any,
// are the 64 bytes after the directory: a small file claiming a large image.
Bytes claimedImage(uint32_t width, uint32_t length) { return handMadeTiff(false, rgbEntries(width, length), Bytes(64, 0x80)); }

// Several strips: the offset array at kDataAt, `strips` entries; each strip
// `rowsPerStrip` rows of `width` pixels follows the array.
std::vector<IfdEntry> stripEntries(uint32_t width, uint32_t length, uint32_t strips, uint32_t arrayAt = kDataAt) {
    return with(with(rgbEntries(width, length), {273, kLong, strips, arrayAt}), {278, kLong, 1, 2});
}

Bytes stripArray(uint32_t strips, uint32_t stripBytes, uint32_t firstAt) {
    Bytes data(4 * strips + strips * stripBytes, 0x40);
    for (uint32_t k = 0; k < strips; ++k) put32(data, 4 * k, firstAt + k * stripBytes, false);
    return data;
}

const std::string kCompressed = "Cannot read compressed file @\n";
const std::string kNoRowsPerStrip =
    "Cannot read @: its rows lie in several strips (or in tiles) without a usable RowsPerStrip\n";
const std::string kRowsOutside = "Cannot read @: image rows lie outside the file\n";
const std::string kOneSample =
    "Cannot read @: 1 sample(s) per pixel; only 8-bit RGB pixels of 3 or 4 bytes can be read\n";

std::string notRgb(const std::string& reason) {
    return "Cannot read @: " + reason + "; save it as 8-bit RGB with the samples stored pixel by pixel\n";
}

const Bytes kValid = handMadeTiff(false, rgbEntries(4, 4), Bytes(48, 0x80));

const HostileCase kHostileCases[] = {
    {"EmptyFile", [] { return Bytes{}; }, kCompressed},
    {"RandomBytes", [] { return randomBytes(4096); }, kCompressed},
    {"HeaderOnly", [] { return Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}; }, kCompressed},
    {"HeaderCutShort", [] { return Bytes{'M', 'M', 0, 42, 0}; }, kCompressed},
    {"DirectoryCutBeforeCompression", [] { return cut(kValid, entryAt(3)); }, kCompressed},
    {"DirectoryCutInsideAnEntry", [] { return cut(kValid, entryAt(4) + 6); }, kNoRowsPerStrip},
    {"DirectoryOffsetPastTheEnd", [] { Bytes b = kValid; put32(b, 4, 1u << 20, false); return b; }, kCompressed},
    {"DirectoryOffsetAtTheLastByte", [] { Bytes b = kValid; put32(b, 4, static_cast<uint32_t>(b.size() - 1), false); return b; },
     kCompressed},
    {"EntryCountZero", [] { return withEntryCount(kValid, 0); }, kCompressed},
    {"EntryCount32768", [] { return withEntryCount(kValid, 32768); }, kCompressed},
    {"EntryCount65535", [] { return withEntryCount(kValid, 65535); }, kCompressed},
    {"EntryCountBeyondTheFile", [] { return cut(withEntryCount(kValid, 32767), kDataAt); }, kRowsOutside},
    {"NoCompressionEntry", [] { return handMadeTiff(false, without(rgbEntries(4, 4), 259), Bytes(48)); }, kCompressed},
    {"Lzw", [] { return libtiffRgbBytes(COMPRESSION_LZW); }, kCompressed},
    {"PackBits", [] { return libtiffRgbBytes(COMPRESSION_PACKBITS); }, kCompressed},
    {"Deflate", [] { return libtiffRgbBytes(COMPRESSION_ADOBE_DEFLATE); }, kCompressed},
    {"Jpeg", [] { return libtiffRgbBytes(COMPRESSION_JPEG); }, kCompressed},
    {"Grey8Bit", [] { return libtiffBytes(LibtiffKind::Grey8); }, kOneSample},
    {"Grey1Bit", [] { return libtiffBytes(LibtiffKind::Grey1); }, kOneSample},
    {"Palette", [] { return libtiffBytes(LibtiffKind::Palette); }, kOneSample},
    {"Tiled", [] { return libtiffBytes(LibtiffKind::Tiled); }, kNoRowsPerStrip},
    // Read as 8-bit RGB these would print noise or wrong colours.
    {"Rgb16", [] { return libtiffBytes(LibtiffKind::Rgb16); }, notRgb("its samples have 16 bits, not 8")},
    {"Rgb16At600Dpi", [] { return libtiffBytes(LibtiffKind::Rgb16); }, notRgb("its samples have 16 bits, not 8"),
     {"-D", "600", "-C", "2"}},
    {"Cmyk", [] { return libtiffBytes(LibtiffKind::Cmyk); }, notRgb("it holds CMYK (separated) colours, not RGB")},
    {"PlanarSeparate", [] { return libtiffBytes(LibtiffKind::PlanarSeparate); },
     notRgb("its colours are stored in separate planes, not pixel by pixel")},
    {"YCbCr", [] { return libtiffBytes(LibtiffKind::YCbCr); }, notRgb("it holds YCbCr colours, not RGB")},
    {"YCbCrSubsampled", [] { return libtiffBytes(LibtiffKind::YCbCrSubsampled); }, notRgb("it holds YCbCr colours, not RGB")},
    {"CieLab", [] { return libtiffBytes(LibtiffKind::CieLab); }, notRgb("it holds CIE L*a*b* colours, not RGB")},
    {"IccLab", [] { return libtiffBytes(LibtiffKind::IccLab); }, notRgb("it holds CIE L*a*b* colours, not RGB")},
    {"ItuLab", [] { return libtiffBytes(LibtiffKind::ItuLab); }, notRgb("it holds CIE L*a*b* colours, not RGB")},
    {"SeveralStripsRowsPerStripZero",
     [] { return handMadeTiff(false, with(stripEntries(4, 4, 2), {278, kShort, 1, 0}), stripArray(2, 24, kDataAt + 8)); },
     kNoRowsPerStrip},
    {"SeveralStripsNoRowsPerStrip",
     [] { return handMadeTiff(false, without(stripEntries(4, 4, 2), 278), stripArray(2, 24, kDataAt + 8)); },
     kNoRowsPerStrip},
    {"StripOffsetPastTheEnd", [] { return handMadeTiff(false, with(rgbEntries(4, 4), {273, kLong, 1, 1u << 30}), Bytes(48)); },
     kRowsOutside},
    {"StripOffsetArrayPastTheEnd", [] { return handMadeTiff(false, stripEntries(4, 4, 2, 1u << 30), stripArray(2, 24, kDataAt + 8)); },
     "Cannot read @: the strip offsets lie beyond the end of the file\n"},
    {"LastStripPastTheEnd",
     [] { Bytes b = handMadeTiff(false, stripEntries(4, 4, 2), stripArray(2, 24, kDataAt + 8)); put32(b, kDataAt + 4, 1u << 24, false); return b; },
     kRowsOutside},
    {"MillionStripsArrayPastTheEnd", [] { return handMadeTiff(false, stripEntries(1, 999999, 500000), Bytes(64)); },
     "Cannot read @: the strip offsets lie beyond the end of the file\n"},
    {"PixelDataCutHalfway", [] { return cut(handMadeTiff(false, rgbEntries(32, 16), Bytes(1536, 0x80)), kDataAt + 768); },
     kRowsOutside},
    {"WidthTimesHeightWrapsToZero", [] { return claimedImage(16384, 262144); }, kRowsOutside},
    {"WidthTimesHeightOverflows", [] { return claimedImage(19200, 223697); }, kRowsOutside},
    {"LargeImageInASmallFile", [] { return claimedImage(19200, 5000); }, kRowsOutside},
    {"WidestPackBitsImageInASmallFile", [] { return claimedImage(38096, 999999); }, kRowsOutside, {"-C", "2"}},
    {"AllOnesSizes", [] { return claimedImage(0xFFFFFFFFu, 0xFFFFFFFFu); },
     "Cannot read @: 4294967295 rows, more than the 999999 rows a dot file can hold\n"},
    {"AllOnesWidth", [] { return claimedImage(0xFFFFFFFFu, 1); },
     "Cannot read @: rows of 4294967295 dots, more than the 19200 dots of a pair-encoded row (\"-C 2\" allows 38096)\n"},
    {"AllOnesWidthAt600Dpi", [] { return claimedImage(0xFFFFFFFFu, 1); },
     "Cannot read @: rows of 8589934590 dots, more than the 38096 dots of a PackBits row\n", {"-D", "600", "-C", "2"}},
};

class HostileInput : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, RefusedWithoutTouchingTheOutput) {
    const HostileCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.tif");
    const std::string out = dir.file("out.cmy");
    writeFileBytes(in, c.make());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-I", in, "-O", out});
    ChildOptions limits;
    if (!kSanitizerBuild) limits.addressSpaceMb = kAddressSpaceMb;
    const Bytes old = {'o', 'l', 'd', 0x00, 0x0D, 0x0A, 0x1B, 0xFF};

    for (bool oldOutput : {false, true}) {
        SCOPED_TRACE(oldOutput ? "old output present" : "no output yet");
        if (oldOutput) writeFileBytes(out, old);
        const ChildRun run = runDotplanChild(args, limits);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, withName(c.message, in));
        EXPECT_LT(run.peakMemoryKb, run.parentPeakKb + kExtraPeakMemoryKb);
        if (oldOutput) {
            EXPECT_EQ(readFileBytes(out), old);
            EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"in.tif", "out.cmy"}));
        } else {
            EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.tif"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Files that print correctly keep printing: the same file written by
// libtiff as 8-bit RGB, with the fields the sample check reads set to their
// printable values or left out, gives the dot file it gave before.
TEST(PrintableFiles, EightBitRgbFromLibtiffIsConverted) {
    for (const TiffLayout layout : {TiffLayout{false, 4, false, 1}, TiffLayout{true, 4, false, 1},
                                    TiffLayout{false, 0, true, 1}, TiffLayout{true, 0, true, 1}}) {
        SCOPED_TRACE(std::string(layout.bigEndian ? "big-endian" : "little-endian") + (layout.extraSample ? " RGBA" : " RGB"));
        TempDir dir;
        const std::string in = dir.file("in.tif");
        const std::string out = dir.file("out.cmy");
        RgbImage image = RgbImage::filled(32, 16, 250, 240, 230);
        for (int x = 0; x < image.width; ++x) image.set(x, x / 2, 20, 120, 220);
        ASSERT_TRUE(writeTiff(in, image, layout));
        const ChildRun run = runDotplanChild({"-I", in, "-O", out});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "fileREv = 1\n");
        const DecodedDotFile d = decodeDotFile(readFileBytes(out));
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.rowCount, 16);
        EXPECT_EQ(d.dotsPerRow, 32);
    }
}

}  // namespace
}  // namespace dotplan::test
