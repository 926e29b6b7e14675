// What the driver takes from a CUPS raster page header: the pixel layout it
// can print and the dot file's resolution.
#pragma once

#include <cups/raster.h>

#include <string>

namespace dotplan::cups {

// The page as the conversion sees it.
struct PageLayout {
    int width = 0;          // pixels across, as the raster has them
    int height = 0;         // rows
    int resolution = 300;   // dots per inch across of the dot file: 300 or 600
    int dotsAcross = 0;     // dots per row of the dot file: the width, made even at 600 dpi
    size_t bytesPerLine = 0;
};

// Checks a page header against what the driver prints: 8 bits per colour,
// chunky RGB (1) or sRGB (19), 24 bits per pixel, a width and height above
// 0, 300x300 or 600x300 dpi, rows within the row encoder's limit for
// `compression` (1 pairs, 2 PackBits) and a row count the dot file header
// holds. Returns an empty text and fills `layout`, or the reason the page
// cannot be printed, naming what the header holds.
std::string checkPageHeader(const cups_page_header2_t& header, int compression, PageLayout& layout);

// The header's fields that matter here, for a DEBUG line.
std::string describePageHeader(const cups_page_header2_t& header);

}  // namespace dotplan::cups
