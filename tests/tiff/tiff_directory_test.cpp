/*
 * Gives the reader files written by libtiff and files built or damaged byte by byte, then checks
 * the decoded directory, the result and the exact message. Libtiff's own reading is the reference
 * for its files; for hand-made ones the expected values follow from the entries put in. The
 * fixture's single input holds the state of the latest read, so directory() must be consulted
 * before the next one. A refused file has to leave that input closed.
 */
#include <tiffio.h>

#include "tiff_test_files.h"

namespace dotplan::test {
namespace {

// What libtiff itself reads back from a file it wrote.
struct LibtiffView {
    // The zeros and the empty vector remain when libtiff cannot open the file, so the strip count
    // check fails instead of comparing unset values.
    uint32_t width = 0, length = 0;
    std::vector<uint64_t> stripOffsets;
};

LibtiffView libtiffView(const std::string& path) {
    LibtiffView view;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return view;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &view.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &view.length);
    // Libtiff owns the array it hands out, hence the copy before TIFFClose.
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets))
        view.stripOffsets.assign(offsets, offsets + TIFFNumberOfStrips(tif));
    TIFFClose(tif);
    return view;
}

using TiffDirectoryTest = TiffInputTest;

TEST_F(TiffDirectoryTest, LibtiffFilesReadAlikeInBothByteOrders) {
    for (int rowsPerStrip : {0, 16}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "big-endian " << big << ", rows per strip " << rowsPerStrip);
            std::string path = dir.file("lib.tif");
            ASSERT_TRUE(writeTiff(path, RgbImage::filled(37, 50, 1, 2, 3), {big, rowsPerStrip}));
            LibtiffView view = libtiffView(path);
            // 50 rows at 16 per strip make strips of 16, 16, 16 and 2 rows.
            ASSERT_EQ(view.stripOffsets.size(), rowsPerStrip ? 4u : 1u);

            ReadResult r = read(path);
            ASSERT_EQ(r.result, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(directory().bigEndian, big);
            EXPECT_EQ(directory().imageWidth, 37);
            EXPECT_EQ(directory().imageLength, 50);
            EXPECT_EQ(directory().imageLength, 50);
            EXPECT_EQ(directory().bytesPerPixel, 3u);
            EXPECT_EQ(directory().stripCount, view.stripOffsets.size());
            // Only a single strip has its offset in the entry itself; with several, the field
            // locates the array of offsets. The inner cast to uint32_t keeps a high offset from
            // being sign-extended.
            if (rowsPerStrip == 0) {
                EXPECT_EQ(static_cast<uint64_t>(static_cast<uint32_t>(directory().stripOffsets)), view.stripOffsets[0]);
            }
        }
    }
}

TEST_F(TiffDirectoryTest, ShortAndLongValuesDecodeAlike) {
    for (bool big : {false, true}) {
        for (uint16_t type : {kShort, kLong}) {
            SCOPED_TRACE(testing::Message() << "big-endian " << big << ", type " << type);
            // 300 is 0x012C, so both bytes matter: in the wrong order it would read as 0x2C01, or
            // 11265. The length of 0 does not make open refuse the file.
            ASSERT_EQ(readBytes(handMadeTiff(big, with(rgbEntries(0, 0), {256, type, 1, 300}))).result, 1);
            EXPECT_EQ(directory().imageWidth, 300);
            EXPECT_EQ(directory().samplesPerPixel, 3);  // SHORT, filler ignored
        }
    }
}

TEST_F(TiffDirectoryTest, OddHeaderReadsLittleEndian) {
    // Read in the other order, 0x0102 would be 0x0201, so the width proves which order was used.
    // An M as second letter does not select big-endian.
    Bytes bytes = handMadeTiff(false, with(rgbEntries(0, 7), {256, kShort, 1, 0x0102}));
    bytes[0] = 'X';
    bytes[1] = 'M';
    bytes[2] = 7;  // not 42
    ASSERT_EQ(readBytes(bytes).result, 1);
    EXPECT_EQ(directory().imageWidth, 0x0102);
    EXPECT_EQ(directory().imageLength, 7);
}

TEST_F(TiffDirectoryTest, CompressionTestReadsTwoBytesWhateverTheType) {
    // LONG 1 stored little-endian starts 01 00: accepted. Big-endian it
    // starts 00 00 and reads as 0.
    const struct {
        bool big;
        int result;
    } cases[] = {{false, 1}, {true, 0}};
    for (const auto& c : cases) {
        std::string path = writeFile(handMadeTiff(c.big, with(rgbEntries(2, 2), {259, kLong, 1, 1})));
        ReadResult r = read(path);
        EXPECT_EQ(r.result, c.result) << "big-endian " << c.big;
        EXPECT_EQ(r.out, c.result ? "" : "Cannot read compressed file " + path + "\n");
    }
}

TEST_F(TiffDirectoryTest, LaterEntryOfARepeatedTagWins) {
    // The repeats are appended with push_back, because with() would replace the existing entry.
    // Acceptance depends on the last Compression value: the 5 does not end the reading, as the 1
    // after it still counts.
    std::vector<IfdEntry> entries = rgbEntries(100, 4);
    entries.push_back({256, kShort, 1, 200});
    entries.push_back({700, kLong, 1, 1});   // tags the reader does not use
    entries.push_back({259, kShort, 1, 5});  // a later Compression refuses
    entries.push_back({259, kShort, 1, 1});  // and a still later one accepts
    Bytes bytes = handMadeTiff(true, entries);
    ASSERT_EQ(readBytes(bytes).result, 1);
    EXPECT_EQ(directory().imageWidth, 200);
    EXPECT_EQ(directory().compression, 1u);
}

TEST_F(TiffDirectoryTest, EntryCutOffByTheEndOfFileChangesNothing) {
    std::vector<IfdEntry> entries = rgbEntries(100, 4);
    entries.push_back({256, kLong, 1, 200});
    Bytes bytes = handMadeTiff(false, entries);
    // Entries are 12 bytes, so only the last byte of the width's value is lost. In little-endian
    // order that byte is a zero and the 200 itself is still in the file; a reader that used the
    // partial entry would report 200 instead of 100.
    bytes.resize(entryAt(entries.size() - 1) + 11);
    ASSERT_EQ(readBytes(bytes).result, 1);
    EXPECT_EQ(directory().imageWidth, 100);
}

TEST_F(TiffDirectoryTest, FilesWithoutCompressionOneAreRefusedAndClosed) {
    const Bytes good = handMadeTiff(false, rgbEntries(2, 2));
    auto countSetTo = [&](uint32_t n) {
        // Each case damages a fresh copy in one field. The nine valid entries, Compression 1 among
        // them, are still in place, so the count alone causes the refusal; 32768 and 65535 both
        // have the top bit of the 16-bit field set.
        Bytes b = good;
        put16(b, 8, n, false);
        return b;
    };
    Bytes farIfd = good;
    put32(farIfd, 4, 100000, false);
    const struct {
        const char* title;
        Bytes bytes;
    } cases[] = {
        {"missing Compression", handMadeTiff(false, without(rgbEntries(2, 2), 259))},
        {"Compression 5", handMadeTiff(true, with(rgbEntries(2, 2), {259, kShort, 1, 5}))},
        {"entry count 0", countSetTo(0)},
        {"entry count 32768", countSetTo(32768)},
        {"entry count 65535", countSetTo(65535)},
        {"IFD past the end of the file", farIfd},
        {"empty file", {}},
    };
    for (const auto& c : cases) {
        std::string path = writeFile(c.bytes);
        ReadResult r = read(path);
        // EXPECT lets the remaining cases run after a failure, and the title tells which one
        // failed.
        EXPECT_EQ(r.result, 0) << c.title;
        EXPECT_EQ(r.out, "Cannot read compressed file " + path + "\n") << c.title;
        EXPECT_FALSE(input.isOpen()) << c.title << ": input left open";
    }
}

TEST_F(TiffDirectoryTest, LibtiffCompressedFilesAreRefused) {
    // The braces give both constants the same type, which the initializer list needs for its
    // element type to be deduced.
    for (uint16_t compression : {uint16_t{COMPRESSION_LZW}, uint16_t{COMPRESSION_PACKBITS}}) {
        std::string path = dir.file("packed.tif");
        ASSERT_TRUE(writeTiff(path, RgbImage::filled(16, 8, 9, 9, 9), {false, 0, false, compression}));
        ReadResult r = read(path);
        EXPECT_EQ(r.result, 0) << compression;
        EXPECT_EQ(r.out, "Cannot read compressed file " + path + "\n");
    }
}

TEST_F(TiffDirectoryTest, UnopenableFileIsReported) {
    std::string path = dir.file("absent.tif");
    ReadResult r = read(path);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "File named " + path + " cannot be opened\n");
}

TEST_F(TiffDirectoryTest, EachReadStartsAfresh) {
    ASSERT_EQ(readBytes(handMadeTiff(false, rgbEntries(100, 4))).result, 1);
    // A failed open must also clear what the previous file left: the width goes from 100 to 0.
    EXPECT_EQ(read(dir.file("absent.tif")).result, 0);
    EXPECT_EQ(directory().imageWidth, 0);
    EXPECT_FALSE(input.isOpen());

    // 90 bytes are 5 * 6 pixels of 3 bytes, which makes the file 512 + 90 = 602 bytes long.
    Bytes second = handMadeTiff(true, rgbEntries(5, 6), Bytes(90, 0));
    ASSERT_EQ(read(writeFile(second, "second.tif")).result, 1);
    EXPECT_EQ(directory().imageWidth, 5);
    EXPECT_EQ(directory().imageLength, 6);
    EXPECT_EQ(input.fileSize(), static_cast<int64_t>(second.size()));
    input.close();
    // Closing an input that is already closed must do no harm.
    input.close();
    EXPECT_FALSE(input.isOpen());
}

}  // namespace
}  // namespace dotplan::test
