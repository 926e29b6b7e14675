// The check of a dot file: reads it front to back, the way a printer would
// take it (the 256-byte header, then the cyan, magenta and yellow plane
// streams), and reports the first thing that does not fit the layout as a
// DotFault with the offset of the offending bytes. A checked file can be
// drawn as RGB pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dotplan {

// Its own figures of the layout, tied to the encoder's in dot_check.cpp.
constexpr int kDotHeaderSize = 256;
// The total size field has eight characters, so no dot file is larger.
constexpr int64_t kLargestDotFile = 99999999;
// The widest row the dot file encoder writes (PackBits, 4762 packed bytes)
// and its longest row record: 4800 encoded bytes, both encodings.
constexpr int64_t kWidestRow = 38096;
constexpr int64_t kLongestRowRecord = 4800;

enum DotInk { kCyanInk = 0, kMagentaInk = 1, kYellowInk = 2, kInkCount = 3 };

const char* inkName(int ink);

struct DotFault {
    int64_t offset = 0;
    std::string expected;
    std::string found;
};

// What a valid dot file holds, filled in as the check goes.
struct DotFileSummary {
    int revision = 0;           // 1 or 2
    int horizontalDpi = 0;      // 300 or 600
    int verticalDpi = 0;        // 300
    int64_t totalSize = 0;
    int64_t rows = 0;
    int64_t dotsPerRow = 0;
    int64_t sizeField[kInkCount] = {};  // stream sizes as the header gives them
    char compression = 0;               // the announced digit: '0' to '3'
    int64_t dotsSet[kInkCount] = {};
    // Offset of the first row record of every plane (its 1B 26); the
    // preview walks the records again from here, one row at a time.
    int64_t firstRecord[kInkCount] = {};
};

// Packed bytes of a row of dots: eight dots to a byte, rounded up.
int64_t packedRowBytes(int64_t dotsPerRow);

// Decodes the n encoded bytes of one row record into exactly `packedBytes`
// bytes at `out`: PackBits for the digit '2', the count-and-value pair
// encoding for the others. Returns 1 on success; on failure returns 0 and
// fills `fault` with an offset counted from the first encoded byte.
int decodeRow(const uint8_t* data, int64_t n, char compression, uint8_t* out, int64_t packedBytes,
              DotFault& fault);

// Checks a whole dot file. `bytes` holds the file's first `available` bytes;
// `fileLength` is the file's true length (larger only when the file exceeds
// the largest dot file and was not read to its end). Returns 1 for a valid
// file with `summary` complete, 0 with the first fault in `fault`.
int checkDotFile(const uint8_t* bytes, int64_t available, int64_t fileLength, DotFileSummary& summary,
                 DotFault& fault);

// Checks the dot file at the start of `bytes`, the first of the `available`
// bytes of a job: dot files one after another, as the print driver writes
// them. The same checks as checkDotFile, except that bytes after the yellow
// stream are the next file's, and the total size field must give the end of
// this file's yellow stream. On success the file is summary.totalSize bytes
// long.
int checkDotFileInJob(const uint8_t* bytes, int64_t available, DotFileSummary& summary, DotFault& fault);

// The header checks of checkDotFileInJob alone: on success
// summary.totalSize is the page's length as its header gives it.
int checkJobPageHeader(const uint8_t* bytes, int64_t available, DotFileSummary& summary, DotFault& fault);

// One packed row spread to one byte per dot, 0 or 1 (`dots` holds at least
// dotsPerRow bytes). The last byte of a row whose width is not a multiple of
// 8 holds its dots in its low bits.
void unpackRow(const std::vector<uint8_t>& packed, int64_t dotsPerRow, std::vector<uint8_t>& dots);

// Pixel size of the preview: one pixel per dot at 300 dpi across, one pixel
// per pair of dots at 600 dpi across; one pixel row per dot row.
int64_t previewWidth(const DotFileSummary& summary);

// The preview's colours: white paper, where a cyan dot takes away red, a
// magenta dot green and a yellow dot blue. At 600 dpi across the two dots of
// a pair make one pixel, each channel showing the pair's average (255 no
// dot, 128 one, 0 two).
constexpr uint8_t kPreviewLevel[3] = {255, 128, 0};  // by dots set in the pixel, out of two

// Draws rows first to first + count - 1 of a checked file as RGB pixels,
// three bytes each, previewWidth pixels a row, `stride` bytes from one row to
// the next.
void renderPreviewRows(const uint8_t* bytes, const DotFileSummary& summary, int64_t first, int64_t count,
                       uint8_t* rgb, int64_t stride);

// The same drawing row after row from the first, holding one row's memory.
class PreviewCursor {
public:
    PreviewCursor(const uint8_t* bytes, const DotFileSummary& summary);
    // Draws the next `count` rows (fewer at the end) and returns how many.
    int64_t draw(int64_t count, uint8_t* rgb, int64_t stride);
    // Passes over the next `count` rows without drawing them.
    void skip(int64_t count);
    int64_t nextRow() const { return next_; }

private:
    const uint8_t* bytes_;
    const DotFileSummary& summary_;
    int64_t next_ = 0;
    int64_t at_[kInkCount];
    std::vector<uint8_t> packed_;
    std::vector<uint8_t> dots_[kInkCount];
};

}  // namespace dotplan
