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

void setPalette(png_structp png, png_infop info) {
    png_color palette[kPaletteSize];
    for (int entry = 0; entry < kPaletteSize; ++entry) {
        palette[entry].red = kPreviewLevel[entry / 9];
        palette[entry].green = kPreviewLevel[entry / 3 % 3];
        palette[entry].blue = kPreviewLevel[entry % 3];
    }
    png_set_PLTE(png, info, palette, kPaletteSize);
}

// The palette entry of an RGB pixel of the preview.
int levelIndex(uint8_t value) { return value == 255 ? 0 : value == 128 ? 1 : 2; }

// Draws row `row` and turns it into palette indices.
void composeRow(const uint8_t* bytes, const DotFileSummary& summary, int64_t row, std::vector<uint8_t>& rgb,
                std::vector<uint8_t>& pixels) {
    renderPreviewRows(bytes, summary, row, 1, rgb.data(), static_cast<int64_t>(rgb.size()));
    for (size_t x = 0; x < pixels.size(); ++x)
        pixels[x] = static_cast<uint8_t>(9 * levelIndex(rgb[3 * x]) + 3 * levelIndex(rgb[3 * x + 1]) +
                                         levelIndex(rgb[3 * x + 2]));
}

struct PreviewJob {
    png_structp png;
    png_infop info;
    const uint8_t* bytes;
    const DotFileSummary* summary;
    std::vector<uint8_t> rgb;     // one row drawn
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
        composeRow(job->bytes, summary, row, job->rgb, job->pixels);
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

int writePreviewPng(const char* path, const uint8_t* bytes, const DotFileSummary& summary, std::string& problem) {
    if (previewWidth(summary) == 0 || summary.rows == 0) {
        problem = "the label has no dots to show";
        return 0;
    }
    PreviewJob job{nullptr, nullptr, bytes, &summary, {}, {}};
    job.rgb.resize(3 * static_cast<size_t>(previewWidth(summary)));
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
