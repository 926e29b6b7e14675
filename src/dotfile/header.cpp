// The dot file header, and the whole file: the header with placeholders,
// the three plane streams, then the real numbers over the placeholders (or,
// on a sink that cannot go back, the numbers worked out first).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dotfile/dot_file.h"

namespace dotplan {

namespace {

// Both blocks contain zero bytes, so they go through putBytes, which copies a fixed eight. putText
// measures with strlen and would stop at the first zero.
constexpr uint8_t kSeparator[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x0A, 0x00};
constexpr uint8_t kTrailer[8] = {0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Field widths include the comma that normally ends the number, so each field starts where the
// previous one stops: 66 + 6 = 72 and 72 + 6 = 78.
constexpr int kTotalSizeOffset = 44;
constexpr int kRowCountOffset = 66;
constexpr int kRowWidthOffset = 72;
constexpr int kPlaneSizeOffset = 78;  // cyan, magenta, yellow, reserved follow one another
constexpr int kCountFieldWidth = 6;   // row count and dots per row
constexpr int kTotalFieldWidth = 8;

// Revision 1 has six-character plane size fields, revision 2 eight.
int sizeFieldWidth(int revision) { return revision == 2 ? 8 : 6; }

// Copies the characters without the terminating zero, so a text never spills into the field after
// it.
void putText(uint8_t* header, int offset, const char* text) {
    std::memcpy(header + offset, text, std::strlen(text));
}

void putBytes(uint8_t* header, int offset, const uint8_t (&bytes)[8]) {
    std::memcpy(header + offset, bytes, sizeof bytes);
}

// The size fields are reached by their distance from cyan, so their enumerators must stay in file
// order. The one after cyan lies at 84 in revision 1 and at 86 in revision 2.
int fieldOffset(int field, int revision) {
    switch (field) {
        case kFieldTotal: return kTotalSizeOffset;
        case kFieldRows: return kRowCountOffset;
        case kFieldWidth: return kRowWidthOffset;
        default: return kPlaneSizeOffset + (field - kFieldCyan) * sizeFieldWidth(revision);
    }
}

}  // namespace

// Needs status.revision set beforehand, since it decides the size field widths. With no rows each
// plane stream is 6 + 4 = 10 bytes, so the total is 256 + 30 = 286, written as "0000286,".
void settleHeaderFields(DotFileStatus& status, const int64_t sizes[3], int32_t rowCount, int32_t rowWidth) {
    const int revision = status.revision;
    status.fields[kFieldTotal] = kDotFileHeaderSize + sizes[0] + sizes[1] + sizes[2];
    status.fields[kFieldRows] = rowCount;
    status.fields[kFieldWidth] = rowWidth;
    for (int plane = 0; plane < 3; ++plane) status.fields[kFieldCyan + plane] = sizes[plane];
    status.fields[kFieldReserved] = 0;
    for (int field = 0; field < kHeaderFieldCount; ++field) {
        const int width = field == kFieldTotal                             ? kTotalFieldWidth
                          : field == kFieldRows || field == kFieldWidth ? kCountFieldWidth
                                                                          : sizeFieldWidth(revision);
        status.fieldWidth[field] = width;
        char text[24];
        // The text is thrown away; this is only a trial of the fit. The loop goes on after an
        // overflow so that each field that does not fit is flagged.
        status.overflowing[field] = !formatNumericField(text, width, status.fields[field]);
        if (status.overflowing[field]) status.code = DotFileCode::kFieldOverflow;
    }
}

// Call only with a status that settled without overflow: a refused number leaves text unset, and
// the result is not checked here.
void patchHeaderFields(DotFileSink& sink, const DotFileStatus& status) {
    char text[24];
    for (int field = 0; field < kHeaderFieldCount; ++field) {
        formatNumericField(text, status.fieldWidth[field], status.fields[field]);
        sink.patch(fieldOffset(field, status.revision), text, static_cast<size_t>(status.fieldWidth[field]));
    }
}

namespace {

void fillFields(uint8_t* header, const DotFileStatus& status) {
    for (int field = 0; field < kHeaderFieldCount; ++field)
        formatNumericField(reinterpret_cast<char*>(header) + fieldOffset(field, status.revision),
                           status.fieldWidth[field], status.fields[field]);
}

}  // namespace

// The placeholders have exactly the width of the final fields, commas included, so the real
// numbers can later replace them without moving anything.
void buildHeader(uint8_t* header, int revision, bool dpi600) {
    std::memset(header, 0, kDotFileHeaderSize);
    char tag[16];
    putText(header, 0, "QVFM01  ");
    putBytes(header, 8, kSeparator);
    std::snprintf(tag, sizeof tag, "QVFM_%03d", 1);
    putText(header, 16, tag);
    std::snprintf(tag, sizeof tag, " REV %03d", revision);
    putText(header, 24, tag);
    putBytes(header, 32, kSeparator);
    putText(header, 40, "001,");
    putText(header, kTotalSizeOffset, "9999999,");
    putText(header, 52, "0,");
    putText(header, 54, "0,");
    putText(header, 56, "0,");
    putText(header, 58, dpi600 ? "600," : "300,");
    putText(header, 62, "300,");
    putText(header, kRowCountOffset, "00000,");
    putText(header, kRowWidthOffset, "00000,");

    const int width = sizeFieldWidth(revision);
    const char* sizePlaceholder = revision == 2 ? "9999999," : "99999,";
    const char* reservedZero = revision == 2 ? "0000000," : "00000,";
    for (int plane = 0; plane < 3; ++plane)
        putText(header, kPlaneSizeOffset + plane * width, sizePlaceholder);
    putText(header, kPlaneSizeOffset + 3 * width, reservedZero);
    // The trailer follows the four size fields, so it starts at 102 in revision 1 and at 110 in
    // revision 2.
    putBytes(header, kPlaneSizeOffset + 4 * width, kTrailer);
    // The rest of the 256 bytes stays zero: the padding.
}

// For width 6 this gives 999999. Widths up to 18 stay within int64_t, which is why
// formatNumericField tests the width before calling it.
int64_t largestInField(int width) {
    int64_t limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    return limit - 1;
}

// A number with a digit to spare is zero-padded and ends in a comma; one that needs the full width
// loses the comma. At width 6, 1234 becomes "01234,", 123456 stays "123456", and 1000000 returns 0
// with out untouched.
int formatNumericField(char* out, int width, int64_t number) {
    if (width < 2 || width > 18 || number < 0 || number > largestInField(width)) return 0;
    char text[24];
    if (number <= largestInField(width - 1))
        std::snprintf(text, sizeof text, "%0*" PRId64 ",", width - 1, number);
    else
        std::snprintf(text, sizeof text, "%" PRId64, number);
    // Either form is exactly width characters long, so the terminating zero is left behind.
    std::memcpy(out, text, static_cast<size_t>(width));
    return 1;
}

namespace {

// The whole file, with `stream(plane, window, sink)` writing one plane
// stream (or only counting it, with a null sink) and returning its size,
// or -1 when a row would not fit the row buffer or the window reaches past
// the rows.
template <typename Stream>
DotFileStatus writeWholeFile(const Stream& stream, int32_t rowWidth, RowWindow window, const DotFileFormat& format,
                             DotFileSink& sink) {
    DotFileStatus status;
    status.revision = dotFileRevision(format.mode);
    status.window = window;
    uint8_t header[kDotFileHeaderSize];
    buildHeader(header, status.revision, format.dpi600);
    int64_t sizes[3] = {};
    const bool patching = sink.canPatch();
    if (patching) {
        sink.write(header, sizeof header);
    } else {
        // Nothing can be written over later: the sizes first.
        for (int plane = 0; plane < 3; ++plane) sizes[plane] = stream(plane, window, nullptr);
    }
    for (int plane = 0; plane < 3 && patching; ++plane) {
        sizes[plane] = stream(plane, window, &sink);
        // encodePlane refuses before it writes anything, but the header is already in the sink by
        // now.
        if (sizes[plane] < 0) break;
    }
    if (sizes[0] < 0 || sizes[1] < 0 || sizes[2] < 0) {
        // Both causes come back as -1. Counting again with a default window tells them apart: if
        // that fails too, the row width is to blame.
        const bool tooWide = stream(0, RowWindow{}, nullptr) < 0;
        status.code = tooWide ? DotFileCode::kRowTooWide : DotFileCode::kWindowOutside;
        return status;
    }
    settleHeaderFields(status, sizes, window.count, rowWidth);
    // On a patching sink the header placeholders and all three streams are already written here;
    // otherwise nothing is.
    if (status.code != DotFileCode::kOk) return status;
    if (patching) {
        patchHeaderFields(sink, status);
    } else {
        fillFields(header, status);
        sink.write(header, sizeof header);
        // The same records were counted above, so the sizes already in the header match what is
        // written now.
        for (int plane = 0; plane < 3; ++plane) stream(plane, window, &sink);
    }
    // Write errors are asked for once, after the last write or patch, and not after each step.
    if (sink.failed()) status.code = DotFileCode::kWriteFailed;
    return status;
}

}  // namespace

DotFileStatus writeDotFile(const EncodedPlanes& planes, RowWindow window, const DotFileFormat& format,
                           DotFileSink& sink) {
    // The rows are already coded, so a counting pass with a null sink only adds up record lengths.
    const auto stream = [&](int plane, RowWindow w, DotFileSink* to) { return encodePlane(planes, plane, w, to); };
    return writeWholeFile(stream, planes.width(), window, format, sink);
}

}  // namespace dotplan
