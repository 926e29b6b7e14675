/*
 * stream_bench: the row-by-row conversion against the whole-image one, in
 * one process on the same pixels, through the public interface.
 *
 *   stream_bench IN.tif RESOLUTION COMPRESSION THREADS RUNS
 *
 * Reads an uncompressed 8-bit RGB TIFF into memory, then, RUNS times in
 * turn, converts it whole (dotplan_convert_image) and row by row (begin, one
 * push a row, end), each to memory, checks that both give the same bytes,
 * and prints the median wall times in milliseconds and their ratio:
 *
 *   whole_ms stream_ms ratio
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <time.h>

#include <dotplan/dotplan.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double median(double* v, int n) {
    qsort(v, (size_t)n, sizeof *v, compare);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char** argv) {
    uint32_t width = 0, height = 0, row;
    uint16_t samples = 0;
    unsigned char* pixels;
    size_t stride;
    dotplan_settings s;
    dotplan_image image;
    int runs, i;
    double *whole, *streamed;
    TIFF* tif;
    if (argc != 6) {
        fputs("usage: stream_bench IN.tif RESOLUTION COMPRESSION THREADS RUNS\n", stderr);
        return 2;
    }
    tif = TIFFOpen(argv[1], "r");
    if (!tif) return 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    stride = (size_t)width * samples;
    pixels = malloc(stride * height);
    if (!pixels) return 1;
    for (row = 0; row < height; ++row)
        if (TIFFReadScanline(tif, pixels + row * stride, row, 0) < 0) return 1;
    TIFFClose(tif);

    dotplan_settings_init(&s, sizeof s);
    s.resolution = atoi(argv[2]);
    s.compression = atoi(argv[3]);
    s.threads = atoi(argv[4]);
    runs = atoi(argv[5]);
    if (runs < 1) return 2;
    whole = calloc((size_t)runs, sizeof *whole);
    streamed = calloc((size_t)runs, sizeof *streamed);
    image.pixels = pixels;
    image.width = (int)width;
    image.height = (int)height;
    image.stride = stride;
    image.bytes_per_pixel = samples;
    image.dots_across = 0;
    for (i = 0; i < runs; ++i) {
        dotplan_output a, b;
        dotplan_stream* stream = NULL;
        double start;
        memset(&a, 0, sizeof a);
        memset(&b, 0, sizeof b);
        start = now_ms();
        if (dotplan_convert_image(&s, &image, &a, NULL) != DOTPLAN_OK) return 1;
        whole[i] = now_ms() - start;
        start = now_ms();
        if (dotplan_stream_begin(&s, (int)width, (int)height, samples, 0, &stream, NULL) != DOTPLAN_OK) return 1;
        for (row = 0; row < height; ++row)
            if (dotplan_stream_push(stream, pixels + row * stride, 1, stride) != DOTPLAN_OK) return 1;
        if (dotplan_stream_end(stream, &b, NULL) != DOTPLAN_OK) return 1;
        streamed[i] = now_ms() - start;
        if (a.size != b.size || memcmp(a.data, b.data, a.size) != 0) {
            fputs("stream_bench: the row-by-row bytes differ from the whole image's\n", stderr);
            return 1;
        }
        dotplan_free(a.data);
        dotplan_free(b.data);
    }
    {
        const double w = median(whole, runs), r = median(streamed, runs);
        printf("%.1f %.1f %.3f\n", w, r, r / w);
    }
    free(whole);
    free(streamed);
    free(pixels);
    return 0;
}
