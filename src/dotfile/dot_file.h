// Dot file output: header, plane encoding, trimming and commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "dotfile/temporary_file.h"
#include "halftone/row_list.h"

namespace dotplan {

constexpr int kDotFileHeaderSize = 256;
constexpr int kRowBufferSize = 4800;

struct DotFileOutput {
    FILE* stream;
    // Sizes are counted in 64 bits so that a stream too large for its header
    // field is detected instead of wrapping.
    int64_t cyanSize;
    int64_t magentaSize;
    int64_t yellowSize;
    int64_t totalSize;
    uint8_t writeFailed;  // set when any write, seek, flush or close failed
    int failureErrno;     // errno of the first failed write, seek, flush or close
};

extern DotFileOutput dotFileOutput;

// Rows passed over at the top and rows written, common to the three planes.
struct RowWindow {
    int32_t skip;
    int32_t count;
};

// Takes the stream of the new temporary file, settles and prints fileREv and
// writes the header with placeholders (a failed write is left in
// writeFailed).
void openDotFile(FILE* stream);

// Writes sizes, row count and row width over the placeholders and closes
// the stream (flushed and synced first). Returns 1 when every write and the
// close succeeded and every number fit its field, else 0: a number too large
// is reported here, before anything is patched; a failed write is left in
// writeFailed for the caller to report.
int patchDotFileHeader(int32_t rowCount);

// Writes bytes to the dot file stream. Returns 1, or 0 when the write
// failed now or earlier (writeFailed is set and nothing more is written).
int writeDotFileBytes(const void* bytes, size_t count);

// Records a failed stream operation (the first errno is kept).
void noteDotFileFailure(int error);

// Flushes, syncs to disk and closes the stream. Returns 1 when that and every
// earlier stream operation succeeded, else 0.
int finishDotFile();

// Closes the stream of a file that will not be kept.
void abandonDotFile();

// Dots per row: tiffImageWidth, doubled when the 600-dpi switch is on.
int32_t dotFileRowWidth();

// Writes one plane stream and returns its size in bytes. Returns -1 (message
// printed, nothing written) when a row would not fit the row buffer or the
// window reaches past the rows of the plane.
int64_t encodePlane(RowNode* head, RowWindow window, int32_t width);

// Packs the first width dots of a row into its own buffer, MSB first, a
// partial last byte right-aligned. Returns the packed length.
int32_t packRow(uint8_t* dots, int32_t width);

// Row encoders: encode n packed bytes into out; return the encoded length.
int32_t encodePairs(const uint8_t* packed, int32_t n, uint8_t* out);
int32_t encodePackBits(const uint8_t* packed, int32_t n, uint8_t* out);

// Formats number into a field of width characters (W-1 digits and a comma,
// or W digits); writes exactly width characters and no terminating zero.
// Returns 1, or 0 (nothing written) when the number does not fit.
int formatNumericField(char* out, int width, int64_t number);

// First and last row holding a dot, -1 when none. Returns last-first+1 or 0.
int32_t findNonWhiteRows(const RowNode* head, int32_t width, int32_t* first, int32_t* last);

// Trims, encodes the three planes, patches and closes. Returns 1 or 0.
int writeDotPlanes();

// Refuses, with a message and result 0, an output name that is the input
// file itself, reached by any path. Returns 1 when the run may go on.
// Called before the input is opened.
int outputSparesInput();

// Refuses, with a message and result 0, an output name that cannot become
// a dot file: empty, too long, ending in "/", or naming a directory, device,
// pipe or socket. Run before the conversion's work and again at the commit.
int checkOutputName(const char* outputName);

// Writes the dot file to a temporary file of the run's own and gives it the
// output name. Returns 1, or 0 after its message (the run ends with status
// -1); on 0 the output name holds what it held before.
int commitDotFile();

// The same for a given output name and way of making the temporary file.
int commitDotFileAs(const char* outputName, TemporaryKind kind);

}  // namespace dotplan
