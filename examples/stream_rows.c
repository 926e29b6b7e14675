/*
 * stream_rows: converts one label image to a dot file row by row with the
 * dotplan C interface, the way a raster driver that receives one line at a
 * time would: each scan line read with libtiff goes to the library at once,
 * which halftones the rows as they come; the dot file is written to the
 * output through the write callback once the last row is in.
 *
 *   stream_rows [-D N] [-C N] [-H N] [-F N] [-P N] [-B N] [-W N] [-G X] [-Q N]
 *               [-S ROWS] IN.tif OUT.cmy
 *
 * The options are dotplan's; with -S the conversion is cancelled from its
 * progress callback once ROWS rows are halftoned (nothing is written, and
 * the program ends with status 3). Reads an uncompressed 8-bit RGB or RGBA
 * TIFF (one scan line at a time, so any size fits in the memory of the rows
 * in flight); the output is the one dotplan writes with the same options.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include <dotplan/dotplan.h>

static const char usage[] =
    "usage: stream_rows [-D N] [-C N] [-H N] [-F N] [-P N] [-B N] [-W N] [-G X] [-Q N] [-S ROWS] IN.tif OUT.cmy\n";

/* Stops the conversion once `*context` rows are halftoned (never for -1). */
static int stop_after(void* context, long long done, long long total) {
    const long long limit = *(const long long*)context;
    (void)total;
    return limit >= 0 && done >= limit;
}

static int write_to_file(void* context, const void* bytes, size_t count) {
    return fwrite(bytes, 1, count, (FILE*)context) == count ? 0 : 1;
}

static int take_option(dotplan_settings* s, char option, const char* value) {
    int n = atoi(value);
    switch (option) {
        case 'D': s->resolution = n; break;
        case 'C': s->compression = n; break;
        case 'H': s->trim_header_given = 1; s->trim_header = n; break;
        case 'F': s->trim_footer_given = 1; s->trim_footer = n; break;
        case 'P': s->ink_percent_given = 1; s->ink_percent = n; break;
        case 'B': s->make_black_given = 1; s->make_black = n; break;
        case 'W': s->add_white_given = 1; s->add_white = n; break;
        case 'G': s->gamma_given = 1; s->gamma = (float)atof(value); break;
        case 'Q': s->quality = n; break;
        default: return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    dotplan_settings settings;
    dotplan_result result;
    dotplan_stream* stream = NULL;
    dotplan_status status;
    dotplan_output output;
    dotplan_range range;
    dotplan_setting bad;
    long long stop_at = -1;
    uint32_t width = 0, height = 0, row;
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, compression = 0;
    unsigned char* line;
    FILE* out;
    TIFF* tif;
    int first = 1;

    dotplan_settings_init(&settings, sizeof settings);
    result.struct_size = sizeof result;
    while (first + 1 < argc && argv[first][0] == '-' && argv[first][1] != 0 && argv[first][2] == 0) {
        if (argv[first][1] == 'S')
            stop_at = atoll(argv[first + 1]);
        else if (!take_option(&settings, argv[first][1], argv[first + 1]))
            break;
        first += 2;
    }
    if (argc - first != 2) {
        fputs(usage, stderr);
        return 2;
    }
    if (dotplan_settings_check(&settings, &bad) != DOTPLAN_OK) {
        /* The library's range table says which setting and what it takes. */
        if (dotplan_setting_range(bad, &range) == DOTPLAN_OK)
            fprintf(stderr, "stream_rows: -%c takes %g to %g\n", range.option, range.minimum, range.maximum);
        return 2;
    }
    settings.progress = stop_after;
    settings.progress_context = &stop_at;

    /* "m": read, not map, the file, so that only the rows in flight are in
     * memory. */
    tif = TIFFOpen(argv[first], "rm");
    if (!tif) return 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (bits != 8 || (samples != 3 && samples != 4) || planar != PLANARCONFIG_CONTIG || compression != 1 ||
        TIFFIsTiled(tif) || width > 100000 || height > DOTPLAN_MAX_ROWS) {
        fprintf(stderr, "stream_rows: %s is not an uncompressed 8-bit RGB or RGBA TIFF\n", argv[first]);
        TIFFClose(tif);
        return 1;
    }
    status = dotplan_stream_begin(&settings, (int)width, (int)height, samples, 0, &stream, &result);
    if (status != DOTPLAN_OK) {
        fprintf(stderr, "stream_rows: %s: %s\n%s", argv[first], dotplan_strerror(status), result.message);
        TIFFClose(tif);
        return 1;
    }
    line = malloc((size_t)TIFFScanlineSize(tif));
    for (row = 0; line && status == DOTPLAN_OK && row < height; ++row) {
        if (TIFFReadScanline(tif, line, row, 0) < 0) break;
        status = dotplan_stream_push(stream, line, 1, 0);
    }
    free(line);
    TIFFClose(tif);
    if (status == DOTPLAN_OK && row < height) {
        fprintf(stderr, "stream_rows: %s could not be read\n", argv[first]);
        dotplan_stream_abort(stream);
        return 1;
    }
    out = fopen(argv[first + 1], "wb");
    if (!out) {
        dotplan_stream_abort(stream);
        return 1;
    }
    memset(&output, 0, sizeof output);
    output.write = write_to_file;
    output.context = out;
    status = dotplan_stream_end(stream, &output, &result);
    if (fclose(out) != 0 && status == DOTPLAN_OK) status = DOTPLAN_ERR_OUTPUT_WRITE;
    if (status == DOTPLAN_ERR_CANCELLED) {
        remove(argv[first + 1]);
        fprintf(stderr, "stream_rows: cancelled after %lld rows\n", stop_at);
        return 3;
    }
    if (status != DOTPLAN_OK) {
        remove(argv[first + 1]);
        fprintf(stderr, "stream_rows: %s: %s\n%s", argv[first], dotplan_strerror(status), result.message);
        return 1;
    }
    return 0;
}
