// The layout check: refuses, before any row is fetched, an image whose
// pixels the fetch cannot locate or the later stages cannot carry.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "app/run_settings.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

// Strip offsets are read from the file this many at a time.
constexpr int64_t kStripChunk = 4096;

const char* inputName() { return runSettings.opt_InputFile.value; }

int refuse(const char* what) {
    std::printf("Cannot read %s: %s\n", inputName(), what);
    closeTiffInput();
    return 0;
}

int checkPixelLayout() {
    const uint32_t bytesPerPixel = tiffBytesPerPixel();
    if (bytesPerPixel == 3 || bytesPerPixel == 4) return 1;
    std::printf("Cannot read %s: %" PRIu32 " sample(s) per pixel; only 8-bit RGB pixels of 3 or 4 bytes can be read\n",
                inputName(), bytesPerPixel);
    closeTiffInput();
    return 0;
}

int checkImageSize() {
    const int32_t width = tiffImageWidth();
    if (width == 0) return refuse("the image width is 0");

    const int32_t length = tiffImageLength();
    if (length < 0 || length > kMaxImageRows) {
        std::printf("Cannot read %s: %" PRIu32 " rows, more than the %" PRId32 " rows a dot file can hold\n",
                    inputName(), static_cast<uint32_t>(length), kMaxImageRows);
        closeTiffInput();
        return 0;
    }

    // A width above 2^31 reads as negative: it is too large as well.
    const uint64_t rowWidth = static_cast<uint64_t>(static_cast<uint32_t>(width)) * (runSettings.dpi600 == 1 ? 2 : 1);
    const bool packBits = runSettings.opt_Compress.value == 2;
    if (width > 0 && rowWidth <= static_cast<uint64_t>(packBits ? kMaxPackBitsRowWidth : kMaxPairRowWidth)) return 1;
    if (packBits)
        std::printf("Cannot read %s: rows of %" PRIu64 " dots, more than the %" PRId32 " dots of a PackBits row\n",
                    inputName(), rowWidth, kMaxPackBitsRowWidth);
    else
        std::printf("Cannot read %s: rows of %" PRIu64 " dots, more than the %" PRId32
                    " dots of a pair-encoded row (\"-C 2\" allows %" PRId32 ")\n",
                    inputName(), rowWidth, kMaxPairRowWidth, kMaxPackBitsRowWidth);
    closeTiffInput();
    return 0;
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
int checkStrips(int64_t rows, int64_t rowStride, int64_t rowBytes, int64_t fileSize) {
    const int32_t rowsPerStrip = tiffTagValue(tiffDirectory.slots[kSlotRowsPerStrip]);
    if (rowsPerStrip <= 0) return refuse("its rows lie in several strips (or in tiles) without a usable RowsPerStrip");

    const int64_t strips = (rows + rowsPerStrip - 1) / rowsPerStrip;
    const int64_t arrayStart = static_cast<uint32_t>(tiffStripOffsetsValue());
    if (arrayStart + 4 * strips > fileSize) return refuse("the strip offsets lie beyond the end of the file");

    std::vector<uint8_t> entries(4 * kStripChunk);
    for (int64_t first = 0; first < strips; first += kStripChunk) {
        const int64_t count = std::min(kStripChunk, strips - first);
        readTiffBytes(arrayStart + 4 * first, entries.data(), static_cast<size_t>(4 * count));
        for (int64_t k = 0; k < count; ++k) {
            const int64_t strip = first + k;
            const int64_t stripRows = std::min<int64_t>(rowsPerStrip, rows - strip * rowsPerStrip);
            if (!stripFits(tiffDecode32(&entries[4 * k]), stripRows, rowStride, rowBytes, fileSize))
                return refuse("image rows lie outside the file");
        }
    }
    return 1;
}

// A file stores each of its rows once, so its rows cannot need more bytes
// than the whole file has. Rows that share their bytes (a row stride of 0,
// strip offsets that repeat) would let a tiny file claim an image that takes
// gigabytes to halftone; such a file is damaged, not a label.
int checkPixelBytesBacked(int64_t rows, int64_t rowBytes, int64_t fileSize) {
    if (rowBytes == 0 || rows <= fileSize / rowBytes) return 1;
    std::printf("Cannot read %s: its %" PRId64 " rows of %" PRId64 " bytes need more pixel data than the file's %" PRId64
                " bytes hold\n",
                inputName(), rows, rowBytes, fileSize);
    closeTiffInput();
    return 0;
}

int checkRowPositions() {
    const int64_t rows = tiffImageLength();
    if (rows == 0) return 1;
    const int64_t width = tiffImageWidth();
    const int64_t rowStride = tiffTagValue(tiffDirectory.slots[kSlotSamplesPerPixel]) * width;
    const int64_t rowBytes = tiffBytesPerPixel() * width;
    const int64_t fileSize = tiffFileSize();
    if (tiffStripCount() != 1) {
        if (!checkStrips(rows, rowStride, rowBytes, fileSize)) return 0;
    } else if (!stripFits(static_cast<uint32_t>(tiffStripOffsetsValue()), rows, rowStride, rowBytes, fileSize)) {
        return refuse("image rows lie outside the file");
    }
    return checkPixelBytesBacked(rows, rowBytes, fileSize);
}

}  // namespace

void reportRowCutShort(int r) {
    std::printf("Cannot read %s: image row %d of %d could not be read; the file was cut short or could not be read\n",
                inputName(), r + 1, tiffImageLength());
}

int checkImageLayout() {
    return checkPixelLayout() && checkSampleLayout() && checkImageSize() && checkRowPositions();
}

}  // namespace dotplan
