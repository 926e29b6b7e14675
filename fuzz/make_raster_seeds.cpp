// Writes the seed corpus of the raster fuzz target into the folder given:
// small CUPS raster streams written by libcups's own writer in its three
// kinds (uncompressed, compressed, PWG), pages the filter prints and pages
// it refuses, each file led by the byte that picks the job's options.
//
//   make_raster_seeds FOLDER
#include <cups/raster.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The line length is tied to the width, 16 pixels giving 48 bytes, so a caller that changes the
// pixel size must also set cupsBytesPerLine.
cups_page_header2_t rgbHeader(unsigned width, unsigned height, unsigned xdpi) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = xdpi;
    h.HWResolution[1] = 300;
    h.NumCopies = 1;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = width * 3;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsNumColors = 3;
    return h;
}

struct Page {
    cups_page_header2_t header;
    bool white = false;
    // The default is the largest unsigned value, so the header's height ends the page unless a
    // seed sets less.
    unsigned rows = ~0u;  // rows written, when fewer than the header's
};

// Reports the full length back, since the vector takes the whole block; a smaller count would tell
// libcups that the write failed.
ssize_t append(void* context, unsigned char* buffer, size_t length) {
    auto& bytes = *static_cast<Bytes*>(context);
    bytes.insert(bytes.end(), buffer, buffer + length);
    return static_cast<ssize_t>(length);
}

// Returns an empty vector only if libcups cannot open the stream or nothing was written; a refused
// header ends the loop and keeps the bytes so far.
Bytes stream(const std::vector<Page>& pages, cups_mode_t mode) {
    Bytes bytes;
    cups_raster_t* raster = cupsRasterOpenIO(append, &bytes, mode);
    if (!raster) return {};
    for (const Page& page : pages) {
        // Pages are const here and libcups takes a pointer to a header it may change, so it gets a
        // copy.
        cups_page_header2_t header = page.header;
        if (!cupsRasterWriteHeader2(raster, &header)) break;
        Bytes row(header.cupsBytesPerLine);
        // With a height of 8 and rows set to 3, the header promises eight rows but the stream ends
        // after three.
        for (unsigned y = 0; y < header.cupsHeight && y < page.rows; ++y) {
            // Bytes vary along the row and from row to row: byte 7 is 259 % 256 = 3 in row 0 and
            // 14 in row 1. Compression thus cannot fold equal rows together, as it can on a white
            // page.
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = page.white ? 255 : static_cast<unsigned char>((i * 37 + y * 11) % 256);
            cupsRasterWritePixels(raster, row.data(), static_cast<unsigned>(row.size()));
        }
    }
    cupsRasterClose(raster);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_raster_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    cups_page_header2_t srgb = rgbHeader(15, 6, 300);
    srgb.cupsColorSpace = CUPS_CSPACE_SRGB;
    cups_page_header2_t cmyk = rgbHeader(8, 4, 300);
    cmyk.cupsColorSpace = CUPS_CSPACE_CMYK;
    // Four 8-bit values make 32 bits a pixel, and 8 such pixels make 32 bytes a line instead of
    // the 24 set by rgbHeader.
    cmyk.cupsBitsPerPixel = 32;
    cmyk.cupsBytesPerLine = 32;
    cups_page_header2_t banded = rgbHeader(8, 4, 300);
    banded.cupsColorOrder = CUPS_ORDER_BANDED;
    struct Seed {
        const char* name;
        unsigned char pick;
        std::vector<Page> pages;
    };
    // The pick's bits are those jobOptions in raster_fuzz.cpp tests: 1 for Pairs, 2 for trimming,
    // 4 for the tone options.
    const std::vector<Seed> seeds = {
        {"one-page", 0, {{rgbHeader(16, 8, 300)}}},
        {"two-pages-600-odd", 1, {{rgbHeader(16, 8, 300)}, {rgbHeader(11, 5, 600)}}},
        {"srgb-tone", 4, {{srgb}}},
        {"white-page-trimmed", 2, {{rgbHeader(16, 8, 300)}, {rgbHeader(16, 8, 300), true}}},
        {"cmyk-refused", 0, {{rgbHeader(8, 4, 300)}, {cmyk}}},
        {"banded-refused", 1, {{banded}}},
        {"cut-short", 0, {{rgbHeader(16, 8, 300), false, 3}}},
    };
    const struct {
        cups_mode_t mode;
        const char* name;
    } kinds[] = {{CUPS_RASTER_WRITE, "plain"}, {CUPS_RASTER_WRITE_COMPRESSED, "compressed"}, {CUPS_RASTER_WRITE_PWG, "pwg"}};
    for (const Seed& seed : seeds)
        for (const auto& kind : kinds) {
            Bytes bytes = stream(seed.pages, kind.mode);
            // Must come before the insert below, after which the vector is never empty.
            if (bytes.empty()) return 1;
            // The fuzz target takes byte 0 as the pick and hands the rest to libcups, so the
            // stream must start at byte 1.
            bytes.insert(bytes.begin(), seed.pick);
            const std::string path = folder + "/" + seed.name + "-" + kind.name + ".ras";
            std::FILE* f = std::fopen(path.c_str(), "wb");
            if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) return 1;
        }
    return 0;
}
