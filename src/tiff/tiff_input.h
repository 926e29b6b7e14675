// TIFF input: the header and first image directory of the input file, and
// the fetch of one conditioned image row at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dotplan {

// One IFD entry, copied verbatim and left in the file's byte order.
struct TiffTagSlot {
    uint8_t bytes[12];  // tag (2), type (2), count (4), value or offset (4)
};

// Slot positions within TiffDirectory::slots, one per recognised tag and a
// catch-all slot shared by every other tag.
enum TiffSlotIndex : int {
    kSlotNewSubfileType = 0,       // 254
    kSlotImageWidth,               // 256
    kSlotImageLength,              // 257
    kSlotBitsPerSample,            // 258
    kSlotCompression,              // 259
    kSlotPhotometric,              // 262
    kSlotDocumentName,             // 269
    kSlotStripOffsets,             // 273
    kSlotOrientation,              // 274
    kSlotSamplesPerPixel,          // 277
    kSlotRowsPerStrip,             // 278
    kSlotStripByteCounts,          // 279
    kSlotXResolution,              // 282
    kSlotYResolution,              // 283
    kSlotPlanarConfiguration,      // 284
    kSlotResolutionUnit,           // 296
    kSlotExtraSamples,             // 338
    kSlotCatchAll,                 // any other tag
    kTiffSlotCount
};

struct TiffDirectory {
    uint8_t header[8];
    uint8_t entryCount[2];
    TiffTagSlot slots[kTiffSlotCount];
    int32_t imageRows;  // image length in rows, set at the end of a successful read
};

extern TiffDirectory tiffDirectory;

// Opens the input file, reads header and first IFD, refuses compressed
// images. Returns 1 on success, 0 after printing its message.
int readTiffDirectory();

// Refuses, with a message and result 0, an image that the later stages
// cannot print: a pixel layout other than 3 or 4 bytes, several strips
// without RowsPerStrip, strip offsets or pixel rows past the end of the file,
// a width of 0, or a size beyond the limits below. Run after
// readTiffDirectory and before any row is fetched.
int checkImageLayout();

// Refuses, with a message and result 0, a file of 3- or 4-byte pixels whose
// samples are not 8-bit RGB stored pixel by pixel: CMYK, YCbCr or CIE L*a*b*
// colours, sample sizes read from the file other than 8 bits, or colours in
// separate planes. A field that is missing or cannot be read refuses
// nothing. Part of checkImageLayout, after the bytes-per-pixel test.
int checkSampleLayout();

// Closes the input stream (end of run).
void closeTiffInput();

// Byte-order rule: big-endian when header byte 0 is 'M', else little-endian.
uint32_t tiffDecode16(const uint8_t* bytes);
uint32_t tiffDecode32(const uint8_t* bytes);

int32_t tiffTagValue(const TiffTagSlot& slot);
int tiffImageWidth();
int tiffImageLength();
int tiffStripOffsetsValue();

// The count field of the BitsPerSample slot: the bytes per pixel.
uint32_t tiffBytesPerPixel();
// The count field of the StripOffsets slot: 1 for one strip, else the
// StripOffsets value locates an array of 4-byte strip offsets.
uint32_t tiffStripCount();

// Reads up to n bytes at an absolute offset of the open input with one seek
// and one read. Returns the number of bytes read; bytes not read keep their
// contents. Reads nothing without an open input or at a negative offset.
size_t readTiffBytes(int64_t offset, uint8_t* bytes, size_t n);

// The same read without the stream position: safe while other threads read
// the input too. Returns the number of bytes read.
size_t readTiffBytesAt(int64_t offset, uint8_t* bytes, size_t n);

// Size of the open input in bytes, -1 without one. Moves the stream position.
int64_t tiffFileSize();

// File offset of the first byte of image row r (0 <= r < tiffImageLength),
// or -1 when the image has several strips and no positive RowsPerStrip, or
// the row's strip offset cannot be read.
int64_t tiffRowOffset(int r);

// The three conditioned channel rows of one image row, each rowWidth bytes
// (the image width, doubled at 600 dpi).
struct ChannelRows {
    std::unique_ptr<uint8_t[]> red;
    std::unique_ptr<uint8_t[]> green;
    std::unique_ptr<uint8_t[]> blue;
};

// What a fetch returns when the row's bytes could not all be read: the file
// was cut short or failed to read since its layout was checked.
constexpr int kRowCutShort = -1;

// Fetches image row r into freshly allocated rows. Returns 1, 0 when the
// rows cannot be allocated, or kRowCutShort (the rows hold zero where
// nothing was read).
int fetchChannelRows(int r, ChannelRows* rows);

// Prints the message for an input whose row r could not be read.
void reportRowCutShort(int r);

// Caller-owned buffers for one fetch: the three channel rows of rowWidth
// bytes and room for one row as stored (tiffStoredRowBytes).
struct ChannelBuffers {
    uint8_t* red;
    uint8_t* green;
    uint8_t* blue;
    uint8_t* stored;
};

// The bytes of one image row as stored: 3 or 4 per pixel.
size_t tiffStoredRowBytes();

// Fetches image row r into the caller's buffers, with exactly the bytes
// fetchChannelRows gives. Several threads may fetch rows at once. Returns
// 1, or 0 when the row's bytes could not all be read.
int fetchChannelRowsInto(int r, const ChannelBuffers& buffers);

// Limits of what the halftoner, the row encoder and the dot file header
// can carry.
constexpr int32_t kMaxImageRows = 999999;           // six-character row count field
constexpr int32_t kMaxPairRowWidth = 2400 * 8;      // pair encoding: 4800-byte row buffer
constexpr int32_t kMaxPackBitsRowWidth = 4762 * 8;  // PackBits: 4800-byte row buffer

}  // namespace dotplan
