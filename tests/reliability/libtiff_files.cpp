/*
 * Makes small uncompressed TIFF images of many pixel kinds through libtiff, and compressed RGB
 * ones through writeTiff, and hands them back as bytes in memory. For the first group a kind is
 * turned into a set of tag values, the tags are set on an open TIFF, and the pixels follow as
 * tiles or as strips. Tags must come before pixel data, since libtiff sizes rows, strips and tiles
 * from them. Both byte-returning functions go through one helper that writes into a temporary
 * folder and reads the file back.
 */
#include "libtiff_files.h"

#include <tiffio.h>

#include <vector>

namespace dotplan::test {

namespace {

// Both sizes are multiples of the 16-pixel tile, so the tiled image is exactly two tiles with no
// padding.
constexpr uint32_t kWidth = 32;
constexpr uint32_t kLength = 16;

struct KindLayout {
    uint16_t samples;
    uint16_t bits;
    uint16_t photometric;
    uint16_t planar;
};

// Both YCbCr kinds share one layout; only the subsampling tag set in writeLibtiffFile separates
// them. The return after the switch serves a value outside the enum.
KindLayout layoutOf(LibtiffKind kind) {
    switch (kind) {
        case LibtiffKind::Grey8: return {1, 8, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG};
        case LibtiffKind::Grey1: return {1, 1, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG};
        case LibtiffKind::Palette: return {1, 8, PHOTOMETRIC_PALETTE, PLANARCONFIG_CONTIG};
        case LibtiffKind::Tiled: return {3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG};
        case LibtiffKind::Rgb16: return {3, 16, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG};
        case LibtiffKind::PlanarSeparate: return {3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE};
        case LibtiffKind::Cmyk: return {4, 8, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG};
        case LibtiffKind::YCbCr:
        case LibtiffKind::YCbCrSubsampled: return {3, 8, PHOTOMETRIC_YCBCR, PLANARCONFIG_CONTIG};
        case LibtiffKind::CieLab: return {3, 8, PHOTOMETRIC_CIELAB, PLANARCONFIG_CONTIG};
        case LibtiffKind::IccLab: return {3, 8, PHOTOMETRIC_ICCLAB, PLANARCONFIG_CONTIG};
        case LibtiffKind::ItuLab: return {3, 8, PHOTOMETRIC_ITULAB, PLANARCONFIG_CONTIG};
    }
    return {3, 8, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG};
}

// Bytes of one row of one plane (all samples when contiguous): a ramp.
std::vector<uint8_t> rowBytes(const KindLayout& layout, uint32_t y) {
    const uint32_t samplesPerRow = layout.planar == PLANARCONFIG_SEPARATE ? kWidth : kWidth * layout.samples;
    // Rounds up to whole bytes: Grey1 takes (32 * 1 + 7) / 8 = 4 bytes, Rgb16 takes 96 * 16 / 8 =
    // 192.
    const size_t size = (static_cast<size_t>(samplesPerRow) * layout.bits + 7) / 8;
    std::vector<uint8_t> row(size);
    for (size_t i = 0; i < size; ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13);
    return row;
}

void writePalette(TIFF* tif) {
    std::vector<uint16_t> red(256), green(256), blue(256);
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 257 spreads 0..255 over the full 16-bit range of a colour map: 255 * 257
        // = 65535.
        red[i] = static_cast<uint16_t>(i * 257);
        green[i] = static_cast<uint16_t>((255 - i) * 257);
        blue[i] = static_cast<uint16_t>((i * 3 % 256) * 257);
    }
    // libtiff reads 1 << BitsPerSample entries from each array, so BitsPerSample must already be 8
    // here.
    TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
}

bool writeTiles(TIFF* tif, const KindLayout& layout) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    std::vector<uint8_t> tile(16 * 16 * layout.samples);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i * 5);
    for (uint32_t x = 0; x < kWidth; x += 16)
        if (TIFFWriteTile(tif, tile.data(), x, 0, 0, 0) < 0) return false;
    return true;
}

bool writeStrips(TIFF* tif, const KindLayout& layout) {
    // One strip holds all rows of a plane.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kLength);
    const uint16_t planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
    for (uint16_t plane = 0; plane < planes; ++plane) {
        for (uint32_t y = 0; y < kLength; ++y) {
            // Adding the plane shifts the ramp, so row 0 of plane 1 equals row 1 of plane 0 and
            // the planes differ.
            std::vector<uint8_t> row = rowBytes(layout, y + plane);
            if (TIFFWriteScanline(tif, row.data(), y, plane) < 0) return false;
        }
    }
    return true;
}

// The int carries either a kind or a compression, so lambdas without captures fit one pointer
// type. A failed write gives empty Bytes.
Bytes bytesOfWrittenFile(bool (*write)(const std::string&, int), int argument) {
    TempDir dir;
    const std::string path = dir.file("made.tif");
    if (!write(path, argument)) return {};
    return readFileBytes(path);
}

}  // namespace

bool writeLibtiffFile(const std::string& path, LibtiffKind kind) {
    // The "l" forces little-endian output whatever the host.
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) return false;
    const KindLayout layout = layoutOf(kind);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    if (kind == LibtiffKind::Palette) writePalette(tif);
    // One chroma sample per pixel: three bytes a pixel, as RGB would have.
    if (kind == LibtiffKind::YCbCr) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    const bool ok = kind == LibtiffKind::Tiled ? writeTiles(tif, layout) : writeStrips(tif, layout);
    // Closing writes out the directory and frees the handle, so it runs after a failed write too.
    TIFFClose(tif);
    return ok;
}

Bytes libtiffBytes(LibtiffKind kind) {
    return bytesOfWrittenFile(
        [](const std::string& path, int k) { return writeLibtiffFile(path, static_cast<LibtiffKind>(k)); },
        static_cast<int>(kind));
}

Bytes libtiffRgbBytes(uint16_t compression) {
    return bytesOfWrittenFile(
        [](const std::string& path, int c) {
            RgbImage image = RgbImage::filled(static_cast<int>(kWidth), static_cast<int>(kLength), 200, 120, 40);
            // The remainder keeps the row inside the image: x = 18 lands on row 2.
            for (int x = 0; x < image.width; x += 3) image.set(x, x % image.height, 10, 240, 90);
            return writeTiff(path, image, {false, 0, false, static_cast<uint16_t>(c)});
        },
        compression);
}

}  // namespace dotplan::test
