// raster_page: writes one CUPS raster page of RGB pixels (a smooth pattern
// of colours) to standard output, for the filter's benchmarks.
//
//   raster_page WIDTH HEIGHT XDPI
#include <cups/raster.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Fills in one page header, then builds and sends the pixels a row at a time through a single
// reused buffer, so memory grows with the width and not the height; any failed CUPS call ends the
// run with status 1.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: raster_page WIDTH HEIGHT XDPI\n", stderr);
        return 2;
    }
    const unsigned width = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned height = static_cast<unsigned>(std::atoi(argv[2]));
    cups_raster_t* raster = cupsRasterOpen(1, CUPS_RASTER_WRITE);
    if (!raster) return 1;
    // The braces zero every header field that is not set below.
    cups_page_header2_t h{};
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.HWResolution[0] = static_cast<unsigned>(std::atoi(argv[3]));
    h.HWResolution[1] = 300;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = 3 * width;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsNumColors = 3;
    h.PageSize[0] = width * 72 / 300;
    // Points are 1/72 inch: 3300 rows at the fixed 300 per inch give 792, with any fraction
    // dropped.
    h.PageSize[1] = height * 72 / 300;
    if (!cupsRasterWriteHeader2(raster, &h)) return 1;
    std::vector<unsigned char> row(3 * width);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // Multiplying before dividing keeps the integer ramp: at width 1000, x = 999 gives
            // 254. A zero width never reaches the division.
            row[3 * x] = static_cast<unsigned char>(x * 255 / width);
            row[3 * x + 1] = static_cast<unsigned char>(y * 255 / height);
            row[3 * x + 2] = static_cast<unsigned char>((x + y) % 256);
        }
        // A short count means the row was not fully written.
        if (cupsRasterWritePixels(raster, row.data(), 3 * width) != 3 * width) return 1;
    }
    cupsRasterClose(raster);
    return 0;
}
