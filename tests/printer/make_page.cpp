// Writes one label page twice, as PWG raster (libcups's raster writer) and
// as the TIFF (libtiff) that dotplan converts into the same dot file:
//
//   make_page WIDTH HEIGHT DPI-ACROSS OUT.pwg OUT.tif
//
// At 600 dpi across the raster lays every pixel of the TIFF twice across,
// as dotplan -D 600 does, so the raster is 2 x WIDTH pixels wide.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "raster_writer.h"
#include "test_support.h"

int main(int argc, char** argv) {
    using namespace dotplan::test;
    if (argc != 6) {
        std::fputs("usage: make_page WIDTH HEIGHT DPI-ACROSS OUT.pwg OUT.tif\n", stderr);
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]), dpi = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || (dpi != 300 && dpi != 600)) {
        std::fputs("make_page: a width and height above 0 and 300 or 600 dpi across\n", stderr);
        return 2;
    }
    const RgbImage image = labelImage(width, height);
    RasterPage page = dpi == 600 ? pageDoubledAcross(image) : pageOf(image);
    page.header.cupsColorSpace = CUPS_CSPACE_SRGB;
    page.header.cupsInteger[0] = 1;  // the total page count
    writeFileBytes(argv[4], rasterBytes({page}, CUPS_RASTER_WRITE_PWG));
    if (!writeTiff(argv[5], image)) {
        std::fputs("make_page: libtiff refused the TIFF\n", stderr);
        return 1;
    }
    return 0;
}
