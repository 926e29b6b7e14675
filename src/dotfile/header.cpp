// The dot file header: written with placeholders when the file is opened,
// patched with the real numbers once the three plane streams are written.
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>

#include "app/run_settings.h"
#include "dotfile/dot_file.h"
#include "tiff/tiff_input.h"

namespace dotplan {

DotFileOutput dotFileOutput;

namespace {

constexpr uint8_t kSeparator[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x0A, 0x00};
constexpr uint8_t kTrailer[8] = {0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr int kTotalSizeOffset = 44;
constexpr int kRowCountOffset = 66;
constexpr int kRowWidthOffset = 72;
constexpr int kPlaneSizeOffset = 78;  // cyan, magenta, yellow, reserved follow one another
constexpr int kCountFieldWidth = 6;   // row count and dots per row
constexpr int kTotalFieldWidth = 8;

// Revision 1 has six-character plane size fields, revision 2 eight.
int sizeFieldWidth(int revision) { return revision == 2 ? 8 : 6; }

void putText(uint8_t* header, int offset, const char* text) {
    std::memcpy(header + offset, text, std::strlen(text));
}

void putBytes(uint8_t* header, int offset, const uint8_t (&bytes)[8]) {
    std::memcpy(header + offset, bytes, sizeof bytes);
}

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
    putBytes(header, kPlaneSizeOffset + 4 * width, kTrailer);
    // The rest of the 256 bytes stays zero: the padding.
}

struct HeaderField {
    const char* name;
    int offset;
    int width;
    int64_t number;
    bool planeSize;  // a plane stream size, whose width depends on the revision
};

int64_t largestInField(int width) {
    int64_t limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    return limit - 1;
}

// Prints a message for every field whose number does not fit. Returns 1
// when all fit.
int checkFieldsFit(const HeaderField* fields, int fieldCount, int revision) {
    char text[24];
    bool fits = true;
    bool planeSizeTooLarge = false;
    for (int i = 0; i < fieldCount; ++i) {
        const HeaderField& field = fields[i];
        if (formatNumericField(text, field.width, field.number)) continue;
        std::printf("error: the %s %" PRId64 " does not fit its %d-character header field (at most %" PRId64 ")\n",
                    field.name, field.number, field.width, largestInField(field.width));
        fits = false;
        if (field.planeSize) planeSizeTooLarge = true;
    }
    if (planeSizeTooLarge && revision != 2)
        std::printf("note: \"-C 2\" writes eight-character size fields (at most %" PRId64 ")\n",
                    largestInField(8));
    return fits ? 1 : 0;
}

int writeField(const HeaderField& field) {
    char text[24];
    if (!formatNumericField(text, field.width, field.number)) return 0;
    if (dotFileOutput.writeFailed) return 0;
    if (std::fseek(dotFileOutput.stream, field.offset, SEEK_SET) != 0) {
        noteDotFileFailure(errno);
        return 0;
    }
    return writeDotFileBytes(text, static_cast<size_t>(field.width));
}

}  // namespace

int writeDotFileBytes(const void* bytes, size_t count) {
    if (dotFileOutput.writeFailed) return 0;
    if (!dotFileOutput.stream) {
        noteDotFileFailure(EBADF);
        return 0;
    }
    if (count == 0) return 1;
    if (std::fwrite(bytes, 1, count, dotFileOutput.stream) != count) {
        noteDotFileFailure(errno);
        return 0;
    }
    return 1;
}

void noteDotFileFailure(int error) {
    if (dotFileOutput.writeFailed) return;
    dotFileOutput.writeFailed = 1;
    dotFileOutput.failureErrno = error != 0 ? error : EIO;
}

int finishDotFile() {
    FILE* stream = dotFileOutput.stream;
    if (!stream) {
        noteDotFileFailure(EBADF);
        return 0;
    }
    if (!dotFileOutput.writeFailed && std::fflush(stream) != 0) noteDotFileFailure(errno);
    if (!dotFileOutput.writeFailed && fsync(fileno(stream)) != 0) noteDotFileFailure(errno);
    if (std::fclose(stream) != 0) noteDotFileFailure(errno);
    dotFileOutput.stream = nullptr;
    return dotFileOutput.writeFailed ? 0 : 1;
}

void abandonDotFile() {
    if (!dotFileOutput.stream) return;
    if (std::fclose(dotFileOutput.stream) != 0) noteDotFileFailure(errno);
    dotFileOutput.stream = nullptr;
}

int32_t dotFileRowWidth() {
    int64_t width = tiffImageWidth();
    if (runSettings.dpi600) width *= 2;
    // The TIFF stage refuses widths anywhere near this; a width beyond it
    // is then refused by the plane encoder as too wide.
    return width > INT32_MAX ? INT32_MAX : static_cast<int32_t>(width);
}

int formatNumericField(char* out, int width, int64_t number) {
    if (width < 2 || width > 18 || number < 0 || number > largestInField(width)) return 0;
    char text[24];
    if (number <= largestInField(width - 1))
        std::snprintf(text, sizeof text, "%0*" PRId64 ",", width - 1, number);
    else
        std::snprintf(text, sizeof text, "%" PRId64, number);
    std::memcpy(out, text, static_cast<size_t>(width));
    return 1;
}

void openDotFile(FILE* stream) {
    dotFileOutput = DotFileOutput{};
    dotFileOutput.stream = stream;

    runSettings.fileREv = runSettings.opt_Compress.value == 2 ? 2 : 1;
    std::printf("fileREv = %d\n", runSettings.fileREv);

    uint8_t header[kDotFileHeaderSize];
    buildHeader(header, runSettings.fileREv, runSettings.dpi600 != 0);
    writeDotFileBytes(header, sizeof header);
}

int patchDotFileHeader(int32_t rowCount) {
    DotFileOutput& out = dotFileOutput;
    out.totalSize = kDotFileHeaderSize + out.cyanSize + out.magentaSize + out.yellowSize;

    const int revision = runSettings.fileREv;
    const int width = sizeFieldWidth(revision);
    const HeaderField fields[] = {
        {"total file size", kTotalSizeOffset, kTotalFieldWidth, out.totalSize, false},
        {"row count", kRowCountOffset, kCountFieldWidth, rowCount, false},
        {"dots per row", kRowWidthOffset, kCountFieldWidth, dotFileRowWidth(), false},
        {"cyan stream size", kPlaneSizeOffset, width, out.cyanSize, true},
        {"magenta stream size", kPlaneSizeOffset + width, width, out.magentaSize, true},
        {"yellow stream size", kPlaneSizeOffset + 2 * width, width, out.yellowSize, true},
        {"reserved field", kPlaneSizeOffset + 3 * width, width, 0, false},
    };
    const int fieldCount = static_cast<int>(sizeof fields / sizeof fields[0]);

    if (!checkFieldsFit(fields, fieldCount, revision)) {
        abandonDotFile();
        return 0;
    }
    for (int i = 0; i < fieldCount; ++i) writeField(fields[i]);
    return finishDotFile();
}

}  // namespace dotplan
