// Page header checks of the raster filter.
#include "raster_page.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dotplan/dotplan.h"

namespace dotplan::cups {

namespace {

// The number an enum field of the header holds, read as the plain 32-bit
// number of the stream: a stream may hold any number there, and reading
// one that is none of the enum's values as the enum is undefined.
template <typename Field>
unsigned plainValue(const Field& field) {
    // The copy below takes four bytes whatever the field's type, so a field of another size has to
    // stop the build instead of being read short or past its end.
    static_assert(sizeof(Field) == sizeof(unsigned));
    unsigned value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Takes the number from plainValue, not the enum, so a value the enum lacks reaches the default
// branch. The words only go into messages; checkPageHeader decides on the numbers.
const char* colourSpaceName(unsigned space) {
    switch (space) {
        case CUPS_CSPACE_W: return "W, grey";
        case CUPS_CSPACE_RGB: return "RGB";
        case CUPS_CSPACE_RGBA: return "RGBA";
        case CUPS_CSPACE_K: return "K, black";
        case CUPS_CSPACE_CMY: return "CMY";
        case CUPS_CSPACE_YMC: return "YMC";
        case CUPS_CSPACE_CMYK: return "CMYK";
        case CUPS_CSPACE_YMCK: return "YMCK";
        case CUPS_CSPACE_KCMY: return "KCMY";
        case CUPS_CSPACE_CIEXYZ: return "CIE XYZ";
        case CUPS_CSPACE_CIELab: return "CIE Lab";
        case CUPS_CSPACE_RGBW: return "RGBW";
        case CUPS_CSPACE_SW: return "sW, grey";
        case CUPS_CSPACE_SRGB: return "sRGB";
        case CUPS_CSPACE_ADOBERGB: return "Adobe RGB";
        // The ICC and DeviceN spaces are two runs of numbers, 32 to 46 and 48 to 62, so they are
        // matched as ranges: 33 gives "ICC based", while 47, between the runs, gives "unknown".
        default: return space >= CUPS_CSPACE_ICC1 && space <= CUPS_CSPACE_ICCF       ? "ICC based"
                        : space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF ? "DeviceN"
                                                                                       : "unknown";
    }
}

const char* colourOrderName(unsigned order) {
    switch (order) {
        case CUPS_ORDER_CHUNKED: return "chunky";
        case CUPS_ORDER_BANDED: return "banded";
        case CUPS_ORDER_PLANAR: return "planar";
        default: return "unknown";
    }
}

// The attribute has the compiler check the arguments against the pattern, which matters because
// most of them are unsigned or long header values.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
    // A longer text is cut at 511 characters, never written past the buffer.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

}  // namespace

// The first check that fails gives the reason, and later checks build on earlier ones. `layout` is
// filled only after the last, so a refused page leaves it as it was.
std::string checkPageHeader(const cups_page_header2_t& h, int compression, PageLayout& layout) {
    if (h.cupsBitsPerColor != 8)
        return format("%u bits per colour; only 8-bit RGB can be printed", h.cupsBitsPerColor);
    const unsigned space = plainValue(h.cupsColorSpace);
    const unsigned order = plainValue(h.cupsColorOrder);
    if (space != CUPS_CSPACE_RGB && space != CUPS_CSPACE_SRGB)
        return format("colour space %u (%s); only RGB (1) or sRGB (19) can be printed", space, colourSpaceName(space));
    if (order != CUPS_ORDER_CHUNKED)
        return format("colour order %u (%s); only chunky pixels (colour order 0) can be printed", order,
                      colourOrderName(order));
    // The divisor 3 in the bytes-per-line check rests on this.
    if (h.cupsBitsPerPixel != 24)
        return format("%u bits per pixel; only 24-bit RGB pixels can be printed", h.cupsBitsPerPixel);
    // This has to come before the next check, which a width of 0 with 0 bytes per line would pass.
    if (h.cupsWidth == 0 || h.cupsHeight == 0)
        return format("a page of %u x %u pixels; a page needs a width and a height above 0", h.cupsWidth, h.cupsHeight);
    // Divided, not multiplied, because 3 times the width can wrap in 32 bits: 1431655766 pixels
    // would come out as 2 bytes. A row of 300 pixels passes with 900 bytes, and 901 leaves a
    // remainder. The caller sizes its row buffer from the dots across and reads this many bytes
    // into it, so the two must agree.
    if (h.cupsBytesPerLine / 3 != h.cupsWidth || h.cupsBytesPerLine % 3 != 0)
        return format("%u bytes per line for %u pixels of 3 bytes", h.cupsBytesPerLine, h.cupsWidth);
    // Across comes first, then down; only the first may be 600, so 300x600 is refused.
    const unsigned xdpi = h.HWResolution[0];
    const unsigned ydpi = h.HWResolution[1];
    if (ydpi != 300 || (xdpi != 300 && xdpi != 600))
        return format("a resolution of %ux%u dpi; only 300x300 and 600x300 dpi can be printed", xdpi, ydpi);

    // At 600 dpi a row of the dot file holds pairs of dots; a page of an odd
    // number of pixels across gets one white pixel more on its right edge.
    const unsigned long dots = xdpi == 600 ? h.cupsWidth + (h.cupsWidth % 2) : h.cupsWidth;
    // Compared with the evened count: 601 pixels at 600 dpi count as 602 dots.
    const unsigned long limit = compression == 2 ? DOTPLAN_MAX_ROW_DOTS_PACKBITS : DOTPLAN_MAX_ROW_DOTS_PAIRS;
    if (dots > limit) {
        if (compression == 2)
            return format("%lu dots across; a PackBits row holds at most %ld dots", dots, static_cast<long>(limit));
        return format("%lu dots across; a row of count and value pairs holds at most %ld dots "
                      "(DotCompression=PackBits takes %ld)",
                      dots, static_cast<long>(limit), static_cast<long>(DOTPLAN_MAX_ROW_DOTS_PACKBITS));
    }
    if (h.cupsHeight > static_cast<unsigned>(DOTPLAN_MAX_ROWS))
        return format("%u rows; a dot file holds at most %ld rows", h.cupsHeight, static_cast<long>(DOTPLAN_MAX_ROWS));

    // The width fits an int because the bytes-per-line check leaves at most 1431655765; the height
    // relies on the row limit just above.
    layout.width = static_cast<int>(h.cupsWidth);
    layout.height = static_cast<int>(h.cupsHeight);
    layout.resolution = static_cast<int>(xdpi);
    layout.dotsAcross = static_cast<int>(dots);
    layout.bytesPerLine = h.cupsBytesPerLine;
    return {};
}

// convertPage calls this before checkPageHeader, so it must cope with any header, including one
// about to be refused; the enum fields therefore go through plainValue here too.
std::string describePageHeader(const cups_page_header2_t& h) {
    return format("%u x %u pixels, %ux%u dpi, %u bits per colour, %u bits per pixel, %u bytes per line, "
                  "colour space %u (%s), colour order %u (%s)",
                  h.cupsWidth, h.cupsHeight, h.HWResolution[0], h.HWResolution[1], h.cupsBitsPerColor,
                  h.cupsBitsPerPixel, h.cupsBytesPerLine, plainValue(h.cupsColorSpace),
                  colourSpaceName(plainValue(h.cupsColorSpace)), plainValue(h.cupsColorOrder),
                  colourOrderName(plainValue(h.cupsColorOrder)));
}

}  // namespace dotplan::cups
