// Row records decoded back to packed rows, from the encodings' own examples.
#include <gtest/gtest.h>

#include <ostream>

#include "dot_file_maker.h"
#include "dot_view.h"
#include "dotfile/dot_check.h"

namespace dotplan {
namespace {

using test::Bytes;

// Feeds decodeRow the encoded records of single rows and checks either the packed bytes it gives
// or the fault it reports. Good and bad rows are tables, each run through one parameterised test,
// and the compression character picks the record format: '2' is PackBits, while '0', '1' and '3'
// use pairs of a count and a value. The last test holds the encoders of the test file builder to
// examples of the same kind.
Bytes repeated(size_t count, uint8_t value) { return Bytes(count, value); }

Bytes ascendingThenFives() {
    Bytes row;
    for (int v = 1; v <= 0x7E; ++v) row.push_back(static_cast<uint8_t>(v));
    for (int i = 0; i < 4; ++i) row.push_back(0x05);
    return row;
}

// A PackBits control byte n up to 0x7F announces n + 1 literal bytes, so 0x7F takes the longest
// run, 128: the 126 ascending values and two of the fives. 0xFF then repeats its byte 257 - 255 =
// 2 times for the other two.
Bytes ascendingRecords() {
    Bytes records = {0x7F};
    for (int v = 1; v <= 0x7E; ++v) records.push_back(static_cast<uint8_t>(v));
    for (uint8_t b : {0x05, 0x05, 0xFF, 0x05}) records.push_back(b);
    return records;
}

struct GoodRow {
    // Becomes part of the test's name through the lambda below, so it must be unique in its table
    // and made of letters, digits or underscores.
    const char* name;
    char compression;
    Bytes encoded;
    Bytes packed;
};

// Test listings show the case by name.
void PrintTo(const GoodRow& c, std::ostream* os) { *os << c.name; }

class DecodeGoodRow : public ::testing::TestWithParam<GoodRow> {};

TEST_P(DecodeGoodRow, GivesThePackedRow) {
    const GoodRow& c = GetParam();
    // 0xEE occurs in none of the expected rows, so a byte the decoder leaves unwritten shows as a
    // difference.
    Bytes out(c.packed.size(), 0xEE);
    DotFault fault;
    ASSERT_EQ(decodeRow(c.encoded.data(), static_cast<int64_t>(c.encoded.size()), c.compression, out.data(),
                        static_cast<int64_t>(out.size()), fault),
              1)
        << fault.expected << " / " << fault.found;
    EXPECT_EQ(out, c.packed);
}

// A pair's count byte is one less than its copies: 0xFF and 0x2B give 256 + 44 = 300 bytes. A
// PackBits control byte above 0x80 gives 257 minus itself, so 0x81 and 0xFF give 128 + 2 = 130.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeGoodRow,
    ::testing::Values(GoodRow{"PairWhiteByte", '1', {0x00, 0x00}, {0x00}},
                      GoodRow{"Pair300Equal", '1', {0xFF, 0x5A, 0x2B, 0x5A}, repeated(300, 0x5A)},
                      GoodRow{"PairDigit3", '3', {0x01, 0x81, 0x00, 0x05}, {0x81, 0x81, 0x05}},
                      GoodRow{"PairDigit0", '0', {0x00, 0x81, 0x00, 0x05}, {0x81, 0x05}},
                      GoodRow{"PairEmptyRow", '1', {}, {}},
                      GoodRow{"PackBits130", '2', {0x81, 0x77, 0xFF, 0x77}, repeated(130, 0x77)},
                      GoodRow{"PackBits129", '2', {0x81, 0x77, 0x00, 0x77}, repeated(129, 0x77)},
                      GoodRow{"PackBitsTwoLiterals", '2', {0x01, 0xAA, 0xBB}, {0xAA, 0xBB}},
                      GoodRow{"PackBitsRepeatLiteral", '2', {0xFF, 0xAA, 0x00, 0xBB}, {0xAA, 0xAA, 0xBB}},
                      GoodRow{"PackBitsPairInLiteral", '2', {0x02, 0xAA, 0xBB, 0xBB}, {0xAA, 0xBB, 0xBB}},
                      GoodRow{"PackBitsLiteralRepeat", '2', {0x00, 0xAA, 0xFE, 0xBB}, {0xAA, 0xBB, 0xBB, 0xBB}},
                      GoodRow{"PackBitsFullLiteral", '2', ascendingRecords(), ascendingThenFives()}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadRow {
    const char* name;
    char compression;
    Bytes encoded;
    int64_t packedBytes;
    // Offset in encoded where the bad record starts, or the length of encoded when whole records
    // fill less than the row.
    int64_t faultAt;
    const char* expected;
};

// Test listings show the case by name.
void PrintTo(const BadRow& c, std::ostream* os) { *os << c.name; }

class DecodeBadRow : public ::testing::TestWithParam<BadRow> {};

TEST_P(DecodeBadRow, NamesTheFault) {
    const BadRow& c = GetParam();
    Bytes out(static_cast<size_t>(c.packedBytes));
    DotFault fault;
    ASSERT_EQ(decodeRow(c.encoded.data(), static_cast<int64_t>(c.encoded.size()), c.compression, out.data(),
                        c.packedBytes, fault),
              0);
    EXPECT_EQ(fault.offset, c.faultAt);
    EXPECT_NE(fault.expected.find(c.expected), std::string::npos) << fault.expected;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeBadRow,
    ::testing::Values(BadRow{"PairWithoutValue", '1', {0x00, 0x00, 0x05}, 2, 2, "a value byte"},
                      BadRow{"PairPastRowEnd", '1', {0x00, 0x11, 0x01, 0x22}, 2, 2, "at most 1 more bytes"},
                      BadRow{"PairsShortOfRow", '1', {0x00, 0x11}, 2, 2, "decode to 2 bytes"},
                      BadRow{"PairForEmptyRow", '3', {0x00, 0x11}, 0, 0, "at most 0 more"},
                      BadRow{"ControlByte128", '2', {0x00, 0xAA, 0x80, 0xBB}, 3, 2, "other than 80"},
                      BadRow{"LiteralCutShort", '2', {0x02, 0xAA, 0xBB}, 3, 0, "3 literal bytes"},
                      BadRow{"RepeatWithoutByte", '2', {0x00, 0xAA, 0xFE}, 4, 2, "a byte to repeat"},
                      BadRow{"RepeatPastRowEnd", '2', {0xFE, 0xAA}, 2, 0, "at most 2 more"},
                      BadRow{"LiteralPastRowEnd", '2', {0x01, 0xAA, 0xBB}, 1, 0, "at most 1 more"},
                      BadRow{"PackBitsShortOfRow", '2', {0xFF, 0xAA}, 3, 2, "decode to 3 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// The test files are built with these encoders; they must match the
// encodings' own examples, or every other test here proves little.
TEST(DotFileMaker, FollowsTheLayoutExamples) {
    // A partial last byte is right-aligned: the final three dots 1, 0, 1 give 0x05, not 0xA0.
    const uint8_t dots[11] = {1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1};
    EXPECT_EQ(test::packDots(dots, 11), (Bytes{0x81, 0x05}));
    EXPECT_EQ(test::encodePairRecords(repeated(300, 0x5A)), (Bytes{0xFF, 0x5A, 0x2B, 0x5A}));
    EXPECT_EQ(test::encodePackBitsRecords(repeated(130, 0x77)), (Bytes{0x81, 0x77, 0xFF, 0x77}));
    EXPECT_EQ(test::encodePackBitsRecords({0xAA, 0xAA, 0xBB}), (Bytes{0xFF, 0xAA, 0x00, 0xBB}));
    // The width includes the closing comma, and a number that needs all the places goes without
    // it, as 100000 does in six.
    EXPECT_EQ(test::numberField(99999, 6), "99999,");
    EXPECT_EQ(test::numberField(100000, 6), "100000");
    EXPECT_EQ(test::numberField(286, 8), "0000286,");
}

}  // namespace
}  // namespace dotplan
