/*
 * libdotplan: label images into print-ready dot files for a three-ink
 * (cyan, magenta, yellow) inkjet label printer.
 *
 * A conversion conditions every pixel (make-black threshold, ink
 * percentage, white offset, gamma), can lay every pixel twice across for
 * 600-dpi output, separates each pixel into the coverages of the eight ink
 * combinations, halftones the image by nearest-combination choice with a
 * twelve-neighbour error diffusion, can trim white rows above and below the
 * artwork, and writes the dot file:
 *
 *   offset 0     256-byte header of fixed-width text fields
 *   offset 256   cyan plane stream, then magenta, then yellow
 *
 * Header: "QVFM01  ", 00 00 00 00 00 0D 0A 00, "QVFM_001", " REV 001"
 * (" REV 002" with compression 2), the separator again, "001,", the total
 * size (8 characters), "0,0,0,", "300," or "600," across, "300," down, the
 * row count and the dots per row (6 characters each), the three stream
 * sizes and a reserved zero (6 characters each in revision 1, 8 in revision
 * 2), 00 26 00 00 00 00 00 00 and zero padding. A number field of width W
 * holds W-1 digits and a comma, or W digits.
 *
 * Plane stream: ESC ; A, ESC ; d (d the compression digit), one row record
 * per row (ESC &, the encoded length as two bytes high first, the encoded
 * row), ESC ; B 00. A row is packed eight dots to a byte, first dot in the
 * high bit, a partial last byte holding its dots in its low bits; mode 2
 * codes it with PackBits, every other mode with count-and-value pairs.
 *
 * The same settings and pixels give the same bytes on every run, whatever
 * the number of threads. Every function may be called from several threads
 * at once as long as they work on different data; the library keeps no
 * state between calls. Nothing is printed: texts are handed to the caller.
 *
 * Usable from C99 and C++.
 */
#ifndef DOTPLAN_DOTPLAN_H
#define DOTPLAN_DOTPLAN_H

#include <stddef.h>

#if defined(_WIN32)
#define DOTPLAN_API
#elif defined(__GNUC__)
#define DOTPLAN_API __attribute__((visibility("default")))
#else
#define DOTPLAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DOTPLAN_VERSION_MAJOR 4
#define DOTPLAN_VERSION_MINOR 0

/* ---------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------- */

typedef enum dotplan_status {
    DOTPLAN_OK = 0,
    DOTPLAN_ERR_INVALID_ARGUMENT,   /* a null pointer, a size or a flag that cannot be */
    DOTPLAN_ERR_OUT_OF_RANGE,       /* a setting outside its accepted values */
    DOTPLAN_ERR_INPUT_OPEN,         /* the input file cannot be opened */
    DOTPLAN_ERR_INPUT_COMPRESSED,   /* the input TIFF is compressed */
    DOTPLAN_ERR_INPUT_UNPRINTABLE,  /* a pixel layout or size that cannot be printed */
    DOTPLAN_ERR_IMAGE_TOO_LARGE,    /* more than this machine's memory can hold */
    DOTPLAN_ERR_OUT_OF_MEMORY,
    DOTPLAN_ERR_OUTPUT_OPEN,        /* the output cannot be created */
    DOTPLAN_ERR_OUTPUT_WRITE,       /* a write failed (or the write callback returned nonzero) */
    DOTPLAN_ERR_HEADER_FIELD,       /* a number does not fit its header field */
    DOTPLAN_ERR_OUTPUT_RENAME,      /* finished, but left under the temporary name */
    DOTPLAN_ERR_INVALID_DOT_FILE,   /* the checked bytes are not a valid dot file */
    DOTPLAN_ERR_BUFFER_TOO_SMALL,
    DOTPLAN_ERR_OUTPUT_IS_INPUT     /* the output (or its temporary) name is the input file */
} dotplan_status;

/* A short English text for a status code; never NULL. */
DOTPLAN_API const char* dotplan_strerror(dotplan_status status);

/* The exit status dotplan ends with for a conversion that ended with
 * `status`: 0 done, 1 input refused, -1 output not written. */
DOTPLAN_API int dotplan_exit_status(dotplan_status status);

/* ---------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------- */

/* Everything the command line can say. A *_given flag of 0 is an option
 * not given: the tone adjustments apply only when given (so "ink percentage
 * 100 given" is not the same as "not given": the given table is applied and
 * rounds a few values down), and trimming starts as soon as either margin
 * is given, the margin not given then keeping no white rows. */
typedef struct dotplan_settings {
    int resolution;            /* dots per inch across: 300 or 600 (-D) */
    int compression;           /* 1 count-and-value pairs, 2 PackBits (-C) */
    int trim_header_given;     /* trim white rows above the artwork (-H) */
    int trim_header;           /*   keeping this many: 0 to 2000 */
    int trim_footer_given;     /* trim white rows below the artwork (-F) */
    int trim_footer;           /*   keeping this many: 0 to 2000 */
    int ink_percent_given;     /* -P */
    int ink_percent;           /*   10 to 100 */
    int make_black_given;      /* -B: pixels darker than this in all three channels print black */
    int make_black;            /*   0 to 100 */
    int add_white_given;       /* -W */
    int add_white;             /*   0 to 200 */
    int gamma_given;           /* -G */
    float gamma;               /*   1.0 to 3.0 */
    int threads;               /* halftoning threads: 1 to 8, or 0 to choose (the bytes are the same) */
    int debug_report;          /* add the trimming report of dotplan's debug build to the message */
} dotplan_settings;

/* Fills `settings` with the values of a run without options: 300 dpi,
 * compression 1, no trimming, no tone adjustment, threads 0. */
DOTPLAN_API void dotplan_settings_init(dotplan_settings* settings);

/* DOTPLAN_OK, or DOTPLAN_ERR_OUT_OF_RANGE for a value outside the ranges
 * above (values of options not given are not looked at), or
 * DOTPLAN_ERR_INVALID_ARGUMENT for NULL. */
DOTPLAN_API dotplan_status dotplan_settings_check(const dotplan_settings* settings);

/* ---------------------------------------------------------------------
 * Results
 * ------------------------------------------------------------------- */

#define DOTPLAN_MESSAGE_SIZE 8192

typedef struct dotplan_result {
    dotplan_status status;
    int exit_status;    /* what dotplan would exit with */
    int revision;       /* the dot file's revision, 1 or 2 */
    /* The text dotplan prints for the conversion (after its option scan),
     * lines ending in "\n", e.g. "fileREv = 1\n", or the refusal. */
    char message[DOTPLAN_MESSAGE_SIZE];
} dotplan_result;

/* ---------------------------------------------------------------------
 * Converting
 * ------------------------------------------------------------------- */

/* Pixels in memory: `height` rows of `width` pixels, `stride` bytes from
 * one row to the next, 3 bytes a pixel (red, green, blue; 255 is white) or
 * 4 (the fourth ignored). With `dots_across` set the pixels are already
 * laid out 600 per inch across and are halftoned as they are, without
 * doubling; it needs resolution 600 and an even width. */
typedef struct dotplan_image {
    const unsigned char* pixels;
    int width;
    int height;
    size_t stride;
    int bytes_per_pixel;
    int dots_across;
} dotplan_image;

/* Where an in-memory conversion puts the dot file: with `write` set, the
 * bytes are handed to it in order (return 0 to go on, anything else to
 * stop with DOTPLAN_ERR_OUTPUT_WRITE) and nothing is kept; otherwise the
 * whole file is returned in *data (free it with dotplan_free) and *size. */
typedef int (*dotplan_write_fn)(void* context, const void* bytes, size_t count);

typedef struct dotplan_output {
    dotplan_write_fn write;
    void* context;
    unsigned char* data;
    size_t size;
} dotplan_output;

/* Converts an image in memory. `result` may be NULL. */
DOTPLAN_API dotplan_status dotplan_convert_image(const dotplan_settings* settings, const dotplan_image* image,
                                                 dotplan_output* output, dotplan_result* result);

/* Converts a TIFF file into a dot file exactly as dotplan does: the same
 * refusals and messages, the dot file written to a temporary file of the
 * call's own beside the output (unnamed where the file system allows),
 * synced and renamed over the output, an old output left as it was on every
 * failure. `result` may be NULL.
 *
 * Signal dispositions belong to the process, so unlike dotplan this call
 * changes none: a caller under a file size limit (RLIMIT_FSIZE) should
 * ignore SIGXFSZ, so that a write past it fails with DOTPLAN_ERR_OUTPUT_WRITE
 * instead of ending the process; and a named temporary file (file systems
 * without unnamed files) that a signal leaves behind is removed by the next
 * conversion to the same output. */
DOTPLAN_API dotplan_status dotplan_convert_tiff_file(const dotplan_settings* settings, const char* input,
                                                     const char* output, dotplan_result* result);

DOTPLAN_API void dotplan_free(void* data);

/* ---------------------------------------------------------------------
 * Checking and drawing a dot file
 * ------------------------------------------------------------------- */

typedef struct dotplan_dot_file_info {
    int revision;            /* 1 or 2 */
    int horizontal_dpi;      /* 300 or 600 */
    int vertical_dpi;        /* 300 */
    long long total_size;
    long long rows;
    long long dots_per_row;
    long long stream_size[3];  /* cyan, magenta, yellow */
    char compression;          /* the announced digit '0' to '3' */
    long long dots_set[3];
    long long preview_width;   /* pixels across the preview: dots per row, halved at 600 dpi */
} dotplan_dot_file_info;

typedef struct dotplan_dot_fault {
    long long offset;          /* of the first byte that does not fit */
    char expected[512];
    char found[512];
} dotplan_dot_fault;

/* Checks every byte of a dot file in memory. DOTPLAN_OK with `info`
 * filled, or DOTPLAN_ERR_INVALID_DOT_FILE with the first fault in `fault`.
 * Either pointer may be NULL. */
DOTPLAN_API dotplan_status dotplan_check_dot_file(const unsigned char* bytes, size_t size,
                                                  dotplan_dot_file_info* info, dotplan_dot_fault* fault);

/* Draws a valid dot file as RGB pixels (3 bytes each), preview_width by
 * rows, `stride` bytes from row to row (at least 3 x preview_width), into
 * `rgb` of `rgb_size` bytes: white paper, a cyan dot takes away red,
 * magenta green, yellow blue; at 600 dpi the two dots of a pair across make
 * one pixel (255 none, 128 one, 0 both). */
DOTPLAN_API dotplan_status dotplan_render_preview(const unsigned char* bytes, size_t size, unsigned char* rgb,
                                                  size_t rgb_size, size_t stride);

#ifdef __cplusplus
}
#endif

#endif /* DOTPLAN_DOTPLAN_H */
