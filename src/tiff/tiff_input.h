// TIFF input: the header and first image directory of an input file,
// decoded once into plain numbers, and positional reads of its pixel rows.
//
// The reader is made for uncompressed images with 8-bit samples stored
// pixel by pixel (three bytes, or four with a fourth byte that is ignored),
// in one or more strips, in either byte order. Reads are positional, so
// several threads may read rows of one input at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dotplan {

// Byte-order rule: big-endian when header byte 0 is 'M', else little-endian.
uint32_t tiffDecode16(bool bigEndian, const uint8_t* bytes);
uint32_t tiffDecode32(bool bigEndian, const uint8_t* bytes);

// The numbers the later stages use, each taken from the last entry of its
// tag in the first directory (0 for a tag that is missing). A value is read
// by its type: the first two bytes of the value field for SHORT, all four
// for any other type.
struct TiffDirectory {
    bool bigEndian = false;
    int32_t imageWidth = 0;       // pixels per row as stored (never doubled)
    int32_t imageLength = 0;      // rows
    uint32_t bytesPerPixel = 0;   // the count field of BitsPerSample
    uint32_t compression = 0;     // the first two bytes of the Compression value, whatever its type
    uint32_t stripCount = 0;      // the count field of StripOffsets
    int32_t stripOffsets = 0;     // one strip: its offset; several: the offset of the offset array
    int32_t samplesPerPixel = 0;  // with the width, the stride from row to row
    int32_t rowsPerStrip = 0;

    // For the sample check: whether these fields are present as SHORT or
    // LONG with at least one value, and their values; the type of the
    // BitsPerSample entry and its value field (the offset of the sample
    // sizes of a 3- or 4-sample pixel).
    bool hasPhotometric = false;
    uint32_t photometric = 0;
    bool hasPlanarConfiguration = false;
    uint32_t planarConfiguration = 0;
    bool hasSamplesPerPixel = false;
    uint32_t bitsPerSampleType = 0;
    uint32_t bitsPerSampleValue = 0;
};

enum class TiffCode {
    kOk,
    kCannotOpen,          // the file cannot be opened (or is a folder); fileType
    kCompressed,          // Compression is not 1
    kPixelLayout,         // bytesPerPixel not 3 or 4
    kWidthZero,
    kTooManyRows,         // rows (as unsigned), more than limit
    kRowTooWide,          // rowDots, more than limit
    kNoRowsPerStrip,      // several strips without a usable RowsPerStrip
    kStripOffsetsOutside, // the strip-offset array lies beyond the end of the file
    kRowsOutside,         // image rows lie outside the file
    kRowsShareBytes,      // rows of rowBytes bytes, in a file of fileSize bytes
    kColourSpace,         // not RGB: photometric
    kSampleBits,          // samples not 8-bit: sampleCount, sampleBits
    kSeparatePlanes,      // colours in separate planes
};

// A file type (the S_IFMT bits of a mode) that is not a regular file, as
// words: "a FIFO (named pipe)", "a socket", ...
const char* fileKindWords(unsigned type);

// A refusal and the figures its message gives; each code sets the fields
// it names above, the others stay 0.
struct TiffStatus {
    TiffCode code = TiffCode::kOk;
    int64_t fileType = 0;       // the S_IFMT bits of a file that is not a regular file, else 0
    int64_t bytesPerPixel = 0;
    int64_t rows = 0;
    int64_t rowDots = 0;
    int64_t limit = 0;          // the most rows, or dots per row, the later stages carry
    int64_t rowBytes = 0;
    int64_t fileSize = 0;
    int64_t photometric = 0;    // the PhotometricInterpretation (5, 6, 8, 9 or 10)
    int64_t sampleCount = 0;
    int64_t sampleBits = 0;     // the sizes, 8 bits each, first lowest
};

// What the later stages can carry, given by the caller.
struct TiffLimits {
    int64_t maxRows = 0;
    int64_t dotsPerPixel = 1;  // 2 when each pixel is laid twice across
    int64_t maxRowDots = 0;
};

class TiffInput {
public:
    TiffInput() = default;
    ~TiffInput();
    TiffInput(const TiffInput&) = delete;
    TiffInput& operator=(const TiffInput&) = delete;

    // Opens the file, reads its header and first directory and refuses a
    // compressed image (kCannotOpen, kCompressed).
    TiffStatus open(const char* name);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    const TiffDirectory& directory() const { return directory_; }
    // Size of the file in bytes when it was opened, -1 when unknown.
    int64_t fileSize() const { return fileSize_; }

    // Reads up to n bytes at an absolute offset; returns the number read.
    // Safe while other threads read as well: the rows are read so.
    size_t readAt(int64_t offset, uint8_t* bytes, size_t n) const;
    // The same through the file position, which it moves: the reads of the
    // directory and of the checks, made on one thread before any row is
    // read.
    size_t readSeeking(int64_t offset, uint8_t* bytes, size_t n) const;

    // The strip a reader read last and where it starts, so that rows of the
    // same strip read its offset once. Each reader (thread) has its own.
    struct StripMemo {
        int64_t strip = -1;
        int64_t start = 0;
    };

    // File offset of the first byte of image row r (0 <= r < imageLength),
    // or -1 when the image has several strips and no positive RowsPerStrip,
    // or the row's strip offset cannot be read.
    int64_t rowOffset(int32_t r, StripMemo* memo = nullptr) const;

    // The stored bytes of a pixel (4 for four bytes per pixel, else 3) and of
    // a row.
    size_t storedPixelBytes() const { return directory_.bytesPerPixel == 4 ? 4 : 3; }
    size_t storedRowBytes() const;

    // The row's pixel bytes as stored, storedRowBytes() of them; zero where
    // nothing was read. Returns 0 when they cannot all be read: the layout
    // check found them inside the file, so the file was cut short (or failed
    // to read) since. A layout other than 3 or 4 bytes reads nothing.
    int readStoredRow(int32_t r, uint8_t* stored, StripMemo* memo = nullptr) const;

private:
    int fd_ = -1;
    int64_t fileSize_ = -1;
    TiffDirectory directory_;
};

// Refuses an image that the later stages cannot print: a pixel layout other
// than 3 or 4 bytes, samples that are not 8-bit RGB stored pixel by pixel
// (CMYK, YCbCr or CIE L*a*b* colours, sample sizes read from the file other
// than 8 bits, colours in separate planes; a field that is missing or cannot
// be read refuses nothing), a width of 0, a size beyond the limits, several strips
// without RowsPerStrip, strip offsets or pixel rows past the end of the
// file, or rows that need more bytes than the file holds. Run before any
// row is read.
TiffStatus checkTiffLayout(const TiffInput& input, const TiffLimits& limits);

// The sample part of checkTiffLayout, after the bytes-per-pixel test.
TiffStatus checkSampleLayout(const TiffInput& input);

}  // namespace dotplan
