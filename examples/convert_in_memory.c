/*
 * convert_in_memory: converts label images to dot files in memory with the
 * dotplan C interface, all at once, one thread per image.
 *
 *   convert_in_memory [-D N] [-C N] [-H N] [-F N] [-P N] [-B N] [-W N] [-G X] [-Q N]
 *                     IN1.tif OUT1.cmy [IN2.tif OUT2.cmy ...]
 *
 * The options are dotplan's. Each input is read with libtiff, so any TIFF
 * libtiff reads will do (compressed, planar, grey or palette ones are turned
 * into RGB by libtiff); its pixels are converted in memory and the dot file
 * is written to the output name. For an uncompressed 8-bit RGB or RGBA TIFF
 * the output is the one dotplan writes with the same options.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include <dotplan/dotplan.h>

static const char usage[] =
    "usage: convert_in_memory [-D N] [-C N] [-H N] [-F N] [-P N] [-B N] [-W N] [-G X] [-Q N] "
    "IN1.tif OUT1.cmy [IN2.tif OUT2.cmy ...]\n";

/* One conversion: its names, its pixels and what became of it. */
typedef struct job {
    const char* input;
    const char* output;
    const dotplan_settings* settings;
    unsigned char* pixels;
    dotplan_image image;
    dotplan_output dot_file;
    dotplan_result result;
    dotplan_status status;
    int readable;
} job;

/* Reads a TIFF into 4-byte RGBA pixels, top row first. An uncompressed
 * 8-bit RGB or RGBA file is read as stored, row by row, so that its bytes
 * are exactly the ones dotplan reads; anything else goes through libtiff's
 * conversion to RGBA. Returns 0 on failure. */
static int read_tiff(job* j) {
    TIFF* tif = TIFFOpen(j->input, "r");
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, planar = PLANARCONFIG_CONTIG, photometric = 0;
    int ok = 0;
    if (!tif) return 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (width == 0 || width > 100000 || height > 1000000) goto done;
    j->pixels = malloc((size_t)width * 4 * (height > 0 ? height : 1));
    if (!j->pixels) goto done;
    if (bits == 8 && (samples == 3 || samples == 4) && planar == PLANARCONFIG_CONTIG &&
        photometric == PHOTOMETRIC_RGB && !TIFFIsTiled(tif)) {
        uint32_t row;
        unsigned char* line = malloc((size_t)TIFFScanlineSize(tif));
        if (!line) goto done;
        ok = 1;
        for (row = 0; row < height && ok; ++row) {
            uint32_t x;
            unsigned char* to = j->pixels + (size_t)row * width * 4;
            if (TIFFReadScanline(tif, line, row, 0) < 0) {
                ok = 0;
                break;
            }
            for (x = 0; x < width; ++x) {
                memcpy(to + 4 * x, line + (size_t)samples * x, 3);
                to[4 * x + 3] = 255;
            }
        }
        free(line);
    } else {
        /* libtiff gives the rows bottom first, as ABGR words. */
        uint32_t* raster = (uint32_t*)_TIFFmalloc((tmsize_t)((size_t)width * height * sizeof(uint32_t)));
        if (raster && TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 0)) {
            size_t i;
            for (i = 0; i < (size_t)width * height; ++i) {
                j->pixels[4 * i] = (unsigned char)TIFFGetR(raster[i]);
                j->pixels[4 * i + 1] = (unsigned char)TIFFGetG(raster[i]);
                j->pixels[4 * i + 2] = (unsigned char)TIFFGetB(raster[i]);
                j->pixels[4 * i + 3] = 255;
            }
            ok = 1;
        }
        if (raster) _TIFFfree(raster);
    }
    j->image.pixels = j->pixels;
    j->image.width = (int)width;
    j->image.height = (int)height;
    j->image.stride = (size_t)width * 4;
    j->image.bytes_per_pixel = 4;
    j->image.dots_across = 0;
done:
    TIFFClose(tif);
    return ok;
}

static void* convert(void* arg) {
    job* j = (job*)arg;
    memset(&j->dot_file, 0, sizeof j->dot_file);
    j->result.struct_size = sizeof j->result;
    if (j->readable) j->status = dotplan_convert_image(j->settings, &j->image, &j->dot_file, &j->result);
    return NULL;
}

static int write_file(const char* name, const unsigned char* bytes, size_t size) {
    FILE* file = fopen(name, "wb");
    int ok;
    if (!file) return 0;
    ok = fwrite(bytes, 1, size, file) == size;
    if (fclose(file) != 0) ok = 0;
    return ok;
}

/* An option's value as dotplan's option table takes it; the library refuses
 * values outside the ranges. */
static int take_option(dotplan_settings* s, const char* option, const char* value) {
    int n = atoi(value);
    switch (option[1]) {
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
    job* jobs;
    pthread_t* threads;
    int first = 1, count, i, failures = 0;
    dotplan_status checked;

    dotplan_settings_init(&settings, sizeof settings);
    while (first + 1 < argc && argv[first][0] == '-' && argv[first][1] != 0 && argv[first][2] == 0 &&
           strchr("DCHFPBWGQ", argv[first][1]) != NULL) {
        take_option(&settings, argv[first], argv[first + 1]);
        first += 2;
    }
    count = (argc - first) / 2;
    if (count == 0 || (argc - first) % 2 != 0) {
        fputs(usage, stderr);
        return 2;
    }
    checked = dotplan_settings_check(&settings, NULL);
    if (checked != DOTPLAN_OK) {
        fprintf(stderr, "convert_in_memory: %s\n", dotplan_strerror(checked));
        return 2;
    }

    jobs = calloc((size_t)count, sizeof *jobs);
    threads = calloc((size_t)count, sizeof *threads);
    if (!jobs || !threads) return 1;
    for (i = 0; i < count; ++i) {
        jobs[i].input = argv[first + 2 * i];
        jobs[i].output = argv[first + 2 * i + 1];
        jobs[i].settings = &settings;
        jobs[i].readable = read_tiff(&jobs[i]);
    }
    /* All conversions at once, one thread each. */
    for (i = 0; i < count; ++i)
        if (pthread_create(&threads[i], NULL, convert, &jobs[i]) != 0) convert(&jobs[i]), threads[i] = 0;
    for (i = 0; i < count; ++i)
        if (threads[i]) pthread_join(threads[i], NULL);

    for (i = 0; i < count; ++i) {
        job* j = &jobs[i];
        if (!j->readable) {
            fprintf(stderr, "convert_in_memory: cannot read %s\n", j->input);
            ++failures;
        } else if (j->status != DOTPLAN_OK) {
            fprintf(stderr, "convert_in_memory: %s: %s\n%s", j->input, dotplan_strerror(j->status), j->result.message);
            ++failures;
        } else if (!write_file(j->output, j->dot_file.data, j->dot_file.size)) {
            fprintf(stderr, "convert_in_memory: cannot write %s\n", j->output);
            ++failures;
        } else {
            printf("%s: %s, %lu bytes\n", j->input, j->output, (unsigned long)j->dot_file.size);
        }
        dotplan_free(j->dot_file.data);
        free(j->pixels);
    }
    free(jobs);
    free(threads);
    return failures == 0 ? 0 : 1;
}
