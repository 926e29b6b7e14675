// Plane streams: bit packing, the two row encodings (PackBits read back by
// libtiff's own decoder), framing, the row window and the row buffer limits.
#include <tiffio.h>

#include <random>

#include "dot_file_fixture.h"

namespace dotplan::test {
namespace {

Bytes repeated(size_t n, uint8_t v) { return Bytes(n, v); }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Both ends are included. The counter is an int, so the loop would still end with `to` at 0xFF,
// where a uint8_t counter would wrap to 0.
Bytes ascending(uint8_t from, uint8_t to) {
    Bytes bytes;
    for (int v = from; v <= to; ++v) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// Packed bytes that never repeat next to each other: AA 55 AA 55 ...
Bytes alternating(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = i % 2 ? 0x55 : 0xAA;
    return bytes;
}

// The dots that pack into the given bytes (width a multiple of 8).
Bytes unpackedDots(const Bytes& packed) {
    // Bit 7 becomes the first dot, the order packRow uses for full bytes: 0xAA gives FF 00 FF 00
    // FF 00 FF 00. A right-aligned partial last byte can't be made here; RowBufferLimits cuts the
    // dots afterwards to get one.
    Bytes dots;
    for (uint8_t byte : packed)
        for (int bit = 7; bit >= 0; --bit) dots.push_back(byte >> bit & 1 ? 0xFF : 0x00);
    return dots;
}

Bytes encodeWith(bool packBits, const Bytes& packed) {
    // Pairs need at most two bytes for each packed byte, and PackBits needs less from the second
    // byte on; the 16 spare bytes cover the shortest rows. The 0xEE fill makes a counted but
    // unwritten byte show up in the comparison.
    Bytes out(2 * packed.size() + 16, 0xEE);
    const int32_t n = packBits ? encodePackBits(packed.data(), static_cast<int32_t>(packed.size()), out.data())
                               : encodePairs(packed.data(), static_cast<int32_t>(packed.size()), out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(PackRow, BitsMsbFirstAndTheLastByteRightAligned) {
    struct Case {
        Bytes dots;
        Bytes packed;
    };
    // A worked partial byte: of 11 dots the last three are FF 00 FF. They take bits 2, 1 and 0,
    // which gives 0x05 and not 0xA0.
    const Case cases[] = {
        {{0xFF, 0, 0, 0, 0, 0, 0, 0xFF}, {0x81}},
        {{0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0xFF}, {0x81, 0x05}},
        {whiteRow(8), {0x00}},
        {{0xFF}, {0x01}},
        {{0xFF, 0, 0}, {0x04}},
        {repeated(9, 0xFF), {0xFF, 0x01}},
        {{0x01, 0xFE, 0x80, 0x7F, 0xFF, 0, 0, 0}, {0x08}},  // only FF is a dot
        {{}, {}},
    };
    for (const Case& c : cases) {
        Bytes row = c.dots;
        // The guard also gives the empty case a byte to point at. There row.back() is the first
        // byte, so even a single byte written for no dots is noticed.
        row.push_back(0x5A);  // a guard byte past the row
        // Source and destination are the same buffer, so packing must not overwrite dots it has
        // yet to read.
        EXPECT_EQ(packRow(row.data(), static_cast<int32_t>(c.dots.size()), row.data()), static_cast<int32_t>(c.packed.size()));
        EXPECT_EQ(Bytes(row.begin(), row.begin() + static_cast<long>(c.packed.size())), c.packed);
        EXPECT_EQ(row.back(), 0x5A);
    }
    // The fixed seed gives the same dots on every run. Widths 1 to 100 cover each remainder modulo
    // 8 many times.
    std::mt19937 random(7);
    for (int width = 1; width <= 100; ++width) {
        Bytes dots(static_cast<size_t>(width));
        for (uint8_t& d : dots) d = random() % 2 ? 0xFF : 0x00;
        // packRow overwrites its input here, so the reference packs the untouched copy.
        Bytes row = dots;
        const int32_t n = packRow(row.data(), width, row.data());
        EXPECT_EQ(Bytes(row.begin(), row.begin() + n), referencePack(dots)) << "width " << width;
    }
}

TEST(RowEncoders, DocumentedExamples) {
    struct Case {
        const char* name;
        bool packBits;
        Bytes packed;
        Bytes encoded;
    };
    // A pair is the run length less one, then the value: 300 equal bytes split into 256 (FF) and
    // 44 (2B). A PackBits control below 0x80 announces control + 1 literal bytes, one above it 257
    // - control repeats. After an open literal, two equal bytes stay in it (02 AA BB BB), while
    // three start a repeat (00 AA FE BB). In "literal closes at 128" the 126 ascending bytes take
    // two of the four 05s to fill the literal, and the other two become FF 05.
    const Case cases[] = {
        {"white byte", false, {0x00}, {0x00, 0x00}},
        {"300 equal", false, repeated(300, 0x3C), {0xFF, 0x3C, 0x2B, 0x3C}},
        {"256 equal", false, repeated(256, 0x3C), {0xFF, 0x3C}},
        {"257 equal", false, repeated(257, 0x3C), {0xFF, 0x3C, 0x00, 0x3C}},
        {"pairs of differing bytes", false, {0xAA, 0xBB, 0xBB}, {0x00, 0xAA, 0x01, 0xBB}},
        {"130 equal", true, repeated(130, 0x3C), {0x81, 0x3C, 0xFF, 0x3C}},
        {"129 equal", true, repeated(129, 0x3C), {0x81, 0x3C, 0x00, 0x3C}},
        {"128 equal", true, repeated(128, 0x3C), {0x81, 0x3C}},
        {"AA BB", true, {0xAA, 0xBB}, {0x01, 0xAA, 0xBB}},
        {"AA AA BB", true, {0xAA, 0xAA, 0xBB}, {0xFF, 0xAA, 0x00, 0xBB}},
        {"AA BB BB", true, {0xAA, 0xBB, 0xBB}, {0x02, 0xAA, 0xBB, 0xBB}},
        {"AA BB BB BB", true, {0xAA, 0xBB, 0xBB, 0xBB}, {0x00, 0xAA, 0xFE, 0xBB}},
        {"literal closes at 128", true, ascending(0x01, 0x7E) + repeated(4, 0x05),
         Bytes{0x7F} + ascending(0x01, 0x7E) + Bytes{0x05, 0x05, 0xFF, 0x05}},
        {"129 differing bytes", true, alternating(129),
         Bytes{0x7F} + alternating(128) + Bytes{0x00, 0xAA}},
        {"single byte", true, {0xAA}, {0x00, 0xAA}},
        {"empty row", true, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeWith(c.packBits, c.packed), c.encoded) << c.name;
}

// Writes the encoded row as the raw strip of a one-row, one-bit PackBits
// image and has libtiff decode it.
bool libtiffUnpack(const std::string& path, const Bytes& encoded, size_t packedLength, Bytes* packed) {
    TIFF* out = TIFFOpen(path.c_str(), "w");
    if (!out) return false;
    // Eight one-bit pixels per packed byte make the decoded strip exactly packedLength bytes long.
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(packedLength * 8));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 1u);
    const tmsize_t size = static_cast<tmsize_t>(encoded.size());
    // The raw call stores the bytes without encoding them; the compression tag only tells the
    // reader how to decode them. The cast is needed because libtiff takes a non-const pointer.
    const bool written = TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(encoded.data()), size) == size;
    // Closing writes the image directory, so it must come before the file is opened again. It also
    // comes before the check of `written`, so a failed write doesn't leak the handle.
    TIFFClose(out);
    if (!written) return false;
    TIFF* in = TIFFOpen(path.c_str(), "r");
    if (!in) return false;
    // Bytes the decoder leaves untouched stay 0xEE and don't pass for decoded zeros.
    packed->assign(packedLength, 0xEE);
    const tmsize_t got = TIFFReadEncodedStrip(in, 0, packed->data(), static_cast<tmsize_t>(packedLength));
    TIFFClose(in);
    return got == static_cast<tmsize_t>(packedLength);
}

std::vector<Bytes> roundTripRows() {
    std::vector<Bytes> rows;
    // Lengths up to 300 cross both record limits, 128 bytes for PackBits and 256 for pairs: as a
    // lone run, as a run between two other bytes, and as bytes that never repeat.
    for (size_t run = 1; run <= 300; ++run) {
        rows.push_back(repeated(run, 0x5A));
        rows.push_back(Bytes{0x11} + repeated(run, 0x00) + Bytes{0x22});
        rows.push_back(alternating(run));
    }
    // Runs of one to four bytes begin just before, at and just after the point where a literal is
    // full at 128 bytes.
    for (size_t literal = 125; literal <= 131; ++literal)
        for (size_t run = 1; run <= 4; ++run) rows.push_back(alternating(literal) + repeated(run, 0x07));
    for (size_t run : {127, 128, 129, 130, 255, 256, 257, 258}) rows.push_back(Bytes{0x01, 0x02} + repeated(run, 0xFF));
    // The longest row the 4800-byte row buffer takes in PackBits: 4762 bytes plus 38 control
    // bytes.
    rows.push_back(alternating(4762));
    std::mt19937 random(2024);
    const uint8_t alphabet[] = {0x00, 0xFF, 0xAA, 0x55};
    for (int i = 0; i < 300; ++i) {
        Bytes row;
        const size_t length = 1 + random() % 700;
        while (row.size() < length) {
            // About one run in ten is 100 to 299 bytes long, the others one to four. The small
            // alphabet often puts equal values side by side, so runs also merge.
            const size_t run = random() % 10 == 0 ? 100 + random() % 200 : 1 + random() % 4;
            const uint8_t v = random() % 3 ? alphabet[random() % 4] : static_cast<uint8_t>(random());
            row.insert(row.end(), run, v);
        }
        // The last run may overshoot the length and is cut here. The length is at least 1, which
        // the test relies on when it prints packed[0].
        row.resize(length);
        rows.push_back(row);
    }
    return rows;
}

TEST(RowEncoders, PackBitsReadsBackThroughLibtiffAndPairsStayMaximal) {
    TempDir dir;
    const std::string path = dir.file("row.tif");
    for (const Bytes& packed : roundTripRows()) {
        SCOPED_TRACE(testing::Message() << "row of " << packed.size() << " bytes starting " << int(packed[0]));
        const Bytes packBits = encodeWith(true, packed);
        // The worst case is one control byte for every 128 bytes begun: 129 differing bytes may
        // take 129 + 2 = 131.
        EXPECT_LE(packBits.size(), packed.size() + (packed.size() + 127) / 128);
        Bytes decoded;
        ASSERT_TRUE(libtiffUnpack(path, packBits, packed.size(), &decoded));
        EXPECT_EQ(decoded, packed);
        // Steps from control byte to control byte: a literal record is control + 2 bytes long, a
        // repeat record always two.
        for (size_t i = 0; i < packBits.size();) {
            // PackBits decoders skip 0x80 as a no-op, while decodePackBits would read it as 129
            // repeats, so the encoder must not write it.
            EXPECT_NE(packBits[i], 0x80);
            i += packBits[i] < 0x80 ? packBits[i] + 2u : 2u;
        }

        const Bytes pairs = encodeWith(false, packed);
        EXPECT_EQ(decodePairs(pairs), packed);
        // A pair record covers every following equal byte it can.
        for (size_t i = 2; i + 1 < pairs.size(); i += 2) {
            // Two neighbouring records may share a value only when the first is full, as in FF 3C
            // 2B 3C.
            if (pairs[i + 1] == pairs[i - 1]) {
                EXPECT_EQ(pairs[i - 2], 0xFF) << "record at " << i;
            }
        }
    }
}

class PlaneEncoding : public DotFileTest {
protected:
    struct Result {
        int64_t size;
        Bytes bytes;
    };
    // The cyan plane's stream; counted without a sink, the same size. Rows
    // the row buffer cannot hold: size -1, no bytes.
    static Result encode(const TestPlanes& planes, RowWindow window, int32_t mode) {
        EncodedPlanes coded;
        // A refusal becomes size -1 here; a test that needs the code itself calls
        // TestPlanes::encode.
        if (planes.encode(mode, coded) != DotFileCode::kOk) return Result{-1, {}};
        MemorySink sink;
        Result r;
        r.size = encodePlane(coded, 0, window, &sink);
        r.bytes = sink.bytes();
        EXPECT_FALSE(sink.failed());
        // The second pass over the same coded rows also shows that writing doesn't use them up.
        EXPECT_EQ(encodePlane(coded, 0, window, nullptr), r.size);
        return r;
    }
    // The expected framing, built by hand: six bytes before the records and four after, so a
    // stream without rows is 10 bytes long.
    static Bytes stream(uint8_t digit, const Bytes& records) {
        return Bytes{0x1B, 0x3B, 0x41, 0x1B, 0x3B, digit} + records + Bytes{0x1B, 0x3B, 0x42, 0x00};
    }
};

TEST_F(PlaneEncoding, AnnouncementEncodingAndWindowByMode) {
    // Row 1 packs into 81 00 00 (the last byte holds four dots), row 2 into 00 00 00.
    const Bytes pairRecords = {0x1B, 0x26, 0, 4, 0x00, 0x81, 0x01, 0x00, 0x1B, 0x26, 0, 2, 0x02, 0x00};
    const Bytes packBitsRecords = {0x1B, 0x26, 0, 4, 0x02, 0x81, 0x00, 0x00, 0x1B, 0x26, 0, 2, 0xFE, 0x00};
    struct Case {
        int32_t mode;
        uint8_t digit;
        const Bytes& records;
    };
    // Only mode 2 selects PackBits. Modes 1 to 3 are announced by their own digit, and the values
    // outside that range tried here by '0' with pair records.
    const Case cases[] = {
        {1, '1', pairRecords}, {2, '2', packBitsRecords}, {3, '3', pairRecords},
        {0, '0', pairRecords}, {-4, '0', pairRecords},    {7, '0', pairRecords},
    };
    // The window {1, 2} is a first row and a count. Rows 0 and 3 hold dots of their own, so a
    // window off by one changes the records.
    const DotRows rows = {rowWithDots(20, {5}), rowWithDots(20, {0, 7}), whiteRow(20), rowWithDots(20, {19})};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        const TestPlanes planes(rows);
        Result r = encode(planes, {1, 2}, c.mode);
        EXPECT_EQ(r.bytes, stream(c.digit, c.records));
        EXPECT_EQ(r.size, static_cast<int64_t>(r.bytes.size()));
        // Encoding leaves the dots as they were: a plane can be written again.
        EXPECT_EQ(encode(planes, {1, 2}, c.mode).bytes, r.bytes);
        // Every row is coded whatever the window, so row 0 would show it if packing had been done
        // in the caller's dots.
        EXPECT_EQ(Bytes(planes.bytes[0].begin(), planes.bytes[0].begin() + 20), rows[0]);

        Result empty = encode(planes, {0, 0}, c.mode);
        EXPECT_EQ(empty.bytes, stream(c.digit, {}));
        EXPECT_EQ(empty.size, 10);
    }
}

TEST_F(PlaneEncoding, RowRecordLengths) {
    struct Case {
        const char* name;
        Bytes dots;
        Bytes record;  // the whole record, or its first bytes when longer
    };
    const Case cases[] = {
        {"all-white row of 8 dots", whiteRow(8), {0x1B, 0x26, 0x00, 0x02, 0x00, 0x00}},
        {"300 equal packed bytes", repeated(2400, 0xFF), {0x1B, 0x26, 0x00, 0x04, 0xFF, 0xFF, 0x2B, 0xFF}},
        {"300 encoded bytes", unpackedDots(alternating(150)), {0x1B, 0x26, 0x01, 0x2C, 0x00, 0xAA, 0x00, 0x55}},
    };
    for (const Case& c : cases) {
        Result r = encode(TestPlanes({c.dots}), {0, 1}, 1);
        // Guards the iterators and the reads of bytes 8 and 9 below.
        ASSERT_GE(r.bytes.size(), 6 + c.record.size() + 4) << c.name;
        EXPECT_EQ(Bytes(r.bytes.begin() + 6, r.bytes.begin() + 6 + static_cast<long>(c.record.size())), c.record)
            << c.name;
        // The length field follows the six-byte start and 1B 26, high byte first: 01 2C is 300. It
        // counts encoded bytes, not packed ones.
        const size_t n = static_cast<size_t>(r.bytes[8]) << 8 | r.bytes[9];
        EXPECT_EQ(r.bytes.size(), 6 + 4 + n + 4) << c.name;
    }
}

TEST_F(PlaneEncoding, RowBufferLimits) {
    struct Case {
        int32_t mode;
        int32_t width;
        bool accepted;
    };
    // The widest rows hold packed bytes that never repeat: the longest
    // encoded form, exactly the 4800-byte buffer.
    const Case cases[] = {
        {1, 19200, true}, {1, 19201, false}, {3, 19208, false}, {2, 38096, true}, {2, 38097, false},
    };
    // In pairs 19200 dots are 2400 packed bytes and 4800 encoded; one dot more begins byte 2401
    // and needs 4802. In PackBits 38096 dots need 4762 + 38 = 4800, and 38097 need 4801.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.width << " dots");
        Bytes dots = unpackedDots(alternating(static_cast<size_t>(c.width + 7) / 8));
        // The byte count was rounded up, so this cuts the row back to the exact width and leaves a
        // partial last byte at 19201 and 38097.
        dots.resize(static_cast<size_t>(c.width));
        const TestPlanes planes({dots});
        Result r = encode(planes, {0, 1}, c.mode);
        if (c.accepted) {
            ASSERT_EQ(r.bytes.size(), 6u + 4 + 4800 + 4);
            // 0x12C0 is 4800, the length field of a full buffer.
            EXPECT_EQ(r.bytes[8], 0x12);
            EXPECT_EQ(r.bytes[9], 0xC0);
            const Bytes encoded(r.bytes.begin() + 10, r.bytes.end() - 4);
            const Bytes packed = c.mode == 2 ? decodePackBits(encoded) : decodePairs(encoded);
            EXPECT_EQ(packed, referencePack(dots));
        } else {
            EXPECT_EQ(r.size, -1);
            EncodedPlanes coded;
            // The refusal comes from EncodedPlanes::init, which sees the width and mode but no
            // dots, so a white row this wide is refused too.
            EXPECT_EQ(planes.encode(c.mode, coded), DotFileCode::kRowTooWide);
        }
    }
}

TEST_F(PlaneEncoding, WindowPastThePlaneIsRefused) {
    const TestPlanes planes({whiteRow(8), whiteRow(8)});
    // First row 1 and two rows would end at row 3 of a two-row plane.
    Result r = encode(planes, {1, 2}, 1);
    EXPECT_EQ(r.size, -1);
    EXPECT_TRUE(r.bytes.empty());
    EncodedPlanes coded;
    // Coding succeeds because it knows nothing of the window; the refusal comes only on writing,
    // as -1 from encodePlane and as a code from writeDotFile.
    ASSERT_EQ(planes.encode(1, coded), DotFileCode::kOk);
    MemorySink sink;
    EXPECT_EQ(writeDotFile(coded, {1, 2}, DotFileFormat{}, sink).code, DotFileCode::kWindowOutside);
}

}  // namespace
}  // namespace dotplan::test
