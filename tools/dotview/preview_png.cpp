// The PNG preview of a checked dot file.
//
// Paper is white; a cyan dot takes away red, a magenta dot green and a yellow
// dot blue, so all three make black. Pixels are square, 1/300 inch on a side:
// at 300 by 300 dpi one dot is one pixel; at 600 by 300 dpi the two dots of a
// pair across (dots 2x and 2x+1) make pixel x, and each channel shows the
// pair's average: 255 for no dot, 128 for one, 0 for two.
//
// With three levels per channel there are at most 27 colours, so the image
// is written with a palette: one byte per pixel instead of three, which
// keeps the compression of a large label short.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "dot_view.h"

namespace dotplan {

namespace {

const uint8_t kChannelLevel[3] = {255, 128, 0};  // by dots set in the pixel, out of two
constexpr int kPaletteSize = 27;                 // 9 * cyan + 3 * magenta + yellow level
constexpr png_uint_32 kPixelsPerMetre = 11811;   // 300 per inch

// libpng reports through these instead of printing; errors end in a jump
// back to the setjmp in writeGuarded.
void onPngError(png_structp png, png_const_charp message) {
    auto* problem = static_cast<std::string*>(png_get_error_ptr(png));
    *problem = std::string("libpng: ") + message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// One packed row spread to one byte per dot, 0 or 1. The last byte of a row
// whose width is not a multiple of 8 holds its dots in its low bits.
void unpackRow(const std::vector<uint8_t>& packed, int64_t dotsPerRow, std::vector<uint8_t>& dots) {
    int64_t fullBytes = dotsPerRow / 8;
    for (int64_t k = 0; k < fullBytes; ++k)
        for (int bit = 0; bit < 8; ++bit) dots[8 * k + bit] = (packed[k] >> (7 - bit)) & 1;
    int rest = static_cast<int>(dotsPerRow % 8);
    for (int j = 0; j < rest; ++j) dots[8 * fullBytes + j] = (packed[fullBytes] >> (rest - 1 - j)) & 1;
}

void setPalette(png_structp png, png_infop info) {
    png_color palette[kPaletteSize];
    for (int entry = 0; entry < kPaletteSize; ++entry) {
        palette[entry].red = kChannelLevel[entry / 9];
        palette[entry].green = kChannelLevel[entry / 3 % 3];
        palette[entry].blue = kChannelLevel[entry % 3];
    }
    png_set_PLTE(png, info, palette, kPaletteSize);
}

// Decodes row `row` of each plane and composes the row of palette indices.
void composeRow(const uint8_t* bytes, const DotFileSummary& summary, int64_t row, std::vector<uint8_t>& packed,
                std::vector<uint8_t> (&dots)[kInkCount], std::vector<uint8_t>& pixels) {
    int64_t packedBytes = static_cast<int64_t>(packed.size());
    for (int ink = 0; ink < kInkCount; ++ink) {
        int64_t at = summary.rowData[ink][row];
        int64_t n = (int64_t{bytes[at - 2]} << 8) | bytes[at - 1];
        DotFault ignored;  // the check has decoded this row already
        decodeRow(bytes + at, n, summary.compression, packed.data(), packedBytes, ignored);
        unpackRow(packed, summary.dotsPerRow, dots[ink]);
    }
    int64_t width = previewWidth(summary);
    bool pairs = summary.horizontalDpi == 600;
    for (int64_t x = 0; x < width; ++x) {
        int index = 0;
        for (int ink = 0; ink < kInkCount; ++ink) {
            const std::vector<uint8_t>& d = dots[ink];
            index = index * 3 + (pairs ? d[2 * x] + d[2 * x + 1] : 2 * d[x]);
        }
        pixels[x] = static_cast<uint8_t>(index);
    }
}

struct PreviewJob {
    png_structp png;
    png_infop info;
    const uint8_t* bytes;
    const DotFileSummary* summary;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> dots[kInkCount];
    std::vector<uint8_t> pixels;  // palette indices
};

void writeImage(PreviewJob* job) {
    const DotFileSummary& summary = *job->summary;
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(previewWidth(summary)),
                 static_cast<png_uint_32>(summary.rows), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    setPalette(job->png, job->info);
    png_set_pHYs(job->png, job->info, kPixelsPerMetre, kPixelsPerMetre, PNG_RESOLUTION_METER);
    // Labels are mostly flat colour: the fastest zlib level and the Up filter
    // keep a large label well under a second at little cost in size.
    png_set_compression_level(job->png, 1);
    png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(job->png, job->info);
    for (int64_t row = 0; row < summary.rows; ++row) {
        composeRow(job->bytes, summary, row, job->packed, job->dots, job->pixels);
        png_write_row(job->png, job->pixels.data());
    }
    png_write_end(job->png, job->info);
}

// A libpng error jumps back here; nothing in between owns resources.
int writeGuarded(PreviewJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return 0;
    writeImage(job);
    return 1;
}

}  // namespace

int64_t previewWidth(const DotFileSummary& summary) {
    return summary.horizontalDpi == 600 ? summary.dotsPerRow / 2 : summary.dotsPerRow;
}

int writePreviewPng(const char* path, const uint8_t* bytes, const DotFileSummary& summary, std::string& problem) {
    if (previewWidth(summary) == 0 || summary.rows == 0) {
        problem = "the label has no dots to show";
        return 0;
    }
    PreviewJob job{nullptr, nullptr, bytes, &summary, {}, {}, {}};
    job.packed.resize(static_cast<size_t>(packedRowBytes(summary.dotsPerRow)));
    for (auto& d : job.dots) d.resize(static_cast<size_t>(summary.dotsPerRow));
    job.pixels.resize(static_cast<size_t>(previewWidth(summary)));

    FILE* file = std::fopen(path, "wb");
    if (!file) {
        problem = std::string("cannot create ") + path;
        return 0;
    }
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &problem, onPngError, onPngWarning);
    job.info = job.png ? png_create_info_struct(job.png) : nullptr;
    int written = 0;
    if (!job.png || !job.info) {
        problem = "libpng: cannot set up the writer";
    } else {
        png_init_io(job.png, file);
        written = writeGuarded(&job);
    }
    png_destroy_write_struct(&job.png, &job.info);
    if (std::fclose(file) != 0 && written) {
        problem = std::string("cannot finish writing ") + path;
        written = 0;
    }
    if (!written) std::remove(path);
    return written;
}

}  // namespace dotplan
