// The scanline fetch: one image row read from the input, split into red,
// green and blue, conditioned by the tone settings and, at 600 dpi, doubled.
#include <new>

#include "app/run_settings.h"
#include "app/tone_tables.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

std::unique_ptr<uint8_t[]> zeroedBytes(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]()); }

// The start of strip `strip`: a 4-byte entry of the strip-offset array,
// whatever the type of the StripOffsets entry. A failed read gives 0.
uint32_t stripStart(int64_t strip) {
    const int64_t entryAt = static_cast<uint32_t>(tiffStripOffsetsValue()) + 4 * strip;
    uint8_t entry[4] = {};
    readTiffBytes(entryAt, entry, sizeof entry);
    return tiffDecode32(entry);
}

// The ink, add-white and gamma tables whose options were given, folded into
// one lookup in that order.
void buildToneMap(uint8_t map[256]) {
    for (int v = 0; v < 256; ++v) {
        uint8_t value = static_cast<uint8_t>(v);
        if (runSettings.opt_InkPercent.given == 1) value = toneTables.ink[value];
        if (runSettings.opt_AddWhite.given == 1) value = toneTables.addWhite[value];
        if (runSettings.opt_AdjGamma.given == 1) value = toneTables.gamma[value];
        map[v] = value;
    }
}

// The row's pixel bytes as stored, b per pixel; zero where nothing was read
// (a layout other than 3 or 4 bytes, or bytes past the end of the file).
std::unique_ptr<uint8_t[]> readRawPixels(int r, size_t width, uint32_t bytesPerPixel) {
    const size_t stride = bytesPerPixel == 4 ? 4 : 3;
    std::unique_ptr<uint8_t[]> raw = zeroedBytes(stride * width);
    if (raw && (bytesPerPixel == 3 || bytesPerPixel == 4)) readTiffBytes(tiffRowOffset(r), raw.get(), stride * width);
    return raw;
}

}  // namespace

int64_t tiffRowOffset(int r) {
    const int64_t rowStride = static_cast<int64_t>(tiffTagValue(tiffDirectory.slots[kSlotSamplesPerPixel])) * tiffImageWidth();
    int64_t start = 0;
    int64_t rowInStrip = r;
    if (tiffStripCount() == 1) {
        start = static_cast<uint32_t>(tiffStripOffsetsValue());
    } else {
        const int32_t rowsPerStrip = tiffTagValue(tiffDirectory.slots[kSlotRowsPerStrip]);
        if (rowsPerStrip <= 0) return -1;
        start = stripStart(r / rowsPerStrip);
        rowInStrip = r % rowsPerStrip;
    }
    // Wrapping unsigned arithmetic: exact whenever the result fits, never undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(rowStride) * static_cast<uint64_t>(rowInStrip));
}

int fetchChannelRows(int r, ChannelRows* rows) {
    const int32_t width = tiffImageWidth();
    if (width < 0) return 0;
    const size_t w = static_cast<size_t>(width);
    const bool doubled = runSettings.dpi600 == 1;
    const size_t outWidth = doubled ? 2 * w : w;

    rows->red = zeroedBytes(outWidth);
    rows->green = zeroedBytes(outWidth);
    rows->blue = zeroedBytes(outWidth);
    const uint32_t bytesPerPixel = tiffBytesPerPixel();
    std::unique_ptr<uint8_t[]> raw = readRawPixels(r, w, bytesPerPixel);
    if (!rows->red || !rows->green || !rows->blue || !raw) return 0;

    const bool makeBlack = runSettings.opt_MakeBlack.given == 1;
    const uint8_t threshold = static_cast<uint8_t>(runSettings.opt_MakeBlack.value & 0xFF);
    uint8_t toneMap[256];
    buildToneMap(toneMap);

    const size_t stride = bytesPerPixel == 4 ? 4 : 3;
    for (size_t i = 0, j = 0; i < w; ++i) {
        const uint8_t* pixel = raw.get() + stride * i;
        uint8_t red = pixel[0], green = pixel[1], blue = pixel[2];
        if (makeBlack && red < threshold && green < threshold && blue < threshold) red = green = blue = 0;
        red = toneMap[red];
        green = toneMap[green];
        blue = toneMap[blue];
        rows->red[j] = red;
        rows->green[j] = green;
        rows->blue[j] = blue;
        ++j;
        if (doubled) {
            rows->red[j] = red;
            rows->green[j] = green;
            rows->blue[j] = blue;
            ++j;
        }
    }
    return 1;
}

}  // namespace dotplan
