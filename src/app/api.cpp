// The C interface: settings read as the caller's header laid them out and
// checked against the settings' range table, then the same conversions
// dotplan runs. Nothing C++ throws gets out: every function catches it.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/conversion.h"
#include "app/row_stream.h"
#include "app/setting_ranges.h"
#include "dotfile/dot_check.h"
#include "halftone/halftone.h"
#include "dotplan/dotplan.h"

namespace dotplan {

// Each assertion ties a constant of the public header to the library's own one, so a build stops
// if one of the pair is changed without the other.
static_assert(settingRange(DOTPLAN_SETTING_THREADS).maximum == kMaxHalftoneThreads);
static_assert(DOTPLAN_MAX_ROWS == kMaxDotFileRows);
static_assert(DOTPLAN_MAX_ROW_DOTS_PAIRS == kMaxPairRowWidth);
static_assert(DOTPLAN_MAX_ROW_DOTS_PACKBITS == kMaxPackBitsRowWidth);
static_assert(DOTPLAN_MAX_DOT_FILE_SIZE == kLargestDotFile);
static_assert(DOTPLAN_DOT_HEADER_SIZE == kDotHeaderSize);
// The ids count from 1 and quality has the highest, so the number of settings is also the largest
// id. dotplan_setting_range depends on this when it accepts 1 to kSettingCount.
static_assert(kSettingCount == DOTPLAN_SETTING_QUALITY);

namespace {

// The sizes of the first layouts of this major version: a caller's struct
// is at least this large.
constexpr size_t kFirstSettingsSize = offsetof(dotplan_settings, progress_context) + sizeof(void*);
// Offset plus length is used instead of sizeof, so padding after the message is not demanded of
// the caller. A size that passes covers the members up to the end of the message.
constexpr size_t kFirstResultSize = offsetof(dotplan_result, message) + DOTPLAN_MESSAGE_SIZE;

// The lower bound guarantees that the members of the first layout are present. The upper bound
// keeps a copy of struct_size bytes inside this library's own struct, so a caller whose header has
// a longer layout is refused.
bool settingsSizeAccepted(size_t size) { return size >= kFirstSettingsSize && size <= sizeof(dotplan_settings); }
bool resultSizeAccepted(size_t size) { return size >= kFirstResultSize && size <= sizeof(dotplan_result); }

void defaultSettings(dotplan_settings& s) {
    // Zeroing comes first because several members have no line below: the "given" flags, the
    // progress function and its context, the memory limit and the debug flag all start as 0 or
    // NULL, which reads as not given.
    std::memset(&s, 0, sizeof s);
    s.struct_size = sizeof s;
    s.resolution = static_cast<int>(settingRange(DOTPLAN_SETTING_RESOLUTION).defaultValue);
    s.compression = static_cast<int>(settingRange(DOTPLAN_SETTING_COMPRESSION).defaultValue);
    s.trim_header = static_cast<int>(settingRange(DOTPLAN_SETTING_TRIM_HEADER).defaultValue);
    s.trim_footer = static_cast<int>(settingRange(DOTPLAN_SETTING_TRIM_FOOTER).defaultValue);
    s.ink_percent = static_cast<int>(settingRange(DOTPLAN_SETTING_INK_PERCENT).defaultValue);
    s.make_black = static_cast<int>(settingRange(DOTPLAN_SETTING_MAKE_BLACK).defaultValue);
    s.add_white = static_cast<int>(settingRange(DOTPLAN_SETTING_ADD_WHITE).defaultValue);
    s.gamma = static_cast<float>(settingRange(DOTPLAN_SETTING_GAMMA).defaultValue);
    s.threads = static_cast<int>(settingRange(DOTPLAN_SETTING_THREADS).defaultValue);
    s.quality = static_cast<int>(settingRange(DOTPLAN_SETTING_QUALITY).defaultValue);
}

// The caller's settings as this library lays them out: the members the
// caller's header has, the others at their defaults. False for NULL or a
// size refused.
bool readSettings(const dotplan_settings* in, dotplan_settings& out) {
    // The size has to be accepted before the copy below, since struct_size is the number of bytes
    // copied into `out`.
    if (!in || !settingsSizeAccepted(in->struct_size)) return false;
    // Defaults go in first and the caller's bytes over them. With a caller's struct that ends at
    // progress_context, the members behind it keep the defaults set here; in the other order the
    // defaults would wipe out the caller's values.
    defaultSettings(out);
    std::memcpy(&out, in, in->struct_size);
    // The copy brought the caller's size along; from here on the struct has this library's full
    // layout, so its size is set again.
    out.struct_size = sizeof out;
    return true;
}

// The first setting outside its range, or DOTPLAN_SETTING_NONE.
dotplan_setting firstOutOfRange(const dotplan_settings& s) {
    // `given` is 1 for settings that have no flag of their own, so these are checked in every
    // call. For the others it is the caller's flag, and a value that was not given is not looked
    // at, however far outside its range.
    struct IntCheck {
        dotplan_setting id;
        int given;
        int value;
    };
    const IntCheck checks[] = {
        {DOTPLAN_SETTING_RESOLUTION, 1, s.resolution},
        {DOTPLAN_SETTING_COMPRESSION, 1, s.compression},
        {DOTPLAN_SETTING_TRIM_HEADER, s.trim_header_given, s.trim_header},
        {DOTPLAN_SETTING_TRIM_FOOTER, s.trim_footer_given, s.trim_footer},
        {DOTPLAN_SETTING_INK_PERCENT, s.ink_percent_given, s.ink_percent},
        {DOTPLAN_SETTING_MAKE_BLACK, s.make_black_given, s.make_black},
        {DOTPLAN_SETTING_ADD_WHITE, s.add_white_given, s.add_white},
        {DOTPLAN_SETTING_THREADS, 1, s.threads},
        {DOTPLAN_SETTING_QUALITY, 1, s.quality},
    };
    for (const IntCheck& check : checks) {
        // Gamma is a float and does not fit IntCheck, so it is checked when the loop reaches
        // threads. That fixes its place in the order: with gamma and threads both out of range,
        // gamma is reported. Removing or moving the threads row would remove or move this check
        // too.
        if (check.id == DOTPLAN_SETTING_THREADS && s.gamma_given &&
            !floatAccepted(settingRange(DOTPLAN_SETTING_GAMMA), s.gamma))
            return DOTPLAN_SETTING_GAMMA;
        if (check.given && !integerAccepted(settingRange(check.id), check.value)) return check.id;
    }
    return DOTPLAN_SETTING_NONE;
}

// Maps how a run ended to the status of the C interface. The switch has no default, so a compiler
// that warns of unhandled enumerators points at an outcome added without a status; the return
// after it covers a value outside the enum.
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
        case RunOutcome::kCancelled: return DOTPLAN_ERR_CANCELLED;
    }
    return DOTPLAN_ERR_INVALID_ARGUMENT;
}

// Turns the C settings into those of a run. A setting whose flag is off is passed with flag 0 and
// a fixed neutral value, not with what the caller left in the member: trim_header 50 with
// trim_header_given 0 becomes {0, 0}. Ranges are not checked here; for the conversions
// takeSettings has done that before.
RunSettings runSettingsOf(const dotplan_settings& c) {
    RunSettings s = defaultRunSettings();
    s.opt_Resolution = {0, c.resolution};
    s.opt_Compress = {0, c.compression};
    s.opt_TrimHeader = {static_cast<uint8_t>(c.trim_header_given ? 1 : 0), c.trim_header_given ? c.trim_header : 0};
    s.opt_TrimFooter = {static_cast<uint8_t>(c.trim_footer_given ? 1 : 0), c.trim_footer_given ? c.trim_footer : 0};
    // The neutral value is 100 percent here and 1.0 for gamma below, where the other optional
    // settings use 0.
    s.opt_InkPercent = {static_cast<uint8_t>(c.ink_percent_given ? 1 : 0), c.ink_percent_given ? c.ink_percent : 100};
    s.opt_MakeBlack = {static_cast<uint8_t>(c.make_black_given ? 1 : 0), c.make_black_given ? c.make_black : 0};
    s.opt_AddWhite = {static_cast<uint8_t>(c.add_white_given ? 1 : 0), c.add_white_given ? c.add_white : 0};
    s.opt_AdjGamma = {static_cast<uint8_t>(c.gamma_given ? 1 : 0), c.gamma_given ? c.gamma : 1.0f};
    s.halftoneThreads = c.threads;
    s.opt_Quality = {0, c.quality};
    s.debug = c.debug_report ? 1 : 0;
    s.memoryLimit = c.memory_limit;
    s.progress = ProgressCallback{c.progress, c.progress_context};
    return s;
}

// Fills the members of the caller's result that its header has.
void fillResult(dotplan_result* result, dotplan_status status, const RunReport* report,
                dotplan_setting setting = DOTPLAN_SETTING_NONE) {
    // The result is optional in every function that takes one, so NULL means the caller wants the
    // status alone.
    if (!result) return;
    // guarded has already accepted this size, so the final copy of `size` bytes stays inside both
    // `full` and the caller's struct. It is kept in `full` so that the copy writes the caller's
    // own size back.
    const size_t size = result->struct_size;
    dotplan_result full;
    full.struct_size = size;
    full.status = status;
    full.exit_status = dotplan_exit_status(status);
    // A call refused before it has a report shows revision 1 and an empty message.
    full.revision = report ? report->revision : 1;
    full.setting = setting;
    full.message[0] = 0;
    // Formatting the report builds a string and can throw. The exception is caught here so that
    // the status of a finished conversion still reaches the caller, just without its text.
    if (report) {
        try {
            const std::string text = formatReport(*report);
            // snprintf cuts a longer report to the size of the message and still ends it with a
            // zero byte.
            std::snprintf(full.message, sizeof full.message, "%s", text.c_str());
        } catch (const std::exception&) {
            full.message[0] = 0;
        }
    }
    std::memcpy(result, &full, size);
}

// Fills the result and hands the status back, so that a check can refuse in a single return
// statement. Without a report there is no text to format.
dotplan_status refuse(dotplan_result* result, dotplan_status status,
                      dotplan_setting setting = DOTPLAN_SETTING_NONE) {
    fillResult(result, status, nullptr, setting);
    return status;
}

// Runs a function of the interface: a result of a size refused is refused
// before anything else, and whatever C++ throws becomes a status.
template <typename Body>
dotplan_status guarded(dotplan_result* result, Body body) {
    // A result of a refused size cannot be filled, as it is not known how many bytes the caller
    // has there. The status is returned and the struct left as it was.
    if (result && !resultSizeAccepted(result->struct_size)) return DOTPLAN_ERR_INVALID_ARGUMENT;
    try {
        return body();
    } catch (...) {
        // Any exception, whatever its type, is reported as memory run out. refuse passes no
        // report, so no string is built while the exception is being handled.
        return refuse(result, DOTPLAN_ERR_OUT_OF_MEMORY);
    }
}

// The settings of a call, checked: DOTPLAN_OK with `run` filled, or the
// refusal (in the result too).
dotplan_status takeSettings(const dotplan_settings* settings, dotplan_result* result, dotplan_settings& c) {
    // Callers go on with `c`, the completed copy, and not with the struct they were given, which
    // may be shorter than this library's layout. A value out of range also puts the id of its
    // setting into the result.
    if (!readSettings(settings, c)) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
    const dotplan_setting bad = firstOutOfRange(c);
    if (bad != DOTPLAN_SETTING_NONE) return refuse(result, DOTPLAN_ERR_OUT_OF_RANGE, bad);
    return DOTPLAN_OK;
}

}  // namespace

// Hands the bytes to the caller's function as they come.
class CallbackSink : public DotFileSink {
public:
    CallbackSink(dotplan_write_fn write, void* context) : write_(write), context_(context) {}

protected:
    // The two conventions are opposite: the caller's function returns 0 for success, while put
    // returns 1. The caller's function reports no error number, so EIO is set to keep an unrelated
    // older value from being read as the cause.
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

// Text that does not fit is cut to size - 1 characters and ended with a zero byte.
void copyText(char* to, size_t size, const std::string& text) { std::snprintf(to, size, "%s", text.c_str()); }

// Runs `convert` into the caller's output (its write function, or memory
// handed over on success) and returns the status of the report it ends.
template <typename Convert>
dotplan_status intoOutput(dotplan_output& output, const RunReport& report, Convert convert) {
    // A write function takes precedence over memory: output.data and output.size are then neither
    // set nor cleared.
    if (output.write) {
        CallbackSink sink(output.write, output.context);
        convert(static_cast<DotFileSink&>(sink));
        // `convert` fills the same report that is referred to here as const, so the outcome may be
        // read only after it has returned.
        return statusOf(report.outcome);
    }
    // Cleared before the conversion, so that any later failure leaves NULL and 0, which a caller
    // can still pass to dotplan_free.
    output.data = nullptr;
    output.size = 0;
    // The file grows in the sink's vector and is copied to a malloc block at the end, because
    // dotplan_free releases with free. For the length of that copy both blocks are in memory.
    MemorySink sink;
    convert(static_cast<DotFileSink&>(sink));
    dotplan_status status = statusOf(report.outcome);
    // Memory the file could not grow into is memory run out, not a write.
    if (status == DOTPLAN_ERR_OUTPUT_WRITE && sink.failureErrno() == ENOMEM) return DOTPLAN_ERR_OUT_OF_MEMORY;
    if (status != DOTPLAN_OK) return status;
    const std::vector<uint8_t>& bytes = sink.bytes();
    // malloc(0) may return NULL, which the next line would take for memory run out, so at least
    // one byte is asked for.
    output.data = static_cast<unsigned char*>(std::malloc(bytes.size() > 0 ? bytes.size() : 1));
    if (!output.data) return DOTPLAN_ERR_OUT_OF_MEMORY;
    std::memcpy(output.data, bytes.data(), bytes.size());
    output.size = bytes.size();
    return status;
}

// Rows may be 0 but the width may not. With dotsAcross set, the pixels across are already dots,
// which needs resolution 600 and an even width: 1200 pixels at 600 are accepted, 1201 at 600 and
// 1200 at 300 are refused.
bool imageLayoutAccepted(const dotplan_settings& s, int width, int height, int bytesPerPixel, int dotsAcross) {
    return width > 0 && height >= 0 && (bytesPerPixel == 3 || bytesPerPixel == 4) &&
           (!dotsAcross || (s.resolution == 600 && width % 2 == 0));
}

// Called once a check has passed, so a file that fails leaves the caller's info unchanged. The
// info is optional.
void fillInfo(const DotFileSummary& summary, dotplan_dot_file_info* info) {
    if (!info) return;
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
    // The same width the preview functions compute, so a caller can size its buffer from the info:
    // a row takes at least 3 * preview_width bytes.
    info->preview_width = previewWidth(summary);
}

// The counterpart of fillInfo for a failed check: the offset and two texts, copied into the
// caller's fixed arrays and cut to fit.
void fillFault(const DotFault& found, dotplan_dot_fault* fault) {
    if (!fault) return;
    fault->offset = found.offset;
    copyText(fault->expected, sizeof fault->expected, found.expected);
    copyText(fault->found, sizeof fault->found, found.found);
}

// Bytes of a dot file as the checks take them: NULL and 0 are an empty file.
const uint8_t* bytesOf(const unsigned char* bytes) {
    // Static, so that its address outlives the call: dotplan_preview_begin keeps the pointer
    // returned here. The byte itself is not counted, as the size passed along with it is 0.
    static const unsigned char kNothing = 0;
    return bytes ? bytes : &kNothing;
}

// Checks a whole file, or the page of a job at the start of the bytes.
bool checkBytes(const unsigned char* bytes, size_t size, bool page, DotFileSummary& summary, DotFault& fault) {
    // The checks count in int64_t, so a size_t beyond that range is held at INT64_MAX instead of
    // turning negative.
    const int64_t length = size > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    // `available` is how much may be read and stops at the largest dot file, while `length` keeps
    // the full size. The check of a whole file gets both; the check of a job's page gets no total,
    // since other data may follow the page.
    const int64_t available = length < kLargestDotFile ? length : kLargestDotFile;
    if (page) return checkDotFileInJob(bytesOf(bytes), available, summary, fault) != 0;
    return checkDotFile(bytesOf(bytes), available, length, summary, fault) != 0;
}

// The bytes of `rows` rows `stride` apart, the last `last` bytes long;
// false when that passes what size_t counts.
bool spanOf(size_t rows, size_t stride, size_t last, size_t& bytes) {
    // Without this case rows - 1 would wrap around to the largest size_t.
    if (rows == 0) {
        bytes = 0;
        return true;
    }
    // The limit is tested by division, because stride * (rows - 1) + last could itself overflow.
    // The last row needs no padding behind it: 3 rows with a stride of 1000 and a last row of 900
    // take 2 * 1000 + 900 = 2900 bytes, not 3000.
    if (stride != 0 && rows - 1 > (SIZE_MAX - last) / stride) return false;
    bytes = stride * (rows - 1) + last;
    return true;
}

}  // namespace

}  // namespace dotplan

using namespace dotplan;

// What the caller's stream handle points to; it owns the RowStream. dotplan_stream_begin hands one
// out only after RowStream::begin has succeeded, so the functions that take a handle use `rows`
// without testing it.
struct dotplan_stream {
    std::unique_ptr<RowStream> rows;
};

// What the caller's preview handle points to. `bytes` is the caller's own buffer, not a copy, so
// it has to stay in place and unchanged until dotplan_preview_end. The cursor is declared after
// the summary it is built from and is therefore destroyed before it.
struct dotplan_preview {
    const uint8_t* bytes = nullptr;
    DotFileSummary summary;
    std::unique_ptr<PreviewCursor> cursor;
};

extern "C" {

// Compiled into the library, so a caller can compare it with the DOTPLAN_VERSION of the header it
// was built with.
int dotplan_version(void) { return DOTPLAN_VERSION; }

const char* dotplan_version_string(void) { return DOTPLAN_VERSION_STRING; }

// The texts are string literals: the caller must not free or change them. A number that is no
// known status gets a text as well, never NULL.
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
        case DOTPLAN_ERR_CANCELLED: return "the conversion was stopped by its caller";
    }
    return "unknown status";
}

// Gives 1 for unusable input, arguments or settings and for lack of memory, and -1 for the rest,
// among them output failures and a cancelled run. A status added without a case here falls under
// -1.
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

// The caller passes the size of the struct in its own header. If that size is refused the struct
// is left untouched, with no other sign.
void dotplan_settings_init(dotplan_settings* settings, size_t struct_size) {
    if (!settings || !settingsSizeAccepted(struct_size)) return;
    dotplan_settings full;
    defaultSettings(full);
    // The caller's size is recorded, not this library's, because later calls copy exactly
    // struct_size bytes from the struct.
    full.struct_size = struct_size;
    std::memcpy(settings, &full, struct_size);
}

dotplan_status dotplan_setting_range(int setting, dotplan_range* range) {
    // Ids start at 1 and the table at 0, so id 1 reads entry 0. The table therefore has to stay in
    // the order of the ids.
    if (!range || setting < 1 || setting > kSettingCount) return DOTPLAN_ERR_INVALID_ARGUMENT;
    const SettingRange& r = kSettingRanges[setting - 1];
    range->name = r.name;
    range->option = r.option;
    range->integer = r.integer ? 1 : 0;
    range->minimum = r.minimum;
    range->maximum = r.maximum;
    range->step = r.step;
    range->default_value = r.defaultValue;
    return DOTPLAN_OK;
}

dotplan_status dotplan_settings_check(const dotplan_settings* settings, dotplan_setting* setting) {
    // Set before anything can fail, so that a refused struct leaves "none" here and not an old
    // value.
    if (setting) *setting = DOTPLAN_SETTING_NONE;
    dotplan_settings c;
    if (!readSettings(settings, c)) return DOTPLAN_ERR_INVALID_ARGUMENT;
    const dotplan_setting bad = firstOutOfRange(c);
    if (setting) *setting = bad;
    return bad == DOTPLAN_SETTING_NONE ? DOTPLAN_OK : DOTPLAN_ERR_OUT_OF_RANGE;
}

dotplan_status dotplan_memory_needed(const dotplan_settings* settings, int width, int height, int dots_across,
                                     unsigned long long* bytes) {
    dotplan_settings c;
    if (!readSettings(settings, c) || !bytes || width < 0 || height < 0) return DOTPLAN_ERR_INVALID_ARGUMENT;
    // At 600 without dots_across each pixel counts as two dots, so a width of 800 is reckoned as
    // 1600; with dots_across the width is in dots already. The 64-bit type keeps the doubling from
    // overflowing an int.
    const int64_t across = c.resolution == 600 && !dots_across ? 2 : 1;
    *bytes = imageBytesNeeded(height, int64_t{width} * across);
    return DOTPLAN_OK;
}

dotplan_status dotplan_memory_available(const dotplan_settings* settings, unsigned long long* bytes,
                                        dotplan_memory_bound* bound) {
    dotplan_settings c;
    if (!readSettings(settings, c) || !bytes) return DOTPLAN_ERR_INVALID_ARGUMENT;
    // The caller's memory_limit goes in with the other settings, so the limit reported here takes
    // it into account.
    const MemoryLimit limit = runMemoryLimit(runSettingsOf(c));
    *bytes = limit.bytes;
    if (bound) {
        switch (limit.kind) {
            case MemoryLimitKind::kNone: *bound = DOTPLAN_MEMORY_UNBOUNDED; break;
            case MemoryLimitKind::kPhysical: *bound = DOTPLAN_MEMORY_PHYSICAL; break;
            case MemoryLimitKind::kCgroup: *bound = DOTPLAN_MEMORY_CGROUP; break;
            case MemoryLimitKind::kAddressSpace: *bound = DOTPLAN_MEMORY_ADDRESS_SPACE; break;
            case MemoryLimitKind::kDataSize: *bound = DOTPLAN_MEMORY_DATA_SIZE; break;
            case MemoryLimitKind::kCaller: *bound = DOTPLAN_MEMORY_CALLER; break;
        }
    }
    return DOTPLAN_OK;
}

dotplan_status dotplan_convert_image(const dotplan_settings* settings, const dotplan_image* image,
                                     dotplan_output* output, dotplan_result* result) {
    return guarded(result, [&]() -> dotplan_status {
        dotplan_settings c;
        // The checks run before the output is touched, so a refused call leaves output.data and
        // output.size as they were. The settings come before the layout, which depends on the
        // resolution.
        if (!image || !output) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        const dotplan_status taken = takeSettings(settings, result, c);
        if (taken != DOTPLAN_OK) return taken;
        const dotplan_image& im = *image;
        // The layout test stands first, so that width and bytes per pixel are known to be positive
        // when they are converted to size_t for the stride. 800 pixels of 3 bytes need a stride of
        // at least 2400; a larger one is padding.
        if (!im.pixels || !imageLayoutAccepted(c, im.width, im.height, im.bytes_per_pixel, im.dots_across) ||
            im.stride < static_cast<size_t>(im.width) * static_cast<size_t>(im.bytes_per_pixel))
            return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        const RunSettings s = runSettingsOf(c);
        const ImageView view{im.pixels, im.width, im.height, im.stride, im.bytes_per_pixel, im.dots_across != 0};
        // If this allocation fails, guarded turns the exception into DOTPLAN_ERR_OUT_OF_MEMORY.
        const auto report = std::make_unique<RunReport>();
        const dotplan_status status =
            intoOutput(*output, *report, [&](DotFileSink& sink) { convertImage(s, view, "image", sink, *report); });
        fillResult(result, status, report.get());
        return status;
    });
}

dotplan_status dotplan_convert_tiff_file(const dotplan_settings* settings, const char* input, const char* output,
                                         dotplan_result* result) {
    return guarded(result, [&]() -> dotplan_status {
        dotplan_settings c;
        if (!input || !output) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        const dotplan_status taken = takeSettings(settings, result, c);
        if (taken != DOTPLAN_OK) return taken;
        RunSettings s = runSettingsOf(c);
        // Input and output names have separate length limits. A name setName does not accept is an
        // invalid argument, found before the conversion starts.
        if (!setName(s.opt_InputFile, input, kNameBufferSize - 1) ||
            !setName(s.opt_OutputFile, output, kMaxOutputNameLength))
            return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        const auto report = std::make_unique<RunReport>();
        // The output name travels inside the settings, so no sink and no intoOutput are involved
        // and the status comes straight from the outcome in the report.
        convertTiffFile(s, *report);
        const dotplan_status status = statusOf(report->outcome);
        fillResult(result, status, report.get());
        return status;
    });
}

dotplan_status dotplan_convert_tiff_to_output(const dotplan_settings* settings, const char* input,
                                              dotplan_output* output, dotplan_result* result) {
    return guarded(result, [&]() -> dotplan_status {
        dotplan_settings c;
        if (!input || !output) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        const dotplan_status taken = takeSettings(settings, result, c);
        if (taken != DOTPLAN_OK) return taken;
        RunSettings s = runSettingsOf(c);
        // Only the input name is set; the output name stays at its default, because the bytes go
        // to the sink.
        if (!setName(s.opt_InputFile, input, kNameBufferSize - 1)) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        const auto report = std::make_unique<RunReport>();
        const dotplan_status status =
            intoOutput(*output, *report, [&](DotFileSink& sink) { convertTiffToSink(s, sink, *report); });
        fillResult(result, status, report.get());
        return status;
    });
}

// Matches the malloc in intoOutput. Freeing inside the library keeps both on the same C runtime,
// even if the caller is linked with another; NULL is accepted.
void dotplan_free(void* data) { std::free(data); }

dotplan_status dotplan_stream_begin(const dotplan_settings* settings, int width, int height, int bytes_per_pixel,
                                    int dots_across, dotplan_stream** stream, dotplan_result* result) {
    // Cleared before any check, so that after a refusal the caller holds NULL, which
    // dotplan_stream_abort accepts.
    if (stream) *stream = nullptr;
    return guarded(result, [&]() -> dotplan_status {
        dotplan_settings c;
        if (!stream) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        const dotplan_status taken = takeSettings(settings, result, c);
        if (taken != DOTPLAN_OK) return taken;
        if (!imageLayoutAccepted(c, width, height, bytes_per_pixel, dots_across))
            return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        auto made = std::make_unique<dotplan_stream>();
        made->rows = std::make_unique<RowStream>(runSettingsOf(c), width, height, bytes_per_pixel, dots_across != 0);
        // The report belongs to `made`, which is destroyed on return, so the result has to be
        // filled before leaving this block.
        if (!made->rows->begin()) {
            const dotplan_status status = statusOf(made->rows->report().outcome);
            fillResult(result, status, &made->rows->report());
            return status;
        }
        *stream = made.release();
        // On success the result is not written here; dotplan_stream_end fills it when the page is
        // finished.
        return DOTPLAN_OK;
    });
}

dotplan_status dotplan_stream_push(dotplan_stream* stream, const unsigned char* rows, int count, size_t stride) {
    return guarded(nullptr, [&]() -> dotplan_status {
        // The stride is needed only to step from one row to the next, so with a count of 0 or 1
        // any value is accepted. NULL rows are accepted with a count of 0.
        if (!stream || count < 0 || (!rows && count > 0) || (count > 1 && stride < stream->rows->rowBytes()))
            return DOTPLAN_ERR_INVALID_ARGUMENT;
        switch (stream->rows->push(rows, count, stride)) {
            case RowStream::PushCode::kOk: return DOTPLAN_OK;
            case RowStream::PushCode::kTooManyRows: return DOTPLAN_ERR_INVALID_ARGUMENT;
            // A stopped stream leaves the switch, and the reason, such as a cancelled run, is
            // taken from the report below.
            case RowStream::PushCode::kStopped: break;
        }
        return statusOf(stream->rows->report().outcome);
    });
}

dotplan_status dotplan_stream_end(dotplan_stream* stream, dotplan_output* output, dotplan_result* result) {
    // Ownership is taken outside guarded, so the stream is freed on every path, even when the
    // result's size is refused. After this call the handle must not be used again, nor passed to
    // dotplan_stream_abort.
    const std::unique_ptr<dotplan_stream> owned(stream);
    return guarded(result, [&]() -> dotplan_status {
        if (!stream || !output) return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        RowStream& rows = *stream->rows;
        // Missing rows are not filled in: with a height of 1800 and 1799 rows pushed, the work is
        // stopped and the call refused, and the output is not touched.
        if (rows.rowsPushed() < rows.height()) {
            rows.abort();
            return refuse(result, DOTPLAN_ERR_INVALID_ARGUMENT);
        }
        const dotplan_status status =
            intoOutput(*output, rows.report(), [&](DotFileSink& sink) { rows.end(sink); });
        fillResult(result, status, &rows.report());
        return status;
    });
}

// For a stream that is given up before dotplan_stream_end, which frees the handle itself. NULL
// does nothing.
void dotplan_stream_abort(dotplan_stream* stream) {
    try {
        delete stream;
    } catch (...) {
    }
}

dotplan_status dotplan_check_dot_file(const unsigned char* bytes, size_t size, dotplan_dot_file_info* info,
                                      dotplan_dot_fault* fault) {
    return guarded(nullptr, [&]() -> dotplan_status {
        // NULL with size 0 is not an argument error: it goes on to the check as an empty file.
        // NULL with any other size is refused.
        if (!bytes && size > 0) return DOTPLAN_ERR_INVALID_ARGUMENT;
        DotFileSummary summary;
        DotFault found;
        if (!checkBytes(bytes, size, false, summary, found)) {
            fillFault(found, fault);
            return DOTPLAN_ERR_INVALID_DOT_FILE;
        }
        fillInfo(summary, info);
        return DOTPLAN_OK;
    });
}

dotplan_status dotplan_job_page_size(const unsigned char* bytes, size_t size, long long* page_size,
                                     dotplan_dot_fault* fault) {
    return guarded(nullptr, [&]() -> dotplan_status {
        if ((!bytes && size > 0) || !page_size) return DOTPLAN_ERR_INVALID_ARGUMENT;
        DotFileSummary summary;
        DotFault found;
        // Only the header is looked at, so at most kDotHeaderSize bytes are offered even if the
        // whole job is in memory. The size returned is the one the header gives; the page's
        // contents are left to dotplan_check_job_page.
        const int64_t available = static_cast<int64_t>(size < static_cast<size_t>(kDotHeaderSize) ? size : kDotHeaderSize);
        if (!checkJobPageHeader(bytesOf(bytes), available, summary, found)) {
            fillFault(found, fault);
            return DOTPLAN_ERR_INVALID_DOT_FILE;
        }
        *page_size = summary.totalSize;
        return DOTPLAN_OK;
    });
}

dotplan_status dotplan_check_job_page(const unsigned char* bytes, size_t size, dotplan_dot_file_info* info,
                                      dotplan_dot_fault* fault) {
    return guarded(nullptr, [&]() -> dotplan_status {
        if (!bytes && size > 0) return DOTPLAN_ERR_INVALID_ARGUMENT;
        DotFileSummary summary;
        DotFault found;
        // `true` selects the check of a page within a job, so bytes may follow the page; this is
        // the difference from dotplan_check_dot_file.
        if (!checkBytes(bytes, size, true, summary, found)) {
            fillFault(found, fault);
            return DOTPLAN_ERR_INVALID_DOT_FILE;
        }
        fillInfo(summary, info);
        return DOTPLAN_OK;
    });
}

dotplan_status dotplan_render_preview(const unsigned char* bytes, size_t size, unsigned char* rgb, size_t rgb_size,
                                      size_t stride) {
    return guarded(nullptr, [&]() -> dotplan_status {
        if ((!bytes && size > 0) || (!rgb && rgb_size > 0)) return DOTPLAN_ERR_INVALID_ARGUMENT;
        DotFileSummary summary;
        DotFault fault;
        if (!checkBytes(bytes, size, false, summary, fault)) return DOTPLAN_ERR_INVALID_DOT_FILE;
        const size_t width = static_cast<size_t>(previewWidth(summary));
        const size_t rows = static_cast<size_t>(summary.rows);
        // The upper bound is there because the stride is passed on as an int64_t below.
        if (stride < 3 * width || stride > static_cast<size_t>(INT64_MAX)) return DOTPLAN_ERR_INVALID_ARGUMENT;
        size_t needed = 0;
        // The last row needs only its pixels: a preview 400 wide with 3 rows and a stride of 1210
        // needs 2 * 1210 + 1200 = 3620 bytes.
        if (!spanOf(rows, stride, 3 * width, needed) || rgb_size < needed) return DOTPLAN_ERR_BUFFER_TOO_SMALL;
        renderPreviewRows(bytes, summary, 0, summary.rows, rgb, static_cast<int64_t>(stride));
        return DOTPLAN_OK;
    });
}

dotplan_status dotplan_preview_begin(const unsigned char* bytes, size_t size, dotplan_preview** preview,
                                     dotplan_dot_file_info* info) {
    if (preview) *preview = nullptr;
    return guarded(nullptr, [&]() -> dotplan_status {
        if ((!bytes && size > 0) || !preview) return DOTPLAN_ERR_INVALID_ARGUMENT;
        auto made = std::make_unique<dotplan_preview>();
        DotFault fault;
        // The check fills the summary inside `made` directly, so that the one the cursor is built
        // from lives as long as the cursor. Being the check for a page, it also accepts a job with
        // more data behind its first page.
        if (!checkBytes(bytes, size, true, made->summary, fault)) return DOTPLAN_ERR_INVALID_DOT_FILE;
        made->bytes = bytesOf(bytes);
        made->cursor = std::make_unique<PreviewCursor>(made->bytes, made->summary);
        fillInfo(made->summary, info);
        *preview = made.release();
        return DOTPLAN_OK;
    });
}

dotplan_status dotplan_preview_rows(dotplan_preview* preview, long long count, unsigned char* rgb, size_t rgb_size,
                                    size_t stride, long long* drawn) {
    if (drawn) *drawn = 0;
    return guarded(nullptr, [&]() -> dotplan_status {
        if (!preview || count < 0 || (!rgb && rgb_size > 0)) return DOTPLAN_ERR_INVALID_ARGUMENT;
        const size_t width = static_cast<size_t>(previewWidth(preview->summary));
        if (stride < 3 * width || stride > static_cast<size_t>(INT64_MAX)) return DOTPLAN_ERR_INVALID_ARGUMENT;
        // The cursor remembers where the last call stopped, so the rows come out in order over
        // several calls.
        const int64_t left = preview->summary.rows - preview->cursor->nextRow();
        // The count is cut to what is left before the buffer is measured: asking for 500 rows with
        // 120 left needs room for 120 only. Once none are left, the call succeeds with 0 in
        // `drawn`, which tells a loop to end.
        const int64_t rows = count < left ? count : left;
        size_t needed = 0;
        if (!spanOf(static_cast<size_t>(rows), stride, 3 * width, needed) || rgb_size < needed)
            return DOTPLAN_ERR_BUFFER_TOO_SMALL;
        // With no rows to draw the buffer may be NULL, so the cursor is not called.
        const int64_t done = rows > 0 ? preview->cursor->draw(rows, rgb, static_cast<int64_t>(stride)) : 0;
        if (drawn) *drawn = done;
        return DOTPLAN_OK;
    });
}

// Frees the handle and its cursor but not the dot file bytes, which remain the caller's. NULL does
// nothing.
void dotplan_preview_end(dotplan_preview* preview) {
    try {
        delete preview;
    } catch (...) {
    }
}

}  // extern "C"
