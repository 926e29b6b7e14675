// Dot files built in the tests straight from the file layout: header fields,
// packed rows, pair and PackBits records, plane framing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace dotplan::test {

// The dots of a label, one byte (0 or 1) per dot, rows top to bottom.
struct LabelDots {
    int horizontalDpi = 300;
    char compression = '1';  // the announced digit; '2' makes revision 2 and PackBits
    int64_t dotsPerRow = 0;
    int64_t rows = 0;
    std::vector<uint8_t> planes[3];

    static LabelDots blank(int64_t dotsPerRow, int64_t rows, char compression = '1', int horizontalDpi = 300);
    void set(int ink, int64_t x, int64_t y) { planes[ink][static_cast<size_t>(y * dotsPerRow + x)] = 1; }
    int revision() const { return compression == '2' ? 2 : 1; }
};

// A row of dots packed eight to a byte, the first dot in the high bit; the
// last dots of a row that is not a multiple of 8 are right-aligned.
Bytes packDots(const uint8_t* dots, int64_t count);
Bytes encodePairRecords(const Bytes& packed);
Bytes encodePackBitsRecords(const Bytes& packed);
// width-1 digits and a comma, or width digits.
std::string numberField(int64_t value, int width);

Bytes makeDotFile(const LabelDots& label);
// A valid file of white rows, built without the label's dots in memory.
Bytes makeWhiteDotFile(int64_t dotsPerRow, int64_t rows, char compression);

// Where the header keeps a stream size, and where a plane stream starts.
int64_t sizeFieldOffset(int revision, int ink);
int64_t streamOffset(const Bytes& file, int revision, int ink);
// Where row record `row` (from 0) of a plane begins: its 1B 26.
int64_t rowRecordOffset(const Bytes& file, int revision, int ink, int64_t row);

}  // namespace dotplan::test
