// The word-at-a-time packing, run scans and row scan against the plain
// byte-by-byte versions they replaced (kept here as the reference): the same
// bytes for every byte value, run length, record boundary and row width.
#include <random>

#include "dot_file_fixture.h"

namespace dotplan::test {
namespace {

namespace reference {

int32_t packRow(uint8_t* dots, int32_t width) {
    const int32_t fullBytes = width / 8;
    for (int32_t k = 0; k < fullBytes; ++k) {
        uint8_t byte = 0;
        for (int32_t bit = 0; bit < 8; ++bit) byte = static_cast<uint8_t>((byte << 1) | (dots[8 * k + bit] == 0xFF));
        dots[k] = byte;
    }
    const int32_t remaining = width % 8;
    if (remaining == 0) return fullBytes;
    uint8_t byte = 0;
    for (int32_t j = 0; j < remaining; ++j)
        byte = static_cast<uint8_t>((byte << 1) | (dots[8 * fullBytes + j] == 0xFF));
    dots[fullBytes] = byte;
    return fullBytes + 1;
}

int32_t encodePairs(const uint8_t* packed, int32_t n, uint8_t* out) {
    int32_t written = 0;
    for (int32_t i = 0; i < n;) {
        int32_t run = 1;
        while (i + run < n && run < 256 && packed[i + run] == packed[i]) ++run;
        out[written++] = static_cast<uint8_t>(run - 1);
        out[written++] = packed[i];
        i += run;
    }
    return written;
}

int32_t repeatRecord(const uint8_t* packed, int32_t n, int32_t start, uint8_t* out) {
    int32_t run = 1;
    while (start + run < n && run < 128 && packed[start + run] == packed[start]) ++run;
    out[0] = static_cast<uint8_t>(257 - run);
    out[1] = packed[start];
    return run;
}

int32_t literalLength(const uint8_t* packed, int32_t n, int32_t start) {
    int32_t end = start + 1;
    while (end < n) {
        if (end - start == 128) break;
        if (end - 2 > start && packed[end] == packed[end - 1] && packed[end - 1] == packed[end - 2]) {
            end -= 2;
            break;
        }
        ++end;
    }
    return end - start;
}

int32_t encodePackBits(const uint8_t* packed, int32_t n, uint8_t* out) {
    int32_t written = 0;
    for (int32_t i = 0; i < n;) {
        if (i + 1 < n && packed[i + 1] == packed[i]) {
            i += repeatRecord(packed, n, i, out + written);
            written += 2;
            continue;
        }
        const int32_t length = literalLength(packed, n, i);
        out[written++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + written, packed + i, static_cast<size_t>(length));
        written += length;
        i += length;
    }
    return written;
}

}  // namespace reference

// Bytes next to FF that must not count as a dot, and the two real dot values.
constexpr uint8_t kNearDots[] = {0x00, 0xFF, 0xFE, 0x7F, 0x80, 0xEF, 0xF7, 0xFB, 0xFD, 0xBF, 0xDF, 0x01};

// A row of width bytes in one of several shapes: uniform random bytes, dots
// mixed with their near misses, runs of 1 to 300 equal bytes, runs of 1 to 4
// (around the three-byte repeat threshold), or all one value.
Bytes makeRow(std::mt19937& random, size_t width, int shape) {
    Bytes row;
    row.reserve(width);
    const uint8_t few[] = {0x00, 0xFF, 0xAA, static_cast<uint8_t>(random())};
    while (row.size() < width) {
        size_t run = 1;
        uint8_t value = 0;
        switch (shape) {
            case 0: value = static_cast<uint8_t>(random()); break;
            case 1: value = kNearDots[random() % sizeof kNearDots]; break;
            case 2: run = 1 + random() % 300, value = few[random() % 4]; break;
            case 3: run = 1 + random() % 4, value = few[random() % 4]; break;
            default: run = width, value = few[random() % 4]; break;
        }
        row.insert(row.end(), std::min(run, width - row.size()), value);
    }
    return row;
}
constexpr int kShapes = 5;

TEST(WordScan, PackRowMatchesTheBytewisePacking) {
    std::mt19937 random(11);
    std::vector<size_t> widths;
    for (size_t w = 0; w <= 700; ++w) widths.push_back(w);
    for (size_t base : {2400u, 4800u, 19200u, 38096u, 40000u - 8})
        for (size_t r = 0; r < 8; ++r) widths.push_back(base + r);
    for (int i = 0; i < 100; ++i) widths.push_back(701 + random() % (40000 - 701));
    for (size_t width : widths) {
        for (int shape = 0; shape < kShapes; ++shape) {
            // The whole buffer is compared, the unpacked rest and a guard byte too.
            Bytes expected = makeRow(random, width, shape);
            expected.push_back(0xFF);
            Bytes actual = expected;
            const int32_t w = static_cast<int32_t>(width);
            ASSERT_EQ(packRow(actual.data(), w, actual.data()), reference::packRow(expected.data(), w)) << width << " dots";
            ASSERT_EQ(actual, expected) << width << " dots, shape " << shape;
        }
    }
    // Every byte value in every position of an eight-dot group.
    for (int value = 0; value < 256; ++value) {
        for (size_t at = 0; at < 16; ++at) {
            Bytes expected(16, 0xFF);
            expected[at] = static_cast<uint8_t>(value);
            Bytes actual = expected;
            packRow(actual.data(), 16, actual.data());
            reference::packRow(expected.data(), 16);
            ASSERT_EQ(actual, expected) << "value " << value << " at " << at;
        }
    }
}

// Encodes with both and compares output length, bytes and the untouched
// rest of the output buffer.
void expectSameEncoding(const Bytes& packed, const char* what) {
    const int32_t n = static_cast<int32_t>(packed.size());
    for (bool packBits : {false, true}) {
        Bytes expected(2 * packed.size() + 16, 0xEE);
        Bytes actual = expected;
        const int32_t expectedLength = packBits ? reference::encodePackBits(packed.data(), n, expected.data())
                                                : reference::encodePairs(packed.data(), n, expected.data());
        const int32_t actualLength = packBits ? encodePackBits(packed.data(), n, actual.data())
                                              : encodePairs(packed.data(), n, actual.data());
        ASSERT_EQ(actualLength, expectedLength) << what << ", " << n << " bytes, PackBits " << packBits;
        ASSERT_EQ(actual, expected) << what << ", " << n << " bytes, PackBits " << packBits;
    }
}

TEST(WordScan, EncodersMatchTheBytewiseEncoders) {
    std::mt19937 random(23);
    for (size_t length = 0; length <= 600; ++length)
        for (int shape = 0; shape < kShapes; ++shape) expectSameEncoding(makeRow(random, length, shape), "random");
    for (int i = 0; i < 200; ++i) {
        const size_t length = 601 + random() % (5000 - 601);
        expectSameEncoding(makeRow(random, length, i % kShapes), "long");
    }
    // A run of every length 1..300 at every offset within a word, after a
    // literal of every length around the 128-byte record limit.
    const Bytes literal = {0x10, 0x11, 0x10, 0x12, 0x13, 0x13, 0x14, 0x15, 0x14};
    for (size_t run = 1; run <= 300; ++run) {
        for (size_t before : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 9u, 123u, 124u, 125u, 126u, 127u, 128u, 129u, 130u}) {
            Bytes row;
            for (size_t i = 0; i < before; ++i) row.push_back(literal[i % literal.size()]);
            row.insert(row.end(), run, 0x13);
            expectSameEncoding(row, "run after literal");
            row.push_back(0x99);
            row.push_back(0x13);
            expectSameEncoding(row, "run inside literal");
        }
    }
}

class WordScanPlane : public DotFileTest {};

// Whole plane streams, rows of several shapes, in both modes: the records
// coded row by row are the bytes the reference encoder frames.
TEST_F(WordScanPlane, StreamsMatchTheBytewiseRecords) {
    std::mt19937 random(5);
    for (int32_t mode : {1, 2}) {
        for (int32_t width : {1, 7, 8, 9, 2400, 4801, 19200}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << width << " dots");
            DotRows rows;
            for (int shape = 0; shape < kShapes; ++shape) rows.push_back(makeRow(random, static_cast<size_t>(width), shape));
            Bytes expected = {0x1B, 0x3B, 0x41, 0x1B, 0x3B, static_cast<uint8_t>('0' + mode)};
            for (Bytes row : rows) {
                const int32_t n = reference::packRow(row.data(), width);
                Bytes body(2 * static_cast<size_t>(n) + 2);
                const int32_t length = mode == 2 ? reference::encodePackBits(row.data(), n, body.data())
                                                 : reference::encodePairs(row.data(), n, body.data());
                expected.insert(expected.end(), {0x1B, 0x26, static_cast<uint8_t>(length >> 8),
                                                 static_cast<uint8_t>(length & 0xFF)});
                expected.insert(expected.end(), body.begin(), body.begin() + length);
            }
            expected.insert(expected.end(), {0x1B, 0x3B, 0x42, 0x00});

            const TestPlanes planes(rows);
            EncodedPlanes coded;
            ASSERT_EQ(planes.encode(mode, coded), DotFileCode::kOk);
            MemorySink sink;
            EXPECT_EQ(encodePlane(coded, 0, {0, kShapes}, &sink), static_cast<int64_t>(expected.size()));
            EXPECT_EQ(sink.bytes(), expected);
            EXPECT_FALSE(sink.failed());
        }
    }
}

}  // namespace
}  // namespace dotplan::test
