// The text of a conversion's messages: exactly what dotplan prints.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/conversion.h"
#include "halftone/memory_limit.h"

namespace dotplan {

namespace {

// Formats one piece of message text on the stack and adds it to the end of text, so several calls
// build one report. The attribute counts parameters from 1: the format is the second and its
// values start at the third, which lets the compiler check the values against the format. That is
// why the callers cast their numbers to the exact types the PRI macros and %d expect.
[[gnu::format(printf, 2, 3)]] void append(std::string& text, const char* format, ...) {
    char line[4 * kNameBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have, not what fitted. A negative result
    // (a formatting error) adds nothing. If n reaches the size of line, the buffer holds sizeof
    // line - 1 characters and the terminating null, so the piece is cut there and loses its
    // closing newline.
    if (n > 0) text.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// strerror_r comes in two forms: the GNU one returns the text (which may
// be a static string rather than the buffer), the POSIX one 0 with the text
// in the buffer or an error number. Each result has its overload.
template <size_t n>
const char* strerrorResult(const char* text, char (&)[n], int) {
    // The buffer is passed over here because the returned text may lie elsewhere.
    return text;
}
// The type strerror_r returns picks the overload at compile time, so errorText compiles unchanged
// with either form.
template <size_t n>
const char* strerrorResult(int result, char (&buffer)[n], int error) {
    // After a failure the buffer's content cannot be relied on, so it is overwritten with the bare
    // number: error 9999 gives "Unknown error 9999".
    if (result != 0) std::snprintf(buffer, n, "Unknown error %d", error);
    return buffer;
}

// The system's text for an error number, safe on any thread.
std::string errorText(int error) {
    char buffer[256];
    // The pointer may lead into the local buffer. Building the returned string copies the text
    // before that buffer goes away.
    return strerrorResult(strerror_r(error, buffer, sizeof buffer), buffer, error);
}

constexpr char kPrintableHint[] = "save it as 8-bit RGB with the samples stored pixel by pixel";

// Why the samples of a file cannot be read as 8-bit RGB.
std::string sampleReason(const RunMessage& m) {
    // appendMessage calls this for three codes. Two have their own case and the default words the
    // third, kSeparatePlanes, so another code sent here would be described as separate planes
    // unless it gets a case.
    switch (m.code) {
        case MessageCode::kColourSpace:
            if (m.photometric == 5) return "it holds CMYK (separated) colours, not RGB";
            if (m.photometric == 6) return "it holds YCbCr colours, not RGB";
            return "it holds CIE L*a*b* colours, not RGB";
        case MessageCode::kSampleBits: {
            // sampleBits packs one byte per sample, the first sample in the lowest byte. The shift
            // by 8 * i must stay below the width of sampleBits, so sampleCount may not exceed the
            // number of bytes it has.
            const int count = static_cast<int>(m.sampleCount);
            bool allEqual = true;
            // Compares each sample with the first. 0x101010 with three samples is all equal and
            // reads "16 bits, not 8".
            for (int i = 0; i < count; ++i) allEqual = allEqual && ((m.sampleBits >> (8 * i)) & 0xFF) == (m.sampleBits & 0xFF);
            std::string reason = "its samples have ";
            if (allEqual) {
                reason += std::to_string(m.sampleBits & 0xFF);
            } else {
                // Reached when two samples differ, so count is at least 2 and the last one gets "
                // and ". 0x050605 with three samples reads "5, 6 and 5".
                for (int i = 0; i < count; ++i)
                    reason += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::to_string((m.sampleBits >> (8 * i)) & 0xFF);
            }
            return reason + " bits, not 8";
        }
        default: return "its colours are stored in separate planes, not pixel by pixel";
    }
}

const char* fieldName(int64_t field) {
    switch (field) {
        case kFieldTotal: return "total file size";
        case kFieldRows: return "row count";
        case kFieldWidth: return "dots per row";
        case kFieldCyan: return "cyan stream size";
        case kFieldMagenta: return "magenta stream size";
        case kFieldYellow: return "yellow stream size";
        // A number without a case above is worded as a reserved field, so a new field constant
        // needs its own case to be named properly.
        default: return "reserved field";
    }
}

// Turns one message into text, taking the file names from the report and the numbers from the
// message. Returning the void result of append ends a case without a break. There is no default: a
// code without a case adds nothing, and compilers that check enum switches can point out the gap.
void appendMessage(std::string& text, const RunReport& r, const RunMessage& m) {
    const char* in = r.inputName;
    switch (m.code) {
        case MessageCode::kOutputIsInput:
            return append(text,
                          "error: the output file %s is the input file %s; nothing was written and the input was left "
                          "unchanged\n",
                          r.outputName, in);
        case MessageCode::kInputCannotOpen:
            append(text, "File named %s cannot be opened\n", in);
            // A fileType of 0 means there is no kind to report. Otherwise this message takes a
            // second line.
            if (m.fileType != 0) append(text, "note: it is %s, not a regular file; only regular files are read\n", fileKindWords(static_cast<unsigned>(m.fileType)));
            return;
        case MessageCode::kInputCompressed: return append(text, "Cannot read compressed file %s\n", in);
        case MessageCode::kPixelLayout:
            return append(text,
                          "Cannot read %s: %" PRIu32
                          " sample(s) per pixel; only 8-bit RGB pixels of 3 or 4 bytes can be read\n",
                          in, static_cast<uint32_t>(m.bytesPerPixel));
        case MessageCode::kWidthZero: return append(text, "Cannot read %s: the image width is 0\n", in);
        case MessageCode::kTooManyRows:
            return append(text, "Cannot read %s: %" PRIu32 " rows, more than the %" PRId32 " rows a dot file can hold\n",
                          in, static_cast<uint32_t>(m.rows), static_cast<int32_t>(m.limit));
        case MessageCode::kRowTooWidePackBits:
            return append(text, "Cannot read %s: rows of %" PRIu64 " dots, more than the %" PRId32 " dots of a PackBits row\n",
                          in, static_cast<uint64_t>(m.rowDots), static_cast<int32_t>(m.limit));
        case MessageCode::kRowTooWidePairs:
            return append(text,
                          "Cannot read %s: rows of %" PRIu64 " dots, more than the %" PRId32
                          " dots of a pair-encoded row (\"-C 2\" allows %" PRId32 ")\n",
                          in, static_cast<uint64_t>(m.rowDots), static_cast<int32_t>(m.limit), static_cast<int32_t>(m.packBitsLimit));
        case MessageCode::kNoRowsPerStrip:
            return append(text,
                          "Cannot read %s: its rows lie in several strips (or in tiles) without a usable RowsPerStrip\n", in);
        case MessageCode::kStripOffsetsOutside:
            return append(text, "Cannot read %s: the strip offsets lie beyond the end of the file\n", in);
        case MessageCode::kRowsOutside: return append(text, "Cannot read %s: image rows lie outside the file\n", in);
        case MessageCode::kRowsShareBytes:
            return append(text,
                          "Cannot read %s: its %" PRId64 " rows of %" PRId64 " bytes need more pixel data than the file's %" PRId64
                          " bytes hold\n",
                          in, m.rows, m.rowBytes, m.fileSize);
        // m.row counts from 0 and people count from 1, so row 0 of 100 prints as "image row 1 of
        // 100".
        case MessageCode::kRowUnreadable:
            return append(text,
                          "Cannot read %s: image row %" PRId64 " of %" PRId64
                          " could not be read; the file was cut short or could not be read\n",
                          in, m.row + 1, m.rows);
        case MessageCode::kColourSpace:
        case MessageCode::kSampleBits:
        case MessageCode::kSeparatePlanes:
            // The temporary string from sampleReason lives until the end of this full expression,
            // so its c_str() stays valid while append formats it.
            return append(text, "Cannot read %s: %s; %s\n", in, sampleReason(m).c_str(), kPrintableHint);
        case MessageCode::kImageTooLarge:
            // The words from memoryLimitWords join the two sizes, so they must read on from
            // "memory," and lead into the second number.
            return append(text, "Image %s is too large: halftoning it needs about %llu MB of memory, %s %llu MB\n", in,
                          static_cast<unsigned long long>(m.megabytesNeeded), memoryLimitWords(m.limitKind),
                          static_cast<unsigned long long>(m.megabytesAllowed));
        case MessageCode::kOutOfMemory: return append(text, "Out of memory while halftoning %s\n", in);
        case MessageCode::kNameTooLong:
            return append(text, "error: output file name too long (at most %d characters)\n", static_cast<int>(m.limit));
        case MessageCode::kNameEmpty: return append(text, "error: the output file name is empty\n");
        case MessageCode::kNameEndsInSlash:
            return append(text, "error: the output file name %s ends in \"/\": it names a directory, not a file\n",
                          r.outputName);
        case MessageCode::kNameIsDirectory:
            return append(text, "error: the output file %s is a directory, not a file; it was left unchanged\n",
                          r.outputName);
        case MessageCode::kNotReplaceable:
            return append(text, "error: the output file %s is a device, pipe or socket, not a file; it was left unchanged\n",
                          r.outputName);
        // The dot file is written as tempName and renamed to outputName at the end, so creating
        // and writing errors name tempName.
        case MessageCode::kCannotCreate: return append(text, "error: can't open output file %s\n", r.tempName);
        case MessageCode::kRevision: return append(text, "fileREv = %d\n", static_cast<int>(m.revision));
        case MessageCode::kRowReport:
            // This half has no closing newline. The next piece starts with one, which ends this
            // line, and closes the report with its own.
            append(text, "\nNonWhiteRows (First,Last) = (%d,%d)", static_cast<int>(m.firstInked), static_cast<int>(m.lastInked));
            return append(text, "\nHeights (Hdr,Ftr)         = (%d,%d)\n", static_cast<int>(m.whiteAbove), static_cast<int>(m.whiteBelow));
        case MessageCode::kRowBufferTooSmall:
            return append(text, "error: rows of %d dots do not fit the %d-byte row buffer\n", static_cast<int>(m.rowDots),
                          kRowBufferSize);
        case MessageCode::kWindowOutside:
            return append(text, "error: the row window (skip %d, count %d) reaches past the dot plane\n",
                          static_cast<int>(m.skip), static_cast<int>(m.count));
        case MessageCode::kFieldOverflow:
            // The maximum is worked out from the same fieldWidth that is printed, so the two
            // cannot disagree.
            return append(text, "error: the %s %" PRId64 " does not fit its %d-character header field (at most %" PRId64 ")\n",
                          fieldName(m.field), m.number, static_cast<int>(m.fieldWidth), largestInField(static_cast<int>(m.fieldWidth)));
        case MessageCode::kSizeFieldNote:
            return append(text, "note: \"-C 2\" writes eight-character size fields (at most %" PRId64 ")\n",
                          largestInField(8));
        case MessageCode::kWriteFailed:
            // The error number comes from the message, not from errno, which later calls may have
            // changed before the report is formatted.
            return append(text, "error: can't write output file %s: %s\n", r.tempName, errorText(m.err).c_str());
        case MessageCode::kSinkWriteFailed:
            return append(text, "error: can't write the dot file: %s\n", errorText(m.err).c_str());
        case MessageCode::kRemoveFailed:
            return append(text, "error: can't remove %s: %s; the output file %s was left unchanged\n", r.tempName,
                          errorText(m.err).c_str(), r.outputName);
        case MessageCode::kRemoved:
            return append(text, "error: %s was removed; the output file %s was left unchanged\n", r.tempName,
                          r.outputName);
        case MessageCode::kInterrupted:
            return append(text,
                          "error: the run was told to end before the dot file was complete; the output file %s was "
                          "left unchanged\n",
                          r.outputName);
        case MessageCode::kCannotName:
            return append(text,
                          "error: can't give the finished dot file a name beside %s: %s; the output file %s was left "
                          "unchanged\n",
                          r.outputName, errorText(m.err).c_str(), r.outputName);
        case MessageCode::kRenameFailed:
            // A failed rename does not lose the work: the finished file stays under tempName,
            // which is why that name appears twice.
            return append(text, "error: can't rename %s to %s: %s; the finished dot file was left as %s\n", r.tempName,
                          r.outputName, errorText(m.err).c_str(), r.tempName);
        case MessageCode::kCancelled: return append(text, "The conversion of %s was stopped before it was done\n", in);
    }
}

}  // namespace

// Joins the messages in stored order without separators, which works because each message closes
// with its own newline. A report without messages gives an empty string. messageCount must not
// exceed the entries filled in messages.
std::string formatReport(const RunReport& report) {
    std::string text;
    for (int i = 0; i < report.messageCount; ++i) appendMessage(text, report, report.messages[i]);
    return text;
}

}  // namespace dotplan
