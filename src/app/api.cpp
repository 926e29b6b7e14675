// The C interface: settings checked against the option table's ranges,
// then the same conversions dotplan runs.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/conversion.h"
#include "dotfile/dot_check.h"
#include "halftone/halftone.h"
#include "dotplan/dotplan.h"

namespace dotplan {

namespace {

// Both ends are accepted values, so inRange(10, 10, 100) and inRange(100, 10, 100) are both true.
bool inRange(int value, int low, int high) { return value >= low && value <= high; }

// Maps the outcome convertImage or convertTiffFile left in the report to the public status. The
// switch has no default: a value outside the listed outcomes drops to the return below and reads
// as an invalid argument.
dotplan_status statusOf(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::kDone: return DOTPLAN_OK;
        case RunOutcome::kOutputIsInput: return DOTPLAN_ERR_OUTPUT_IS_INPUT;
        case RunOutcome::kInputCannotOpen: return DOTPLAN_ERR_INPUT_OPEN;
        case RunOutcome::kInputCompressed: return DOTPLAN_ERR_INPUT_COMPRESSED;
        case RunOutcome::kInputUnprintable: return DOTPLAN_ERR_INPUT_UNPRINTABLE;
        case RunOutcome::kImageTooLarge: return DOTPLAN_ERR_IMAGE_TOO_LARGE;
        case RunOutcome::kOutOfMemory: return DOTPLAN_ERR_OUT_OF_MEMORY;
        case RunOutcome::kOutputCannotCreate: return DOTPLAN_ERR_OUTPUT_OPEN;
        case RunOutcome::kOutputWriteFailed: return DOTPLAN_ERR_OUTPUT_WRITE;
        case RunOutcome::kHeaderFieldOverflow: return DOTPLAN_ERR_HEADER_FIELD;
        case RunOutcome::kRenameFailed: return DOTPLAN_ERR_OUTPUT_RENAME;
    }
    return DOTPLAN_ERR_INVALID_ARGUMENT;
}

// Expects settings that dotplan_settings_check has passed, since nothing is range-checked here. An
// option that was not given gets its neutral value (0, 100 or 1.0) in place of whatever the
// caller's field holds. That is why the check may skip such fields: ink_percent 5 with
// ink_percent_given 0 passes and becomes 100.
RunSettings runSettingsOf(const dotplan_settings& c) {
    RunSettings s = defaultRunSettings();
    s.opt_Resolution = {0, c.resolution};
    s.opt_Compress = {0, c.compression};
    s.opt_TrimHeader = {static_cast<uint8_t>(c.trim_header_given ? 1 : 0), c.trim_header_given ? c.trim_header : 0};
    s.opt_TrimFooter = {static_cast<uint8_t>(c.trim_footer_given ? 1 : 0), c.trim_footer_given ? c.trim_footer : 0};
    s.opt_InkPercent = {static_cast<uint8_t>(c.ink_percent_given ? 1 : 0), c.ink_percent_given ? c.ink_percent : 100};
    s.opt_MakeBlack = {static_cast<uint8_t>(c.make_black_given ? 1 : 0), c.make_black_given ? c.make_black : 0};
    s.opt_AddWhite = {static_cast<uint8_t>(c.add_white_given ? 1 : 0), c.add_white_given ? c.add_white : 0};
    s.opt_AdjGamma = {static_cast<uint8_t>(c.gamma_given ? 1 : 0), c.gamma_given ? c.gamma : 1.0f};
    setResolutionSwitch(s);
    s.halftoneThreads = c.threads;
    s.debug = c.debug_report ? 1 : 0;
    return s;
}

// The result is optional, so a null one is skipped. Without a report, as in a refusal before any
// conversion, the revision is 1 and the message is empty. With one, the formatted text is cut to
// the message array, terminating zero included.
void fillResult(dotplan_result* result, dotplan_status status, const RunReport* report) {
    if (!result) return;
    result->status = status;
    result->exit_status = dotplan_exit_status(status);
    result->revision = report ? report->revision : 1;
    result->message[0] = 0;
    if (report) {
        const std::string text = formatReport(*report);
        std::snprintf(result->message, sizeof result->message, "%s", text.c_str());
    }
}

// Returns the status it was given, so an entry point can fill the result and leave in a single
// statement.
dotplan_status refuse(dotplan_result* result, dotplan_status status) {
    fillResult(result, status, nullptr);
    return status;
}

}  // namespace

// Hands the bytes to the caller's function as they come.
class CallbackSink : public DotFileSink {
public:
    // Borrows the context pointer and hands it back on each call; the caller keeps ownership.
    CallbackSink(dotplan_write_fn write, void* context) : write_(write), context_(context) {}

protected:
    // The two conventions are opposite: the callback returns 0 for success, while put returns 1.
    // Any non-zero answer counts as a failed write, and since the callback supplies no errno of
    // its own, EIO is set for it.
    int put(const void* bytes, size_t count) override {
        if (write_(context_, bytes, count) == 0) return 1;
        errno = EIO;
        return 0;
    }

private:
    dotplan_write_fn write_;
    void* context_;
};

namespace {

// Text longer than the array is cut, and the copy ends in a zero as long as size is at least 1.
void copyText(char* to, size_t size, const std::string& text) { std::snprintf(to, size, "%s", text.c_str()); }

}  // namespace

}  // namespace dotplan

using namespace dotplan;

extern "C" {

// Returns string literals, which the caller must not free. A value outside the enum gets "unknown
// status" and not a null pointer.
const char* dotplan_strerror(dotplan_status status) {
    switch (status) {
        case DOTPLAN_OK: return "success";
        case DOTPLAN_ERR_INVALID_ARGUMENT: return "invalid argument";
        case DOTPLAN_ERR_OUT_OF_RANGE: return "a setting is outside its accepted values";
        case DOTPLAN_ERR_INPUT_OPEN: return "the input file cannot be opened";
        case DOTPLAN_ERR_INPUT_COMPRESSED: return "the input file is compressed";
        case DOTPLAN_ERR_INPUT_UNPRINTABLE: return "the input image cannot be printed";
        case DOTPLAN_ERR_IMAGE_TOO_LARGE: return "the image is too large for this machine's memory";
        case DOTPLAN_ERR_OUT_OF_MEMORY: return "out of memory";
        case DOTPLAN_ERR_OUTPUT_OPEN: return "the output file cannot be created";
        case DOTPLAN_ERR_OUTPUT_WRITE: return "the output could not be written";
        case DOTPLAN_ERR_HEADER_FIELD: return "a number does not fit its dot file header field";
        case DOTPLAN_ERR_OUTPUT_RENAME: return "the finished dot file could not be renamed";
        case DOTPLAN_ERR_INVALID_DOT_FILE: return "not a valid dot file";
        case DOTPLAN_ERR_BUFFER_TOO_SMALL: return "the buffer is too small";
        case DOTPLAN_ERR_OUTPUT_IS_INPUT: return "the output file is the input file";
    }
    return "unknown status";
}

// Gives 1 for arguments, input and memory, and -1 for the rest, including an output that is the
// input, an invalid dot file and values outside the enum. For conversion outcomes this agrees with
// endWith in conversion.cpp, so the two switches must be changed together.
int dotplan_exit_status(dotplan_status status) {
    switch (status) {
        case DOTPLAN_OK: return 0;
        case DOTPLAN_ERR_INPUT_OPEN:
        case DOTPLAN_ERR_INPUT_COMPRESSED:
        case DOTPLAN_ERR_INPUT_UNPRINTABLE:
        case DOTPLAN_ERR_IMAGE_TOO_LARGE:
        case DOTPLAN_ERR_OUT_OF_MEMORY:
        case DOTPLAN_ERR_INVALID_ARGUMENT:
        case DOTPLAN_ERR_OUT_OF_RANGE: return 1;
        default: return -1;
    }
}

// Zeroing clears every given flag along with threads and debug_report. The values set afterwards
// make the struct pass dotplan_settings_check as it stands, because 0 is an accepted resolution or
// compression in neither case.
void dotplan_settings_init(dotplan_settings* settings) {
    if (!settings) return;
    std::memset(settings, 0, sizeof *settings);
    settings->resolution = 300;
    settings->compression = 1;
    settings->ink_percent = 100;
    settings->gamma = 1.0f;
}

dotplan_status dotplan_settings_check(const dotplan_settings* s) {
    if (!s) return DOTPLAN_ERR_INVALID_ARGUMENT;
    // Resolution, compression and threads are checked in every case, the other settings only when
    // their given flag is set. The gamma test asks for both comparisons to hold, so a NaN fails it
    // and is refused as out of range.
    const bool ok = (s->resolution == 300 || s->resolution == 600) && (s->compression == 1 || s->compression == 2) &&
                    (!s->trim_header_given || inRange(s->trim_header, 0, 2000)) &&
                    (!s->trim_footer_given || inRange(s->trim_footer, 0, 2000)) &&
                    (!s->ink_percent_given || inRange(s->ink_percent, 10, 100)) &&
                    (!s->make_black_given || inRange(s->make_black, 0, 100)) &&
                    (!s->add_white_given || inRange(s->add_white, 0, 200)) &&
                    (!s->gamma_given || (s->gamma >= 1.0f && s->gamma <= 3.0f)) &&
                    inRange(s->threads, 0, kMaxHalftoneThreads);
    return ok ? DOTPLAN_OK : DOTPLAN_ERR_OUT_OF_RANGE;
}

dotplan_status dotplan_convert_image(const dotplan_settings* settings, const dotplan_image* image,
                                     dotplan_output* output, dotplan_result* result) {
    // These refusals come before output is written to, so output->data keeps what the caller had
    // in it.
    if (!settings || !image || !output) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
    const dotplan_status checked = dotplan_settings_check(settings);
    if (checked != DOTPLAN_OK) return refuse(result, checked);
    const dotplan_image& im = *image;
    // The sign tests come first because the stride test casts the width to size_t, where a
    // negative value would turn huge. A width of 5 at 3 bytes a pixel needs a stride of at least
    // 15. Pixels that are already single dots across need 600 dpi and an even width. A height of 0
    // is let through.
    if (!im.pixels || im.width <= 0 || im.height < 0 || (im.bytes_per_pixel != 3 && im.bytes_per_pixel != 4) ||
        im.stride < static_cast<size_t>(im.width) * static_cast<size_t>(im.bytes_per_pixel) ||
        (im.dots_across && (settings->resolution != 600 || im.width % 2 != 0)))
        return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);

    const RunSettings s = runSettingsOf(*settings);
    // The view only points at the caller's pixels; rows are read from them during the conversion,
    // so they must stay valid until this function returns.
    const ImageView view{im.pixels, im.width, im.height, im.stride, im.bytes_per_pixel, im.dots_across != 0};
    // The nothrow form gives a null pointer on failure, which becomes an out-of-memory status
    // here.
    RunReport* report = new (std::nothrow) RunReport;
    if (!report) return refuse(result, DOTPLAN_ERR_OUT_OF_MEMORY);
    dotplan_status status;
    // With a write function the bytes go straight to the caller, and output->data and output->size
    // are left untouched. Bytes already handed over stay with the caller even if the conversion
    // fails later.
    if (output->write) {
        CallbackSink sink(output->write, output->context);
        convertImage(s, view, "image", sink, *report);
        status = statusOf(report->outcome);
    } else {
        // Cleared before the run so that a failure leaves a null pointer and size 0, which
        // dotplan_free accepts.
        output->data = nullptr;
        output->size = 0;
        MemorySink sink;
        convertImage(s, view, "image", sink, *report);
        status = statusOf(report->outcome);
        if (status == DOTPLAN_OK) {
            const std::vector<uint8_t>& bytes = sink.bytes();
            // The sink's vector dies at the end of this block, so the bytes are copied to memory
            // the caller can own. It comes from malloc because dotplan_free releases it with free.
            output->data = static_cast<unsigned char*>(std::malloc(bytes.size()));
            if (!output->data) {
                status = DOTPLAN_ERR_OUT_OF_MEMORY;
            } else {
                std::memcpy(output->data, bytes.data(), bytes.size());
                output->size = bytes.size();
            }
        }
    }
    // The message is formatted from the report, so this has to come before the delete.
    fillResult(result, status, report);
    delete report;
    return status;
}

dotplan_status dotplan_convert_tiff_file(const dotplan_settings* settings, const char* input, const char* output,
                                         dotplan_result* result) {
    if (!settings || !input || !output) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
    const dotplan_status checked = dotplan_settings_check(settings);
    if (checked != DOTPLAN_OK) return refuse(result, checked);
    RunSettings s = runSettingsOf(*settings);
    // The limits differ: the output name has its own, kMaxOutputNameLength, the same number the
    // name-too-long message reports. A name that is refused ends the call before convertTiffFile
    // runs.
    if (!setName(s.opt_InputFile, input, kNameBufferSize - 1) ||
        !setName(s.opt_OutputFile, output, kMaxOutputNameLength))
        return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
    RunReport* report = new (std::nothrow) RunReport;
    if (!report) return refuse(result, DOTPLAN_ERR_OUT_OF_MEMORY);
    convertTiffFile(s, *report);
    const dotplan_status status = statusOf(report->outcome);
    fillResult(result, status, report);
    delete report;
    return status;
}

// Meant for the data dotplan_convert_image returns in output->data. A null pointer is accepted and
// does nothing.
void dotplan_free(void* data) { std::free(data); }

dotplan_status dotplan_check_dot_file(const unsigned char* bytes, size_t size, dotplan_dot_file_info* info,
                                      dotplan_dot_fault* fault) {
    // A null pointer is an error only when a size comes with it. Null with size 0 is an empty
    // file, and kNothing then gives the checker a real address with 0 bytes available.
    if (!bytes && size > 0) return DOTPLAN_ERR_INVALID_ARGUMENT;
    static const unsigned char kNothing = 0;
    const unsigned char* data = bytes ? bytes : &kNothing;
    DotFileSummary summary;
    DotFault found;
    const int64_t length = static_cast<int64_t>(size);
    // The checker is told both how many bytes it may look at, capped at kLargestDotFile, and the
    // full length.
    const int64_t available = length < kLargestDotFile ? length : kLargestDotFile;
    if (!checkDotFile(data, available, length, summary, found)) {
        // The fault is filled only when the check fails and info only when it passes; the other
        // one is left as it was. Either pointer may be null.
        if (fault) {
            fault->offset = found.offset;
            copyText(fault->expected, sizeof fault->expected, found.expected);
            copyText(fault->found, sizeof fault->found, found.found);
        }
        return DOTPLAN_ERR_INVALID_DOT_FILE;
    }
    if (info) {
        info->revision = summary.revision;
        info->horizontal_dpi = summary.horizontalDpi;
        info->vertical_dpi = summary.verticalDpi;
        info->total_size = summary.totalSize;
        info->rows = summary.rows;
        info->dots_per_row = summary.dotsPerRow;
        for (int ink = 0; ink < kInkCount; ++ink) {
            info->stream_size[ink] = summary.sizeField[ink];
            info->dots_set[ink] = summary.dotsSet[ink];
        }
        info->compression = summary.compression;
        info->preview_width = previewWidth(summary);
    }
    return DOTPLAN_OK;
}

dotplan_status dotplan_render_preview(const unsigned char* bytes, size_t size, unsigned char* rgb, size_t rgb_size,
                                      size_t stride) {
    // Unlike dotplan_check_dot_file, null bytes are refused even with size 0. A null rgb is
    // accepted only with rgb_size 0.
    if (!bytes || (!rgb && rgb_size > 0)) return DOTPLAN_ERR_INVALID_ARGUMENT;
    DotFileSummary summary;
    DotFault fault;
    const int64_t length = static_cast<int64_t>(size);
    const int64_t available = length < kLargestDotFile ? length : kLargestDotFile;
    // The width and row count used below come from the summary, so the file has to pass the check
    // before the caller's buffer can be measured.
    if (!checkDotFile(bytes, available, length, summary, fault)) return DOTPLAN_ERR_INVALID_DOT_FILE;
    const size_t width = static_cast<size_t>(previewWidth(summary));
    const size_t rows = static_cast<size_t>(summary.rows);
    if (stride < 3 * width) return DOTPLAN_ERR_INVALID_ARGUMENT;
    // The last row needs only its pixels, not a full stride: 10 rows of 100 pixels at stride 320
    // need 320 * 9 + 300 = 3180 bytes. Testing rows first keeps rows - 1 from wrapping round when
    // there are none.
    if (rows > 0 && rgb_size < stride * (rows - 1) + 3 * width) return DOTPLAN_ERR_BUFFER_TOO_SMALL;
    renderPreviewRows(bytes, summary, 0, summary.rows, rgb, static_cast<int64_t>(stride));
    return DOTPLAN_OK;
}

}  // extern "C"
