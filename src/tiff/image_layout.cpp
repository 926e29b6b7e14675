// The layout check and the row positions: where each image row lies in the
// file, and the refusal, before any row is read, of an image whose pixels
// cannot be located or carried by the later stages.
#include <algorithm>
#include <cstring>

#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

// Strip offsets are read from the file this many at a time.
constexpr int64_t kStripChunk = 4096;

TiffStatus refusal(TiffCode code) { return TiffStatus{code}; }

// The start of strip `strip`: a 4-byte entry of the strip-offset array,
// whatever the type of the StripOffsets entry; -1 when it cannot be read.
int64_t stripStart(const TiffInput& input, int64_t strip) {
    const TiffDirectory& d = input.directory();
    const int64_t entryAt = static_cast<uint32_t>(d.stripOffsets) + 4 * strip;
    uint8_t entry[4] = {};
    if (input.readAt(entryAt, entry, sizeof entry) != sizeof entry) return -1;
    return tiffDecode32(d.bigEndian, entry);
}

TiffStatus checkImageSize(const TiffDirectory& d, const TiffLimits& limits) {
    if (d.imageWidth == 0) return refusal(TiffCode::kWidthZero);
    if (d.imageLength < 0 || d.imageLength > limits.maxRows)
        return TiffStatus{.code = TiffCode::kTooManyRows, .rows = static_cast<uint32_t>(d.imageLength), .limit = limits.maxRows};
    // A width above 2^31 reads as negative: it is too large as well.
    const uint64_t rowDots = static_cast<uint64_t>(static_cast<uint32_t>(d.imageWidth)) *
                             static_cast<uint64_t>(limits.dotsPerPixel);
    if (d.imageWidth > 0 && rowDots <= static_cast<uint64_t>(limits.maxRowDots)) return TiffStatus{};
    return TiffStatus{.code = TiffCode::kRowTooWide, .rowDots = static_cast<int64_t>(rowDots), .limit = limits.maxRowDots};
}

// Rows 0 to rows-1 of a strip start at start + k * rowStride; each spans
// rowBytes. Offsets are linear in k, so the first and the last row bound
// them all. Divisions instead of products keep every step inside 64 bits.
bool stripFits(int64_t start, int64_t rows, int64_t rowStride, int64_t rowBytes, int64_t fileSize) {
    if (start + rowBytes > fileSize) return false;
    const int64_t last = rows - 1;
    if (last == 0 || rowStride == 0) return true;
    if (rowStride > 0) return last <= (fileSize - rowBytes - start) / rowStride;
    return last <= start / -rowStride;
}

// Several strips: every strip that holds image rows needs its entry of the
// offset array inside the file, and its rows as well.
TiffStatus checkStrips(const TiffInput& input, int64_t rows, int64_t rowStride, int64_t rowBytes, int64_t fileSize) {
    const TiffDirectory& d = input.directory();
    const int32_t rowsPerStrip = d.rowsPerStrip;
    if (rowsPerStrip <= 0) return refusal(TiffCode::kNoRowsPerStrip);

    const int64_t strips = (rows + rowsPerStrip - 1) / rowsPerStrip;
    const int64_t arrayStart = static_cast<uint32_t>(d.stripOffsets);
    if (arrayStart + 4 * strips > fileSize) return refusal(TiffCode::kStripOffsetsOutside);

    uint8_t entries[4 * kStripChunk];
    for (int64_t first = 0; first < strips; first += kStripChunk) {
        const int64_t count = std::min(kStripChunk, strips - first);
        std::memset(entries, 0, sizeof entries);
        input.readSeeking(arrayStart + 4 * first, entries, static_cast<size_t>(4 * count));
        for (int64_t k = 0; k < count; ++k) {
            const int64_t strip = first + k;
            const int64_t stripRows = std::min<int64_t>(rowsPerStrip, rows - strip * rowsPerStrip);
            if (!stripFits(tiffDecode32(d.bigEndian, &entries[4 * k]), stripRows, rowStride, rowBytes, fileSize))
                return refusal(TiffCode::kRowsOutside);
        }
    }
    return TiffStatus{};
}

TiffStatus checkRowPositions(const TiffInput& input) {
    const TiffDirectory& d = input.directory();
    const int64_t rows = d.imageLength;
    if (rows == 0) return TiffStatus{};
    const int64_t width = d.imageWidth;
    const int64_t rowStride = int64_t{d.samplesPerPixel} * width;
    const int64_t rowBytes = int64_t{d.bytesPerPixel} * width;
    const int64_t fileSize = input.fileSize();
    if (d.stripCount != 1) {
        const TiffStatus strips = checkStrips(input, rows, rowStride, rowBytes, fileSize);
        if (strips.code != TiffCode::kOk) return strips;
    } else if (!stripFits(static_cast<uint32_t>(d.stripOffsets), rows, rowStride, rowBytes, fileSize)) {
        return refusal(TiffCode::kRowsOutside);
    }
    // A file stores each of its rows once, so its rows cannot need more
    // bytes than the whole file has. Rows that share their bytes (a row
    // stride of 0, strip offsets that repeat) would let a tiny file claim an
    // image that takes gigabytes to halftone; such a file is damaged, not a
    // label.
    if (rowBytes == 0 || rows <= fileSize / rowBytes) return TiffStatus{};
    return TiffStatus{.code = TiffCode::kRowsShareBytes, .rows = rows, .rowBytes = rowBytes, .fileSize = fileSize};
}

}  // namespace

TiffStatus checkTiffLayout(const TiffInput& input, const TiffLimits& limits) {
    const TiffDirectory& d = input.directory();
    if (d.bytesPerPixel != 3 && d.bytesPerPixel != 4) return TiffStatus{.code = TiffCode::kPixelLayout, .bytesPerPixel = d.bytesPerPixel};
    const TiffStatus samples = checkSampleLayout(input);
    if (samples.code != TiffCode::kOk) return samples;
    const TiffStatus size = checkImageSize(d, limits);
    if (size.code != TiffCode::kOk) return size;
    return checkRowPositions(input);
}

int64_t TiffInput::rowOffset(int32_t r, StripMemo* memo) const {
    const TiffDirectory& d = directory_;
    const int64_t rowStride = int64_t{d.samplesPerPixel} * d.imageWidth;
    int64_t start = 0;
    int64_t rowInStrip = r;
    if (d.stripCount == 1) {
        start = static_cast<uint32_t>(d.stripOffsets);
    } else {
        if (d.rowsPerStrip <= 0) return -1;
        const int64_t strip = r / d.rowsPerStrip;
        if (memo != nullptr && memo->strip == strip) {
            start = memo->start;
        } else {
            start = stripStart(*this, strip);
            if (start < 0) return -1;
            if (memo != nullptr) *memo = StripMemo{strip, start};
        }
        rowInStrip = r % d.rowsPerStrip;
    }
    // Wrapping unsigned arithmetic: exact whenever the result fits, never undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(start) +
                                static_cast<uint64_t>(rowStride) * static_cast<uint64_t>(rowInStrip));
}

size_t TiffInput::storedRowBytes() const {
    const int32_t width = directory_.imageWidth;
    return width > 0 ? storedPixelBytes() * static_cast<size_t>(width) : 0;
}

int TiffInput::readStoredRow(int32_t r, uint8_t* stored, StripMemo* memo) const {
    const size_t n = storedRowBytes();
    const uint32_t bytesPerPixel = directory_.bytesPerPixel;
    size_t got = 0;
    int whole = 1;
    if (bytesPerPixel == 3 || bytesPerPixel == 4) {
        const int64_t offset = rowOffset(r, memo);
        got = offset < 0 ? 0 : readAt(offset, stored, n);
        whole = got == n ? 1 : 0;
    }
    std::memset(stored + got, 0, n - got);
    return whole;
}

}  // namespace dotplan
