// dotview: reads a dot file, checks every byte of it against the dot file
// layout and can draw a PNG preview of the label it would print.
//
// The checker reads the file front to back, the way a printer would take it:
// the 256-byte header, then the cyan, magenta and yellow plane streams. The
// first thing that does not fit the layout ends the check; it is reported as
// a DotFault with the offset of the offending bytes.
#pragma once

#include <cstdint>
#include <string>

namespace dotplan {

constexpr int kDotHeaderSize = 256;
// The total size field has eight characters, so no dot file is larger.
constexpr int64_t kLargestDotFile = 99999999;
// The widest row the dot file encoder writes (PackBits, 4762 packed bytes)
// and its longest row record: 4800 encoded bytes, both encodings.
constexpr int64_t kWidestRow = 38096;
constexpr int64_t kLongestRowRecord = 4800;
// The largest preview dotview writes, in pixels: a long label of 12 inches
// across at 300 dpi and 5.8 metres long fits; a hostile header that claims
// a million rows of a thousand dots does not.
constexpr int64_t kLargestPreviewPixels = 250000000;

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
int checkDotFile(const uint8_t* bytes, int64_t available, int64_t fileLength,
                 DotFileSummary& summary, DotFault& fault);

// Writes the preview of a checked file as a PNG (8-bit palette of RGB
// colours), row by row: the memory it takes is that of one row, whatever
// the height. The PNG goes to a new file of dotview's own beside `path`,
// which takes the name `path` only when complete; a `path` that names a
// directory, device, pipe or socket is refused, and so is a preview of more
// than kLargestPreviewPixels pixels, before anything is written. Returns 1
// on success, 0 with a reason in `problem` (nothing but dotview's own file
// is ever removed).
int writePreviewPng(const char* path, const uint8_t* bytes, const DotFileSummary& summary,
                    std::string& problem);

// Pixel size of the preview: one pixel per dot at 300 dpi across, one pixel
// per pair of dots at 600 dpi across; one pixel row per dot row.
int64_t previewWidth(const DotFileSummary& summary);

// The command: dotview FILE [-o PREVIEW.png]. Returns the exit status.
int runDotview(int argc, char** argv);

}  // namespace dotplan
