/*
 * libdotplan: label images into print-ready dot files for a three-ink
 * (cyan, magenta, yellow) inkjet label printer.
 *
 * A conversion conditions every pixel (make-black threshold, ink
 * percentage, white offset, gamma), can lay every pixel twice across for
 * 600-dpi output, separates each pixel into the coverages of the eight ink
 * combinations, halftones the image by nearest-combination choice with a
 * twelve-neighbour error diffusion (or, with quality 2, by a vector error
 * diffusion that prints every tone), can trim white rows above and below
 * the artwork, and writes the dot file:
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
 * holds a number below 10^(W-1) as W-1 digits with leading zeros and a
 * comma ("00042,"), and a larger one as W digits without a comma; a W-digit
 * field never starts with a zero.
 *
 * Plane stream: ESC ; A, ESC ; d (d the compression digit: 1, 2, 3, or 0
 * for other modes), one row record per row (ESC &, the encoded length as
 * two bytes high first, the encoded row), ESC ; B 00. A row is packed eight
 * dots to a byte, first dot in the high bit, a partial last byte holding
 * its dots in its low bits; mode 2 codes it with PackBits, every other mode
 * with count-and-value pairs (count - 1, value; runs of up to 256).
 *
 * This is the one description of the dot file; the README and the sources
 * point here.
 *
 * The same settings and pixels give the same bytes on every run, whatever
 * the number of threads, and the same whether the image is given whole or
 * row by row. Every function may be called from several threads at once as
 * long as they work on different data; the library keeps no state between
 * calls. Nothing is printed: texts are handed to the caller. No function
 * lets a C++ exception out: running out of memory (or of threads) is the
 * status DOTPLAN_ERR_OUT_OF_MEMORY.
 *
 * Usable from C99 and C++.
 *
 * Growing without breaking callers
 * --------------------------------
 * The shared library is libdotplan.so.MAJOR (DOTPLAN_VERSION_MAJOR).
 * - The minor version grows, and callers built against an older header of
 *   the same major version keep working, when functions are added, status
 *   codes or setting ids are appended to their enums, or members are
 *   appended to a sized struct (dotplan_settings, dotplan_result).
 * - The major version (and so the soname) grows when a function goes or
 *   changes its parameters, a member of any struct changes or moves, an
 *   enum value changes its meaning, or a fixed struct (dotplan_image,
 *   dotplan_output, dotplan_dot_file_info, dotplan_dot_fault,
 *   dotplan_range) changes at all: these never grow.
 * - A sized struct starts with `struct_size`, the size of the struct as the
 *   caller was compiled with it (dotplan_settings_init sets it; for
 *   dotplan_result the caller sets it). The library reads and writes only
 *   that many bytes: members a caller's older header does not have take
 *   their defaults. A struct_size smaller than this major version's first
 *   layout, or larger than the library knows (a caller built against a newer
 *   library), is refused with DOTPLAN_ERR_INVALID_ARGUMENT.
 * - Every exported function carries the symbol version DOTPLAN_4.
 *
 * Pointers: a NULL pointer where an object is needed is
 * DOTPLAN_ERR_INVALID_ARGUMENT, and nothing is written; each function says
 * which pointers may be NULL (a `result` always may).
 */
#ifndef DOTPLAN_DOTPLAN_H
#define DOTPLAN_DOTPLAN_H

#include <stddef.h>

#include "dotplan/dotplan_version.h"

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

/* ---------------------------------------------------------------------
 * Version
 *
 * dotplan_version.h, made from the build's project version, defines
 * DOTPLAN_VERSION_MAJOR, DOTPLAN_VERSION_MINOR, DOTPLAN_VERSION_PATCH,
 * DOTPLAN_VERSION (MAJOR * 10000 + MINOR * 100 + PATCH) and
 * DOTPLAN_VERSION_STRING ("4.1.0"): the header a caller was built with.
 * ------------------------------------------------------------------- */

/* The version of the library running, as DOTPLAN_VERSION counts it. */
DOTPLAN_API int dotplan_version(void);
/* The same as text, e.g. "4.1.0"; never NULL. */
DOTPLAN_API const char* dotplan_version_string(void);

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
    DOTPLAN_ERR_IMAGE_TOO_LARGE,    /* more than this machine's memory (or the caller's limit) can hold */
    DOTPLAN_ERR_OUT_OF_MEMORY,      /* memory (or a thread) could not be had */
    DOTPLAN_ERR_OUTPUT_OPEN,        /* the output cannot be created */
    DOTPLAN_ERR_OUTPUT_WRITE,       /* a write failed (or the write callback returned nonzero) */
    DOTPLAN_ERR_HEADER_FIELD,       /* a number does not fit its header field */
    DOTPLAN_ERR_OUTPUT_RENAME,      /* finished, but left under the temporary name */
    DOTPLAN_ERR_INVALID_DOT_FILE,   /* the checked bytes are not a valid dot file */
    DOTPLAN_ERR_BUFFER_TOO_SMALL,
    DOTPLAN_ERR_OUTPUT_IS_INPUT,    /* the output (or its temporary) name is the input file */
    DOTPLAN_ERR_CANCELLED           /* the progress callback asked to stop */
} dotplan_status;

/* A short English text for a status code; never NULL. */
DOTPLAN_API const char* dotplan_strerror(dotplan_status status);

/* The exit status dotplan ends with for a conversion that ended with
 * `status`: 0 done, 1 input refused (bad settings, an image that cannot be
 * printed or does not fit in memory), -1 output not written (which
 * includes DOTPLAN_ERR_CANCELLED: nothing was written, and the input was
 * not at fault). */
DOTPLAN_API int dotplan_exit_status(dotplan_status status);

/* ---------------------------------------------------------------------
 * What the dot file can hold
 * ------------------------------------------------------------------- */

#define DOTPLAN_MAX_ROWS 999999               /* rows in one dot file */
#define DOTPLAN_MAX_ROW_DOTS_PAIRS 19200      /* dots in a row, compression 1 */
#define DOTPLAN_MAX_ROW_DOTS_PACKBITS 38096   /* dots in a row, compression 2 */
#define DOTPLAN_MAX_DOT_FILE_SIZE 99999999LL  /* bytes in one dot file (its size field) */
#define DOTPLAN_DOT_HEADER_SIZE 256

/* ---------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------- */

/* Told how far a conversion has got: `rows_done` of `rows_total` image rows
 * halftoned (rows_done grows, and the last call of a conversion that was
 * not stopped has rows_done == rows_total). Return 0 to go on, anything
 * else to stop: the halftoning threads stop within one group of rows, the
 * call returns DOTPLAN_ERR_CANCELLED, nothing further is written and
 * everything the conversion took is given back.
 *
 * Called only on the thread that called the conversion (dotplan_convert_*,
 * or dotplan_stream_push and dotplan_stream_end), never from the
 * library's own threads, and never from two threads at once for one
 * conversion; it may be called several times with the same count. */
typedef int (*dotplan_progress_fn)(void* context, long long rows_done, long long rows_total);

/* Everything the command line can say, and what a library caller adds. A
 * *_given flag of 0 is an option not given: the tone adjustments apply only
 * when given (so "ink percentage 100 given" is not the same as "not given":
 * the given table is applied and rounds a few values down), and trimming
 * starts as soon as either margin is given, the margin not given then
 * keeping no white rows. The ranges are dotplan_setting_range's.
 *
 * A sized struct: fill it with dotplan_settings_init before setting
 * members. Members are only ever appended. */
typedef struct dotplan_settings {
    size_t struct_size;        /* sizeof the caller's struct: dotplan_settings_init sets it */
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
    /* The most memory, in bytes, a conversion may take (what
     * dotplan_memory_needed counts); 0 for no limit of the caller's. The
     * machine's own limits hold as well. A larger image is refused with
     * DOTPLAN_ERR_IMAGE_TOO_LARGE before anything large is allocated. */
    unsigned long long memory_limit;
    dotplan_progress_fn progress;  /* NULL: no progress calls */
    void* progress_context;        /* handed to progress */
    /* Since 4.1. The halftoning method (-Q): 1 (the default) the nearest
     * ink combination with 74 % of the error passed to twelve neighbours,
     * the method of every earlier version; 2 vector error diffusion of all
     * of the error, which prints every tone from 1 to 99 % at the coverage
     * asked for, with finer grain, on one thread. */
    int quality;
} dotplan_settings;

/* Fills the first `struct_size` bytes of `settings` (pass sizeof of your
 * struct) with the values of a run without options: 300 dpi, compression
 * 1, no trimming, no tone adjustment, threads 0, no memory limit, no
 * progress callback, quality 1; sets settings->struct_size. Does nothing for NULL or
 * a struct_size this library refuses (see the rules at the top). */
DOTPLAN_API void dotplan_settings_init(dotplan_settings* settings, size_t struct_size);

/* The settings by their ids. Ids are only ever appended. */
typedef enum dotplan_setting {
    DOTPLAN_SETTING_NONE = 0,
    DOTPLAN_SETTING_RESOLUTION = 1,  /* resolution, -D */
    DOTPLAN_SETTING_COMPRESSION,     /* compression, -C */
    DOTPLAN_SETTING_TRIM_HEADER,     /* trim_header, -H */
    DOTPLAN_SETTING_TRIM_FOOTER,     /* trim_footer, -F */
    DOTPLAN_SETTING_INK_PERCENT,     /* ink_percent, -P */
    DOTPLAN_SETTING_MAKE_BLACK,      /* make_black, -B */
    DOTPLAN_SETTING_ADD_WHITE,       /* add_white, -W */
    DOTPLAN_SETTING_GAMMA,           /* gamma, -G */
    DOTPLAN_SETTING_THREADS,         /* threads */
    DOTPLAN_SETTING_QUALITY          /* quality, -Q (since 4.1) */
} dotplan_setting;

/* One setting's accepted values: minimum, minimum + step, ... up to
 * maximum (every value between for a step of 0), and the value
 * dotplan_settings_init gives it. A fixed struct. */
typedef struct dotplan_range {
    const char* name;       /* the settings member, e.g. "trim_header" */
    char option;            /* dotplan's option letter, e.g. 'H'; 0 for none */
    int integer;            /* 1 for an int member, 0 for a float */
    double minimum;
    double maximum;
    double step;
    double default_value;
} dotplan_range;

/* The range of setting `setting`: DOTPLAN_OK, or
 * DOTPLAN_ERR_INVALID_ARGUMENT for an id this library does not have (so a
 * caller can walk the ids from 1 until it fails) or a NULL `range`. */
DOTPLAN_API dotplan_status dotplan_setting_range(int setting, dotplan_range* range);

/* DOTPLAN_OK, or DOTPLAN_ERR_OUT_OF_RANGE for a value outside its range
 * (values of options not given are not looked at) with the first such
 * setting in *setting, or DOTPLAN_ERR_INVALID_ARGUMENT for NULL settings or
 * a struct_size refused. `setting` may be NULL; it is set to
 * DOTPLAN_SETTING_NONE when all are in range. */
DOTPLAN_API dotplan_status dotplan_settings_check(const dotplan_settings* settings, dotplan_setting* setting);

/* ---------------------------------------------------------------------
 * Memory
 * ------------------------------------------------------------------- */

/* The bytes a conversion of `width` x `height` pixels takes at most with
 * these settings (600 dpi lays every pixel twice across unless
 * `dots_across`), as the conversions compare it with the memory there is:
 * the rows in flight and the coded planes, with the library's own buffers.
 * DOTPLAN_ERR_INVALID_ARGUMENT for NULL pointers or a negative size. */
DOTPLAN_API dotplan_status dotplan_memory_needed(const dotplan_settings* settings, int width, int height,
                                                 int dots_across, unsigned long long* bytes);

/* What bounds the memory a conversion may take. */
typedef enum dotplan_memory_bound {
    DOTPLAN_MEMORY_UNBOUNDED = 0,
    DOTPLAN_MEMORY_PHYSICAL,        /* the machine's memory */
    DOTPLAN_MEMORY_CGROUP,          /* the control group's memory limit */
    DOTPLAN_MEMORY_ADDRESS_SPACE,   /* RLIMIT_AS, less what the process holds */
    DOTPLAN_MEMORY_DATA_SIZE,       /* RLIMIT_DATA, less what the process holds */
    DOTPLAN_MEMORY_CALLER           /* the settings' memory_limit */
} dotplan_memory_bound;

/* The memory a conversion started now may take, in *bytes (ULLONG_MAX when
 * nothing bounds it), and what bounds it in *bound (may be NULL). */
DOTPLAN_API dotplan_status dotplan_memory_available(const dotplan_settings* settings, unsigned long long* bytes,
                                                    dotplan_memory_bound* bound);

/* ---------------------------------------------------------------------
 * Results
 * ------------------------------------------------------------------- */

#define DOTPLAN_MESSAGE_SIZE 8192

/* A sized struct: set struct_size to sizeof(dotplan_result) before passing
 * it; the library fills the members that fit. */
typedef struct dotplan_result {
    size_t struct_size;
    dotplan_status status;
    int exit_status;         /* what dotplan would exit with */
    int revision;            /* the dot file's revision, 1 or 2 */
    dotplan_setting setting; /* with DOTPLAN_ERR_OUT_OF_RANGE: the setting outside its range */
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
 * doubling; it needs resolution 600 and an even width. A fixed struct. */
typedef struct dotplan_image {
    const unsigned char* pixels;
    int width;
    int height;
    size_t stride;
    int bytes_per_pixel;
    int dots_across;
} dotplan_image;

/* Where an in-memory conversion puts the dot file: with `write` set, the
 * bytes are handed to it in order, on the calling thread, once every row
 * is halftoned (return 0 to go on, anything else to stop with
 * DOTPLAN_ERR_OUTPUT_WRITE) and nothing is kept; otherwise the whole file
 * is returned in *data (free it with dotplan_free) and *size, which are
 * set to NULL and 0 on every failure. A fixed struct. */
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

/* Converts a TIFF file into a dot file handed to `output` (the write
 * callback, or memory), with the refusals and messages of
 * dotplan_convert_tiff_file. `result` may be NULL. */
DOTPLAN_API dotplan_status dotplan_convert_tiff_to_output(const dotplan_settings* settings, const char* input,
                                                          dotplan_output* output, dotplan_result* result);

/* Frees what the library returned; NULL is fine. */
DOTPLAN_API void dotplan_free(void* data);

/* ---------------------------------------------------------------------
 * Converting row by row
 *
 * A stream takes an image a few rows at a time, as a raster driver gets
 * them: begin with its size, push rows (any number at a time, top to
 * bottom, until `height` rows are in), end to have the dot file written to
 * an output, or abort. The bytes are those dotplan_convert_image gives for
 * the same image. The rows are halftoned as they come, on the library's
 * threads; a push returns once its rows are copied, waiting only while the
 * rows in flight are as many as the halftoning can take. The memory a
 * stream holds is those rows in flight (a few hundred at most) and the
 * coded planes, never the whole image.
 *
 * A stream is used from one thread at a time. The progress callback of its
 * settings is called on the thread calling push and end.
 * ------------------------------------------------------------------- */

typedef struct dotplan_stream dotplan_stream;

/* Begins a conversion of `width` x `height` pixels of `bytes_per_pixel`
 * bytes (3 or 4; see dotplan_image for `dots_across`). DOTPLAN_OK with the
 * stream in *stream, or a refusal (bad settings or sizes, an image too
 * large for the memory there is) with *stream NULL. The settings are
 * copied. `result` may be NULL; it gets the refusal's message. */
DOTPLAN_API dotplan_status dotplan_stream_begin(const dotplan_settings* settings, int width, int height,
                                                int bytes_per_pixel, int dots_across, dotplan_stream** stream,
                                                dotplan_result* result);

/* Hands the stream the next `count` rows (0 or more), `stride` bytes from
 * one row to the next (at least width x bytes_per_pixel; for one row any).
 * DOTPLAN_OK; DOTPLAN_ERR_INVALID_ARGUMENT for a NULL stream, NULL rows
 * with count > 0, a short stride, or more rows than the image has (nothing
 * of them taken); DOTPLAN_ERR_CANCELLED once the progress callback asked to
 * stop; DOTPLAN_ERR_OUT_OF_MEMORY when the halftoning failed. After a
 * failure the stream takes no more rows: end or abort it. */
DOTPLAN_API dotplan_status dotplan_stream_push(dotplan_stream* stream, const unsigned char* rows, int count,
                                               size_t stride);

/* Ends the stream and frees it (whatever the status; a NULL stream is
 * DOTPLAN_ERR_INVALID_ARGUMENT): waits for the halftoning, trims, and
 * writes the dot file to `output` as dotplan_convert_image does. Fewer rows
 * pushed than the image has is DOTPLAN_ERR_INVALID_ARGUMENT with nothing
 * written; a stream that failed or was cancelled ends with that status.
 * `result` may be NULL. */
DOTPLAN_API dotplan_status dotplan_stream_end(dotplan_stream* stream, dotplan_output* output,
                                              dotplan_result* result);

/* Stops the halftoning (within one group of rows) and frees the stream,
 * writing nothing. NULL is fine. */
DOTPLAN_API void dotplan_stream_abort(dotplan_stream* stream);

/* ---------------------------------------------------------------------
 * Checking and drawing a dot file
 * ------------------------------------------------------------------- */

/* A fixed struct. */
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

/* A fixed struct. */
typedef struct dotplan_dot_fault {
    long long offset;          /* of the first byte that does not fit */
    char expected[512];
    char found[512];
} dotplan_dot_fault;

/* Checks every byte of a dot file in memory. DOTPLAN_OK with `info`
 * filled, or DOTPLAN_ERR_INVALID_DOT_FILE with the first fault in `fault`.
 * Either pointer may be NULL; `bytes` may be NULL only when `size` is 0
 * (then the file is empty, and not valid). */
DOTPLAN_API dotplan_status dotplan_check_dot_file(const unsigned char* bytes, size_t size,
                                                  dotplan_dot_file_info* info, dotplan_dot_fault* fault);

/* A job is dot files one after another, one a page, as the print driver
 * writes them. It is checked page by page, holding one page at a time:
 * read the next DOTPLAN_DOT_HEADER_SIZE bytes (or what is left),
 * dotplan_job_page_size says how long the page is, read that many bytes
 * (or what is left), and dotplan_check_job_page checks them. Offsets in a
 * fault count from the page's first byte. */

/* The size of the page whose header starts `bytes` (`size` bytes of it):
 * DOTPLAN_OK with *page_size the total size its header gives, or
 * DOTPLAN_ERR_INVALID_DOT_FILE with the header's first fault in `fault`
 * (may be NULL). */
DOTPLAN_API dotplan_status dotplan_job_page_size(const unsigned char* bytes, size_t size, long long* page_size,
                                                 dotplan_dot_fault* fault);

/* Checks the page of a job at the start of `bytes`, as
 * dotplan_check_dot_file checks a file, except that bytes after its yellow
 * stream belong to the next page; its total size field must give the end
 * of its yellow stream. Either of `info` and `fault` may be NULL. */
DOTPLAN_API dotplan_status dotplan_check_job_page(const unsigned char* bytes, size_t size,
                                                  dotplan_dot_file_info* info, dotplan_dot_fault* fault);

/* Draws a valid dot file as RGB pixels (3 bytes each), preview_width by
 * rows, `stride` bytes from row to row (at least 3 x preview_width), into
 * `rgb` of `rgb_size` bytes: white paper, a cyan dot takes away red,
 * magenta green, yellow blue; at 600 dpi the two dots of a pair across make
 * one pixel (255 none, 128 one, 0 both). DOTPLAN_ERR_INVALID_ARGUMENT for
 * NULL bytes with size > 0 (NULL and 0 are an empty file, which is
 * DOTPLAN_ERR_INVALID_DOT_FILE), a NULL rgb with rgb_size > 0 or a short
 * stride;
 * DOTPLAN_ERR_BUFFER_TOO_SMALL when the rows do not fit in rgb_size (also
 * when their size passes what size_t counts). */
DOTPLAN_API dotplan_status dotplan_render_preview(const unsigned char* bytes, size_t size, unsigned char* rgb,
                                                  size_t rgb_size, size_t stride);

/* The same drawing a few rows at a time, holding one row's memory: begin
 * checks the dot file (or job page) at the start of `bytes`, which must
 * stay as they are until end; each call of dotplan_preview_rows draws the
 * next `count` rows into `rgb` as dotplan_render_preview does (fewer at
 * the end: *drawn, which may be NULL, says how many). */
typedef struct dotplan_preview dotplan_preview;

DOTPLAN_API dotplan_status dotplan_preview_begin(const unsigned char* bytes, size_t size, dotplan_preview** preview,
                                                 dotplan_dot_file_info* info);
DOTPLAN_API dotplan_status dotplan_preview_rows(dotplan_preview* preview, long long count, unsigned char* rgb,
                                                size_t rgb_size, size_t stride, long long* drawn);
/* Frees the preview; NULL is fine. */
DOTPLAN_API void dotplan_preview_end(dotplan_preview* preview);

#ifdef __cplusplus
}
#endif

#endif /* DOTPLAN_DOTPLAN_H */
