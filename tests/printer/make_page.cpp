// Writes one label page as PWG raster (libcups's raster writer), as the
// TIFF (libtiff) that dotplan converts into the same dot file, and as a PNG
// of the raster's pixels at its resolution (libpng):
//
//   make_page WIDTH HEIGHT DPI-ACROSS OUT.pwg OUT.tif [OUT.png]
//
// At 600 dpi across the raster lays every pixel of the TIFF twice across,
// as dotplan -D 600 does, so the raster is 2 x WIDTH pixels wide.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "raster_writer.h"
#include "test_support.h"

namespace {

// 8-bit RGB rows with their resolution (pixels per metre, as PNG keeps it).
bool writePng(const char* path, const dotplan::test::RasterPage& page) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = page.header.cupsWidth;
    png.height = page.header.cupsHeight;
    png.format = PNG_FORMAT_RGB;
    // The simplified writer keeps no resolution; the PNG is read at the
    // ppi its caller gives, so write it through the full interface.
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(writer, file);
    png_set_IHDR(writer, info, png.width, png.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto perMetre = [](unsigned dpi) { return static_cast<png_uint_32>(dpi * 10000 / 254); };
    png_set_pHYs(writer, info, perMetre(page.header.HWResolution[0]), perMetre(page.header.HWResolution[1]),
                 PNG_RESOLUTION_METER);
    png_write_info(writer, info);
    for (unsigned y = 0; y < png.height; ++y)
        png_write_row(writer, const_cast<png_bytep>(page.pixels.data() + static_cast<size_t>(y) * png.width * 3));
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dotplan::test;
    if (argc != 6 && argc != 7) {
        std::fputs("usage: make_page WIDTH HEIGHT DPI-ACROSS OUT.pwg OUT.tif [OUT.png]\n", stderr);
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
    if (argc == 7 && !writePng(argv[6], page)) {
        std::fputs("make_page: libpng could not write the PNG\n", stderr);
        return 1;
    }
    return 0;
}
