// The check of whole dot files: valid files of both revisions and faults in
// every part of the layout, each reported with its offset.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <functional>

#include "dot_file_maker.h"
#include "dot_view.h"
#include "dotfile/dot_check.h"

namespace dotplan {
namespace {

using test::Bytes;
using test::LabelDots;

// Dots scattered by a fixed sequence, a different share for each ink.
LabelDots scattered(int64_t dotsPerRow, int64_t rows, char compression, int dpi) {
    LabelDots label = LabelDots::blank(dotsPerRow, rows, compression, dpi);
    // The fixed seed gives the same dots on every run, so a failure can be repeated. The sequence
    // runs on from ink to ink instead of starting over, so the planes do not share one pattern.
    uint32_t state = 12345;
    const uint32_t inkShare[3] = {20, 50, 90};  // percent
    for (int ink = 0; ink < 3; ++ink)
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < dotsPerRow; ++x) {
                // The state must stay unsigned: the product is meant to wrap modulo 2^32, which
                // would be undefined overflow in a signed type.
                state = state * 1103515245u + 12345u;
                // The low bits of such a generator repeat in short cycles, so the bits from 16 up
                // are used. The remainder is 0 to 99, so a share of 20 sets about one dot in five.
                if ((state >> 16) % 100 < inkShare[ink]) label.set(ink, x, y);
            }
    return label;
}

// Adding up the values counts the dots as long as a set dot is stored as 1 and a blank one as 0.
int64_t dotsSet(const LabelDots& label, int ink) {
    int64_t count = 0;
    for (uint8_t dot : label.planes[ink]) count += dot;
    return count;
}

// The tests read summary after an accepted file and fault after a refused one; valid tells which
// applies.
struct Checked {
    int valid;
    DotFileSummary summary;
    DotFault fault;
};

// The size goes in twice, as the bytes held in memory and as the length of the whole file. Here
// they agree; OversizedFile calls checkDotFile directly to make them differ.
Checked checkBytes(const Bytes& file) {
    Checked c;
    c.valid = checkDotFile(file.data(), static_cast<int64_t>(file.size()), static_cast<int64_t>(file.size()),
                           c.summary, c.fault);
    return c;
}

struct ValidCase {
    const char* name;
    LabelDots label;
};

// Test listings show the case by name.
void PrintTo(const ValidCase& c, std::ostream* os) { *os << c.name; }

class ValidFile : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidFile, IsAcceptedAndSummed) {
    const LabelDots& label = GetParam().label;
    Bytes file = test::makeDotFile(label);
    Checked c = checkBytes(file);
    ASSERT_EQ(c.valid, 1) << "offset " << c.fault.offset << ": " << c.fault.expected << " / " << c.fault.found;
    EXPECT_EQ(c.summary.revision, label.revision());
    EXPECT_EQ(c.summary.horizontalDpi, label.horizontalDpi);
    // The vertical resolution is 300 in both revisions; the 600 of the revision 2 cases is
    // horizontal.
    EXPECT_EQ(c.summary.verticalDpi, 300);
    EXPECT_EQ(c.summary.rows, label.rows);
    EXPECT_EQ(c.summary.dotsPerRow, label.dotsPerRow);
    EXPECT_EQ(c.summary.totalSize, static_cast<int64_t>(file.size()));
    EXPECT_EQ(c.summary.compression, label.compression);
    // The sum starts at the length of the header, so adding the three size fields must give the
    // whole file with no gap or rest.
    int64_t streams = 256;
    for (int ink = 0; ink < 3; ++ink) {
        EXPECT_EQ(c.summary.dotsSet[ink], dotsSet(label, ink)) << inkName(ink);
        // The plane start and the compression announcement take 3 bytes each, so the first record
        // is 6 bytes into the stream. With no rows the plane end stands at that place.
        EXPECT_EQ(c.summary.firstRecord[ink], test::streamOffset(file, label.revision(), ink) + 6);
        streams += c.summary.sizeField[ink];
    }
    EXPECT_EQ(streams, static_cast<int64_t>(file.size()));
}

// The 300 dpi cases use digits 0, 1 and 3 and the 600 dpi cases digit 2, as the revisions require.
// Widths 11 and 22 leave part of the last packed byte unused. In SixDigitSizes a row packs to 300
// bytes and can take up to 600 as pairs, so 200 rows can pass 99,999 bytes. The names become test
// names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Files, ValidFile,
    ::testing::Values(ValidCase{"Pairs300", scattered(16, 3, '1', 300)},
                      ValidCase{"PackBits600", scattered(22, 4, '2', 600)},
                      ValidCase{"Digit3OddWidth", scattered(11, 2, '3', 300)},
                      ValidCase{"Digit0", scattered(8, 1, '0', 300)},
                      ValidCase{"NoRows", LabelDots::blank(40, 0, '1', 300)},
                      ValidCase{"NoRowsRevision2", LabelDots::blank(40, 0, '2', 600)},
                      ValidCase{"LongRowsPairs", scattered(2400, 6, '1', 300)},
                      ValidCase{"LongRowsPackBits", scattered(4810, 6, '2', 600)},
                      // Streams over 99,999 bytes: six digits and no comma in revision 1.
                      ValidCase{"SixDigitSizes", scattered(2400, 200, '1', 300)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValidFile, EmptyLabelIs286Bytes) {
    Bytes file = test::makeDotFile(LabelDots::blank(40, 0, '1', 300));
    // The 256-byte header is followed by three streams of 10 bytes, each just a start, an
    // announcement and an end.
    EXPECT_EQ(file.size(), 286u);
    EXPECT_EQ(checkBytes(file).valid, 1);
}

// Base files for the faults: cyan row 0 is white so that its record is known:
// pairs 01 00 for the 16-dot rows, PackBits FE 00 for the 22-dot rows.
Bytes revision1File() {
    // Sixteen dots pack to 2 bytes. Pairs store the run length less one and then the value, so two
    // white bytes become 01 00.
    LabelDots label = scattered(16, 3, '1', 300);
    // Planes are stored row by row, so the first 16 entries are row 0; the other rows keep their
    // dots.
    for (int64_t x = 0; x < 16; ++x) label.planes[0][static_cast<size_t>(x)] = 0;
    return test::makeDotFile(label);
}

Bytes revision2File() {
    // Twenty-two dots pack to 3 bytes, with 2 bits of the last one unused. PackBits stores a
    // repeat as 257 less the run length, so three white bytes become 257 - 3 = FE and then 00.
    LabelDots label = scattered(22, 4, '2', 600);
    for (int64_t x = 0; x < 22; ++x) label.planes[0][static_cast<size_t>(x)] = 0;
    return test::makeDotFile(label);
}

// Overwrites in place and does not grow the file, so the text must fit before its end. Replacing a
// field by one of the same width leaves all later offsets as they were.
void put(Bytes& file, int64_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), file.begin() + at);
}

// Conversion stops at the first character that is not a digit, so a closing comma inside the width
// does no harm.
int64_t fieldValue(const Bytes& file, int64_t at, int width) {
    return std::atoll(std::string(file.begin() + at, file.begin() + at + width).c_str());
}

// From here +2 and +3 hold the high and low byte of the encoded length and +4 the first encoded
// byte; the fault cases below rely on these distances.
constexpr int64_t kCyanRow0 = 256 + 6;  // 1B 26 h l of the first cyan row record

// One way to spoil a base file and the fault it must cause. The revision picks the base file;
// expected and found are pieces of the reported texts, not the whole texts.
struct FaultCase {
    const char* name;
    int revision;
    std::function<void(Bytes&)> spoil;
    // A function rather than a number, because stream positions and the file size depend on how
    // the scattered dots were encoded.
    std::function<int64_t(const Bytes&)> offset;  // given the unspoiled file
    const char* expected;
    const char* found;
};

// Test listings show the case by name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

std::function<int64_t(const Bytes&)> at(int64_t offset) {
    // The offset is captured by value because the returned function outlives this call.
    return [offset](const Bytes&) { return offset; };
}

class FaultyFile : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyFile, IsRefusedAtTheFirstFault) {
    const FaultCase& c = GetParam();
    Bytes original = c.revision == 1 ? revision1File() : revision2File();
    // The base file must pass first, so that the refusal below can come from nothing but the
    // spoiling.
    ASSERT_EQ(checkBytes(original).valid, 1);
    Bytes file = original;
    c.spoil(file);
    Checked checked = checkBytes(file);
    ASSERT_EQ(checked.valid, 0);
    // The offset is worked out on the original because spoiling may change the length or the very
    // bytes used to find a stream.
    EXPECT_EQ(checked.fault.offset, c.offset(original));
    EXPECT_NE(checked.fault.expected.find(c.expected), std::string::npos) << checked.fault.expected;
    EXPECT_NE(checked.fault.found.find(c.found), std::string::npos) << checked.fault.found;
}

// Offsets name the place where reading cannot go on, which may lie after the changed byte.
// DotsPerRowTooLarge asks for 24 dots, or 3 bytes, but the record 01 00 yields 2, so the fault is
// at 262 + 4 + 2 = 268, just past the record. RowRecordPastEnd changes the length 00 02 to 12 02,
// which is 4610, and RowRecordTooLong sets 12 C1, which is 4801, one above the limit of 4800. A
// size field that is wrong is reported at the field itself.
const FaultCase kFaults[] = {
    // Cut short, too long, sizes that disagree with the file.
    {"CutInHeader", 1, [](Bytes& f) { f.resize(40); }, at(40), "fixed field \"001,\"", "end of file"},
    {"CutInRowRecord", 1, [](Bytes& f) { f.resize(f.size() - 5); },
     [](const Bytes& f) { return static_cast<int64_t>(f.size()) - 5; }, "yellow stream",
     "end of file (the header gives a total size of"},
    {"CutBeforePlaneEnd", 2, [](Bytes& f) { f.resize(f.size() - 1); },
     [](const Bytes& f) { return static_cast<int64_t>(f.size()) - 1; }, "plane end of the yellow stream",
     "end of file"},
    {"BytesAfterYellow", 1, [](Bytes& f) { f.push_back(0); },
     [](const Bytes& f) { return static_cast<int64_t>(f.size()); }, "end of file after the yellow stream",
     "1 more bytes"},
    {"TotalSizeTooLarge", 1, [](Bytes& f) { put(f, 44, test::numberField(static_cast<int64_t>(f.size()) + 1, 8)); },
     at(44), "total size", "\""},
    {"CyanSizeWrong", 1, [](Bytes& f) { put(f, 78, test::numberField(fieldValue(f, 78, 6) + 1, 6)); }, at(78),
     "cyan stream size", "\""},
    {"YellowSizeWrongRevision2", 2, [](Bytes& f) { put(f, 94, test::numberField(fieldValue(f, 94, 8) - 1, 8)); },
     at(94), "yellow stream size", "\""},
    {"RowCountTooLarge", 1, [](Bytes& f) { put(f, 66, "00004,"); },
     [](const Bytes& f) { return test::streamOffset(f, 1, 1) - 4; }, "row record 4 of 4 in the cyan stream",
     "plane end after 3 rows"},
    {"RowCountTooSmall", 2, [](Bytes& f) { put(f, 66, "00003,"); },
     [](const Bytes& f) { return test::rowRecordOffset(f, 2, 0, 3); }, "plane end",
     "another row record"},
    {"DotsPerRowTooLarge", 1, [](Bytes& f) { put(f, 72, "00024,"); }, at(kCyanRow0 + 4 + 2),
     "row record 1 of 3 in the cyan stream: the row to decode to 3 bytes", "after 2 bytes"},
    // Header text and fixed fields.
    {"Magic", 1, [](Bytes& f) { f[3] = 'X'; }, at(0), "magic", "\"QVFX01  \""},
    {"Separator", 1, [](Bytes& f) { f[13] = 0x0A; }, at(8), "separator", "00 00 00 00 00 0A 0A 00"},
    {"SecondSeparator", 2, [](Bytes& f) { f[39] = 0x01; }, at(32), "separator", "01"},
    {"FormatTag", 1, [](Bytes& f) { put(f, 16, "QVFM_002"); }, at(16), "format tag", "QVFM_002"},
    {"RevisionTag", 1, [](Bytes& f) { put(f, 24, " REV 003"); }, at(24), "revision tag", "REV 003"},
    {"Revision2TagOnRevision1Layout", 1, [](Bytes& f) { put(f, 24, " REV 002"); }, at(78),
     "cyan stream size (revision 2)", "\""},
    {"Revision1TagOnRevision2Layout", 2, [](Bytes& f) { put(f, 24, " REV 001"); }, at(78),
     "cyan stream size (revision 1)", "\""},
    {"FixedField001", 1, [](Bytes& f) { put(f, 40, "002,"); }, at(40), "fixed field \"001,\"", "002,"},
    {"FixedZero", 2, [](Bytes& f) { put(f, 54, "1,"); }, at(54), "fixed field \"0,\"", "1,"},
    {"HorizontalDpi", 1, [](Bytes& f) { put(f, 58, "400,"); }, at(58), "horizontal resolution", "400,"},
    {"VerticalDpi", 1, [](Bytes& f) { put(f, 62, "600,"); }, at(62), "vertical resolution", "600,"},
    {"TotalSizeLetter", 1, [](Bytes& f) { f[47] = 'o'; }, at(44), "total size: 7 digits and a comma", "\""},
    {"RowCountLeadingZero", 1, [](Bytes& f) { put(f, 66, "000003"); }, at(66), "row count", "000003"},
    {"RowCountNoComma", 1, [](Bytes& f) { put(f, 66, "00003 "); }, at(66), "row count", "00003 "},
    {"OddDotsAt600", 2, [](Bytes& f) { put(f, 72, "00021,"); }, at(72), "even number of dots", "00021,"},
    {"ReservedNonZero", 1, [](Bytes& f) { put(f, 96, "00001,"); }, at(96), "reserved field 0", "00001,"},
    {"ReservedRevision2", 2, [](Bytes& f) { put(f, 102, "0000000 "); }, at(102), "reserved field", "0000000 "},
    {"Trailer", 1, [](Bytes& f) { f[103] = 0; }, at(102), "trailer (revision 1) 00 26", "00 00"},
    {"TrailerRevision2", 2, [](Bytes& f) { f[117] = 1; }, at(110), "trailer (revision 2)", "00 26 00 00 00 00 00 01"},
    {"Padding", 1, [](Bytes& f) { f[200] = 0x20; }, at(200), "zero padding", "20"},
    // Plane framing and the announced compression.
    {"PlaneStart", 1, [](Bytes& f) { f[static_cast<size_t>(test::streamOffset(f, 1, 1)) + 2] = 0x42; },
     [](const Bytes& f) { return test::streamOffset(f, 1, 1); }, "plane start of the magenta stream 1B 3B 41",
     "1B 3B 42"},
    {"AnnouncementEscape", 1, [](Bytes& f) { f[259] = 0x1C; }, at(259), "compression announcement", "1C 3B 31"},
    {"DigitOutOfRange", 1, [](Bytes& f) { f[261] = '4'; }, at(261), "a digit 0 to 3", "34"},
    {"PackBitsInRevision1", 1, [](Bytes& f) { f[261] = '2'; }, at(261), "as revision 1 implies", "32"},
    {"PairsInRevision2", 2, [](Bytes& f) { f[261] = '1'; }, at(261), "as revision 2 implies", "31"},
    {"PlanesDisagree", 1, [](Bytes& f) { f[static_cast<size_t>(test::streamOffset(f, 1, 2)) + 5] = '3'; },
     [](const Bytes& f) { return test::streamOffset(f, 1, 2) + 5; }, "the cyan stream's digit 1", "3"},
    {"RowRecordEscape", 1, [](Bytes& f) { f[kCyanRow0 + 1] = 0x27; }, at(kCyanRow0), "1B 26 h l", "1B 27"},
    {"RowRecordPastEnd", 2, [](Bytes& f) { f[kCyanRow0 + 2] = 0x12; },
     [](const Bytes& f) { return static_cast<int64_t>(f.size()); }, "4610 encoded bytes", "end of file"},
    // Longer than any row the encoder writes, or wider.
    {"RowRecordTooLong", 2, [](Bytes& f) { f[kCyanRow0 + 2] = 0x12, f[kCyanRow0 + 3] = 0xC1; }, at(kCyanRow0 + 2),
     "row record 1 of 4 in the cyan stream: at most 4800 encoded bytes", "4801 (12 C1)"},
    {"RowWiderThanAnyEncoded", 2, [](Bytes& f) { std::memcpy(&f[72], "38097,", 6); }, at(72),
     "dots per row: at most 38096", "\"38097,\""},
    {"PlaneEnd", 2, [](Bytes& f) { f[static_cast<size_t>(test::streamOffset(f, 2, 1)) - 1] = 0x01; },
     [](const Bytes& f) { return test::streamOffset(f, 2, 1) - 4; }, "plane end of the cyan stream",
     "1B 3B 42 01"},
    // Rows that do not decode to one packed row.
    {"RowTooShort", 1, [](Bytes& f) { f[kCyanRow0 + 4] = 0x00; }, at(kCyanRow0 + 4 + 2),
     "row record 1 of 3 in the cyan stream: the row to decode to 2 bytes", "after 1 bytes"},
    {"RowTooLong", 1, [](Bytes& f) { f[kCyanRow0 + 4] = 0x02; }, at(kCyanRow0 + 4),
     "at most 2 more bytes of the 2-byte row", "covering 3"},
    {"PackBitsRowTooShort", 2, [](Bytes& f) { f[kCyanRow0 + 4] = 0xFF; }, at(kCyanRow0 + 6), "decode to 3 bytes",
     "after 2 bytes"},
    {"ControlByte128", 2, [](Bytes& f) { f[kCyanRow0 + 4] = 0x80; }, at(kCyanRow0 + 4), "other than 80", "80"},
    {"UnusedBitsSet", 2, [](Bytes& f) { f[kCyanRow0 + 5] = 0x40; }, at(kCyanRow0),
     "the 2 unused high bits of the last packed byte 0", "last packed byte 40"},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultyFile, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Every prefix of a valid file is refused at its end, and the reported fault
// is the missing data, not some earlier field.
TEST(TruncatedFile, EveryPrefixIsRefusedAtItsEnd) {
    for (const Bytes& file : {revision1File(), revision2File()}) {
        // Starts with the empty file, whose fault is at offset 0, and stops one byte short of the
        // whole file, which is valid.
        for (size_t length = 0; length < file.size(); ++length) {
            Bytes prefix(file.begin(), file.begin() + static_cast<long>(length));
            Checked c = checkBytes(prefix);
            ASSERT_EQ(c.valid, 0) << length;
            // Once the prefix holds the total size field, that field no longer matches the length;
            // the fault must still be at the end and not at 44.
            EXPECT_EQ(c.fault.offset, static_cast<int64_t>(length));
            // With a start position of 0, rfind can match only at the beginning, so the text has
            // to start with these words.
            EXPECT_EQ(c.fault.found.rfind("end of file", 0), 0u) << length << ": " << c.fault.found;
        }
    }
}

// Random damage: the check ends on every file, with a fault inside it.
TEST(DamagedFile, NeverReadsOutsideTheFile) {
    Bytes original = revision2File();
    uint32_t state = 99;
    // The state is captured by reference so that each call moves it on. Dropping the low 8 bits
    // leaves out those with the shortest cycles.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes file = original;
        int flips = 1 + static_cast<int>(next() % 3);
        // Both sides draw a number, and since C++17 the value on the right is drawn before the
        // position. A byte may be hit twice or get the value it already had.
        for (int i = 0; i < flips; ++i) file[next() % file.size()] = static_cast<uint8_t>(next());
        // Every fourth round also cuts the file to a length from 0 to one byte less than the
        // original, so damage and truncation meet.
        if (round % 4 == 0) file.resize(next() % file.size());
        Checked c = checkBytes(file);
        // A file that still passes is no failure: the damage may have changed nothing, or turned
        // dots into other dots that decode just as well.
        if (!c.valid) {
            ++refused;
            EXPECT_GE(c.fault.offset, 0);
            // The file size itself is allowed, since data missing at the end is reported there.
            EXPECT_LE(c.fault.offset, static_cast<int64_t>(file.size()));
        }
    }
    // Guards against a check that accepts nearly everything, in which case the offset tests above
    // would hardly run. The seed is fixed, so the count is the same on each run.
    EXPECT_GT(refused, 2000);
}

TEST(OversizedFile, IsRefusedOnItsLength) {
    Bytes file = revision1File();
    DotFileSummary summary;
    DotFault fault;
    // The buffer holds just the small valid file while the stated length is one above the limit,
    // so the refusal is tested without building a file of that size.
    EXPECT_EQ(checkDotFile(file.data(), static_cast<int64_t>(file.size()), kLargestDotFile + 1, summary, fault), 0);
    // Offsets count from 0, so this is the first byte beyond the largest size allowed.
    EXPECT_EQ(fault.offset, kLargestDotFile);
    EXPECT_NE(fault.found.find("100000000 bytes"), std::string::npos) << fault.found;
}

}  // namespace
}  // namespace dotplan
