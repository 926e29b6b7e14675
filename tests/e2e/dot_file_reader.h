// A small reader for finished dot files, written from the file layout
// alone, so that the end-to-end tests check the writer against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dotplan::test {

struct DecodedPlane {
    char announced = 0;              // compression digit
    std::vector<std::vector<uint8_t>> rows;  // packed rows
    size_t size = 0;                 // bytes of the stream
};

struct DecodedDotFile {
    std::string error;  // empty when the file reads cleanly
    std::string header;  // the 256 header bytes
    int revision = 0;
    long totalSize = 0;
    long rowCount = 0;
    long dotsPerRow = 0;
    long planeSizes[3] = {0, 0, 0};
    DecodedPlane planes[3];
};

DecodedDotFile decodeDotFile(const std::vector<uint8_t>& file);

// Dot x of a packed row (the partial last byte holds its dots right-aligned).
bool dotAt(const std::vector<uint8_t>& packedRow, long dotsPerRow, long x);

}  // namespace dotplan::test
