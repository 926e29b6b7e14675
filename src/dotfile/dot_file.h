// Dot file output: the 256-byte header, the three plane streams, the
// trimming of white rows and the sinks a dot file is written to. The file's
// layout is described once, at the top of the public header
// (include/dotplan/dotplan.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace dotplan {

constexpr int kDotFileHeaderSize = 256;
constexpr int kRowBufferSize = 4800;
constexpr int32_t kPackBitsMode = 2;

// The widest rows the row buffer holds: 2400 packed bytes in the pair
// encoding, 4762 with PackBits.
constexpr int32_t kMaxPairRowWidth = 2400 * 8;
constexpr int32_t kMaxPackBitsRowWidth = 4762 * 8;
constexpr int32_t maxRowDots(int32_t mode) { return mode == kPackBitsMode ? kMaxPackBitsRowWidth : kMaxPairRowWidth; }
// The six-character row count field holds at most this many rows.
constexpr int32_t kMaxDotFileRows = 999999;

// Where the bytes of a dot file go. The first failed write is kept, with
// its errno, and nothing more is written after it.
class DotFileSink {
public:
    virtual ~DotFileSink() = default;
    int write(const void* bytes, size_t count);
    // Whether bytes already written can be written over (patch).
    virtual bool canPatch() const { return false; }
    int patch(int64_t offset, const void* bytes, size_t count);
    void noteFailure(int error);
    bool failed() const { return failed_; }
    int failureErrno() const { return failureErrno_; }

protected:
    virtual int put(const void* bytes, size_t count) = 0;  // 1, or 0 with errno set
    virtual int putAt(int64_t, const void*, size_t) { return 0; }

private:
    bool failed_ = false;
    int failureErrno_ = 0;
};

// A stream opened for writing; the header is patched by seeking.
class StreamSink : public DotFileSink {
public:
    explicit StreamSink(FILE* stream) : stream_(stream) {}
    bool canPatch() const override { return true; }
    FILE* stream() const { return stream_; }

protected:
    int put(const void* bytes, size_t count) override;
    int putAt(int64_t offset, const void* bytes, size_t count) override;

private:
    FILE* stream_;
};

// A growing buffer in memory.
class MemorySink : public DotFileSink {
public:
    bool canPatch() const override { return true; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

protected:
    int put(const void* bytes, size_t count) override;
    int putAt(int64_t offset, const void* bytes, size_t count) override;

private:
    std::vector<uint8_t> bytes_;
};

enum class DotFileCode;

// The row records of the three planes (the four-byte record header and the
// coded row), packed and coded as each row is finished, by several threads
// at once, each into memory of its own. Per row it keeps where its three
// records are (one after the other) and which planes have a dot.
class EncodedPlanes {
public:
    EncodedPlanes() = default;
    ~EncodedPlanes();
    EncodedPlanes(const EncodedPlanes&) = delete;
    EncodedPlanes& operator=(const EncodedPlanes&) = delete;

    // Room for rows x width dots coded in `mode`: kOk, kRowTooWide when a
    // row of that width may not fit the row buffer, kWriteFailed when the
    // memory cannot be had.
    DotFileCode init(int32_t rows, int32_t width, int32_t mode);
    // Memory of their own for `threads` threads. Returns 1, or 0 when it
    // cannot be had.
    int beginThreads(int threads);
    // Packs and codes row r of the three planes (dots[p]: width bytes,
    // 0xFF a dot), on thread `thread`. Returns 1, or 0 when memory is
    // exhausted.
    int addRow(int thread, int32_t r, const uint8_t* const dots[3]);

    int32_t rows() const { return rows_; }
    int32_t width() const { return width_; }
    int32_t mode() const { return mode_; }
    // Row r's record of `plane` and its length in bytes.
    const uint8_t* record(int plane, int32_t r) const;
    static int32_t recordLength(const uint8_t* record) { return 4 + (record[2] << 8 | record[3]); }
    bool inked(int plane, int32_t r) const { return (inked_[r] >> plane & 1) != 0; }

private:
    struct Chunk;
    struct Arena;
    void release();
    int32_t rows_ = 0;
    int32_t width_ = 0;
    int32_t mode_ = 1;
    const uint8_t** rowRecords_ = nullptr;  // per row, its cyan record (magenta and yellow follow)
    uint8_t* inked_ = nullptr;              // per row, bit p for a dot in plane p
    Arena* arenas_ = nullptr;
    int threads_ = 0;
};

// Rows passed over at the top and rows written, common to the three planes.
struct RowWindow {
    int32_t skip = 0;
    int32_t count = 0;
};

// What trimming keeps: the given flags and kept-row counts of the two
// margins. Trimming starts as soon as either is given; the margin not given
// keeps no white rows.
struct TrimSettings {
    bool headerGiven = false;
    int32_t header = 0;
    bool footerGiven = false;
    int32_t footer = 0;
};

struct RowWindowReport {
    RowWindow window;
    bool measured = false;  // the white margins were measured (a trimming option was given)
    int32_t firstInked = -1;
    int32_t lastInked = -1;
    int32_t whiteAbove = 0;
    int32_t whiteBelow = 0;
};

// First and last row of a plane that hold a dot (-1 when none). Returns
// last - first + 1, or 0.
int32_t findNonWhiteRows(const EncodedPlanes& planes, int plane, int32_t* first, int32_t* last);

// The rows to write, from the inked rows of all three planes and the
// margins kept. A negative kept-row count keeps no white rows.
RowWindowReport findRowWindow(const EncodedPlanes& planes, const TrimSettings& trim);

// How the file is laid out: compression mode (2 PackBits, else pairs;
// revision 2 exactly for mode 2) and the resolution across.
struct DotFileFormat {
    int32_t mode = 1;
    bool dpi600 = false;
};

constexpr int dotFileRevision(int32_t mode) { return mode == kPackBitsMode ? 2 : 1; }

// The header's number fields, in the order they are written.
enum HeaderField { kFieldTotal, kFieldRows, kFieldWidth, kFieldCyan, kFieldMagenta, kFieldYellow, kFieldReserved,
                   kHeaderFieldCount };

enum class DotFileCode {
    kOk,
    kRowTooWide,      // rows of `width` dots do not fit the row buffer
    kWindowOutside,   // the row window reaches past the planes
    kFieldOverflow,   // numbers do not fit their fields (see overflowing)
    kWriteFailed,     // the sink failed (its errno)
};

struct DotFileStatus {
    DotFileCode code = DotFileCode::kOk;
    int revision = 1;
    int64_t fields[kHeaderFieldCount] = {};  // the numbers of the header fields
    int fieldWidth[kHeaderFieldCount] = {};
    bool overflowing[kHeaderFieldCount] = {};
    RowWindow window;
};

// Writes the whole dot file from rows already coded (in the format's mode,
// which must be the planes' own): header, the cyan, magenta and yellow
// streams of the window's rows. A sink that can patch gets the header with
// placeholders first and the numbers written over them at the end; any
// other sink gets the sizes worked out first and the finished header. The
// header's numbers are checked before they are written; numbers too large
// fail with kFieldOverflow (after the streams, on a sink that can patch).
DotFileStatus writeDotFile(const EncodedPlanes& planes, RowWindow window, const DotFileFormat& format,
                           DotFileSink& sink);

// The header with placeholders (as written first).
void buildHeader(uint8_t* header, int revision, bool dpi600);

// The header's numbers for streams of `sizes` bytes, each checked against
// its field (status.revision must be set): kFieldOverflow when any does not
// fit.
void settleHeaderFields(DotFileStatus& status, const int64_t sizes[3], int32_t rowCount, int32_t rowWidth);
// Writes the settled numbers over the placeholders of a sink that can patch.
void patchHeaderFields(DotFileSink& sink, const DotFileStatus& status);

// Writes one plane stream of rows already coded and returns its size in
// bytes; with a null sink only counts. Returns -1 when a row would not fit
// the row buffer or the window reaches past the rows of the plane (nothing
// written).
int64_t encodePlane(const EncodedPlanes& planes, int plane, RowWindow window, DotFileSink* sink);

// Packs the first width dots of a row into `packed` (width / 8 bytes,
// rounded up), MSB first, a partial last byte right-aligned. `packed` may
// be the row itself. Returns the packed length.
int32_t packRow(const uint8_t* dots, int32_t width, uint8_t* packed);

// Row encoders: encode n packed bytes into out; return the encoded length.
int32_t encodePairs(const uint8_t* packed, int32_t n, uint8_t* out);
int32_t encodePackBits(const uint8_t* packed, int32_t n, uint8_t* out);

// Formats number into a field of width characters (W-1 digits and a comma,
// or W digits); writes exactly width characters and no terminating zero.
// Returns 1, or 0 (nothing written) when the number does not fit.
int formatNumericField(char* out, int width, int64_t number);
int64_t largestInField(int width);

}  // namespace dotplan
