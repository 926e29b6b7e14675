// The check of a whole dot file: header fields, then the three plane streams.
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dotfile/dot_check.h"
#include "dotfile/dot_file.h"

namespace dotplan {

// The checker reads files as a printer takes them, whoever wrote them, and
// keeps its own figures of the layout; they are the encoder's.
static_assert(kDotHeaderSize == kDotFileHeaderSize);
// One width limit serves both encodings, since the header is read before any stream names its
// encoding. It therefore has to be the wider of the two: 4762 * 8 = 38096 dots for PackBits
// against 2400 * 8 = 19200 for pairs.
static_assert(kWidestRow == kMaxPackBitsRowWidth && kMaxPackBitsRowWidth >= kMaxPairRowWidth);
static_assert(kLongestRowRecord == kRowBufferSize);

namespace {

const uint8_t kSeparator[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0x0A, 0x00};
const uint8_t kTrailer[8] = {0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t kPlaneStart[3] = {0x1B, 0x3B, 0x41};
const uint8_t kPlaneEnd[4] = {0x1B, 0x3B, 0x42, 0x00};
constexpr uint8_t kEscape = 0x1B;

// The file under check and where faults go; set up by checkDotFile.
struct CheckState {
    const uint8_t* bytes;
    int64_t available;
    int64_t fileLength;
    int64_t totalField;  // the header's total size, once read; -1 before
    DotFault* fault;
    bool inJob = false;  // more dot files may follow this one
};

std::string number(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

// One check of one file: every step reads and reports through `check`.
struct Checker {
    // Held by value, so checkCommonFields can set totalField in it partway through and every later
    // need() sees the new value. The fault pointer still leads to the caller's object.
    CheckState check;

// Bytes as the text they spell, with anything unprintable as \xNN.
std::string quoted(int64_t at, int64_t length) {
    std::string text = "\"";
    for (int64_t i = at; i < at + length; ++i) {
        uint8_t c = check.bytes[i];
        // The quote and the backslash are escaped as well, so a \xNN in the message can only stand
        // for a byte and never for four literal characters. Callers have run need() over the range
        // first, because nothing here tests bounds.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string hex(int64_t at, int64_t length) {
    std::string text;
    for (int64_t i = at; i < at + length; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", check.bytes[i]);
        if (!text.empty()) text += ' ';
        text += byte;
    }
    return text;
}

// Returns 0 so that a step can record its fault and give up in one statement, `return fail(...)`.
// Each caller passes the 0 straight up, which is why the first fault is the one that stays.
int fail(int64_t offset, const std::string& expected, const std::string& found) {
    check.fault->offset = offset;
    check.fault->expected = expected;
    check.fault->found = found;
    return 0;
}

// The `count` bytes from `at` must be in the file.
int need(int64_t at, int64_t count, const std::string& what) {
    // Has to come before any read of the same bytes; the other steps index check.bytes without
    // further tests.
    if (at + count <= check.available) return 1;
    std::string found = "end of file";
    // While totalField is still -1 this cannot hold, so the hint about a cut-off file appears only
    // once the header's total size has been read.
    if (check.totalField > check.fileLength)
        found += " (the header gives a total size of " + number(check.totalField) + " bytes, " +
                 (check.inJob ? "only " + number(check.fileLength) + " bytes of the job are left from this file's start"
                              : "the file has " + number(check.fileLength)) +
                 ")";
    // The offset is where the bytes run out, not where the wanted item starts: with 100 bytes
    // available, a failed need(96, 8) reports offset 100.
    return fail(check.available, what, found);
}

int expectText(int64_t at, const char* text, const std::string& what) {
    int64_t length = static_cast<int64_t>(std::strlen(text));
    std::string expected = what + " \"" + text + "\"";
    if (!need(at, length, expected)) return 0;
    if (std::memcmp(check.bytes + at, text, static_cast<size_t>(length)) != 0)
        return fail(at, expected, quoted(at, length));
    return 1;
}

int expectBytes(int64_t at, const uint8_t* want, int64_t length, const std::string& what) {
    std::string expected = what;
    for (int64_t i = 0; i < length; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02X", want[i]);
        expected += byte;
    }
    if (!need(at, length, expected)) return 0;
    if (std::memcmp(check.bytes + at, want, static_cast<size_t>(length)) != 0)
        return fail(at, expected, hex(at, length));
    return 1;
}

// A number in a field of `width` characters: width-1 digits and a comma, or
// width digits without a leading zero (a smaller number takes the comma).
int readNumber(int64_t at, int width, const std::string& what, int64_t& value) {
    std::string expected = what + ": " + number(width - 1) + " digits and a comma, or " + number(width) +
                           " digits without a leading zero";
    if (!need(at, width, expected)) return 0;
    const uint8_t* field = check.bytes + at;
    // The last character alone decides the form. At width 6, "00300," gives 300 and "123456" gives
    // 123456, while "012345" is refused because a number that fits five digits must take the
    // comma.
    int digits = field[width - 1] == ',' ? width - 1 : width;
    if (digits == width && field[0] == '0') return fail(at, expected, quoted(at, width));
    // The result is built up in place, so a field with a bad character leaves the digits before it
    // in `value`. Summary fields mean something only after a return of 1. Eight digits at most are
    // read here, far from overflowing 64 bits.
    value = 0;
    for (int i = 0; i < digits; ++i) {
        if (field[i] < '0' || field[i] > '9') return fail(at, expected, quoted(at, width));
        value = value * 10 + (field[i] - '0');
    }
    return 1;
}

int readRevision(DotFileSummary& summary) {
    const char* expected = "revision tag \" REV 001\" or \" REV 002\"";
    if (!need(24, 8, expected)) return 0;
    if (std::memcmp(check.bytes + 24, " REV 001", 8) == 0) {
        summary.revision = 1;
    } else if (std::memcmp(check.bytes + 24, " REV 002", 8) == 0) {
        summary.revision = 2;
    } else {
        return fail(24, expected, quoted(24, 8));
    }
    return 1;
}

int readHorizontalDpi(DotFileSummary& summary) {
    const char* expected = "horizontal resolution \"300,\" or \"600,\"";
    if (!need(58, 4, expected)) return 0;
    if (std::memcmp(check.bytes + 58, "300,", 4) == 0) {
        summary.horizontalDpi = 300;
    } else if (std::memcmp(check.bytes + 58, "600,", 4) == 0) {
        summary.horizontalDpi = 600;
    } else {
        return fail(58, expected, quoted(58, 4));
    }
    return 1;
}

// Offsets 0 to 77: the same in both revisions.
int checkCommonFields(DotFileSummary& summary) {
    // The fields are taken in file order, so the fault reported is the earliest one in the header.
    // The revision has to be known before checkRevisionFields can place its fields.
    if (!expectText(0, "QVFM01  ", "magic")) return 0;
    if (!expectBytes(8, kSeparator, 8, "separator")) return 0;
    if (!expectText(16, "QVFM_001", "format tag")) return 0;
    if (!readRevision(summary)) return 0;
    if (!expectBytes(32, kSeparator, 8, "separator")) return 0;
    if (!expectText(40, "001,", "fixed field")) return 0;
    if (!readNumber(44, 8, "total size", summary.totalSize)) return 0;
    // From here on need() can tell a file shorter than its header claims from one that merely ends
    // early.
    check.totalField = summary.totalSize;
    for (int64_t at = 52; at <= 56; at += 2)
        if (!expectText(at, "0,", "fixed field")) return 0;
    if (!readHorizontalDpi(summary)) return 0;
    if (!expectText(62, "300,", "vertical resolution")) return 0;
    summary.verticalDpi = 300;
    if (!readNumber(66, 6, "row count", summary.rows)) return 0;
    if (!readNumber(72, 6, "dots per row", summary.dotsPerRow)) return 0;
    // A six-character field can say up to 999999, so the width is bounded here, before
    // checkStreams sizes its row buffer from it.
    if (summary.dotsPerRow > kWidestRow)
        return fail(72, "dots per row: at most " + number(kWidestRow) + " (the widest row a dot file holds)",
                    quoted(72, 6));
    if (summary.horizontalDpi == 600 && summary.dotsPerRow % 2 != 0)
        return fail(72, "an even number of dots per row at 600 dpi (two dots to a pixel)", quoted(72, 6));
    return 1;
}

// Offsets 78 to 255: the stream sizes, the reserved field, the trailer and
// the padding, in fields of six characters (revision 1) or eight (revision 2).
int checkRevisionFields(DotFileSummary& summary) {
    // The width moves everything after offset 78. Revision 1 has stream sizes at 78, 84 and 90,
    // the reserved field at 96, the trailer at 102 and padding from 110; revision 2 has them at
    // 78, 86, 94, 102, 110 and 118.
    int width = summary.revision == 1 ? 6 : 8;
    std::string layout = " (revision " + number(summary.revision) + ")";
    for (int ink = 0; ink < kInkCount; ++ink)
        if (!readNumber(78 + ink * width, width, std::string(inkName(ink)) + " stream size" + layout,
                        summary.sizeField[ink]))
            return 0;
    int64_t reservedAt = 78 + 3 * width;
    int64_t reserved = 0;
    if (!readNumber(reservedAt, width, "reserved field" + layout, reserved)) return 0;
    if (reserved != 0) return fail(reservedAt, "reserved field 0" + layout, quoted(reservedAt, width));
    int64_t trailerAt = 78 + 4 * width;
    if (!expectBytes(trailerAt, kTrailer, 8, "trailer" + layout)) return 0;
    // Byte by byte, so the fault carries the offset of the very byte that is not zero.
    for (int64_t at = trailerAt + 8; at < kDotHeaderSize; ++at) {
        if (!need(at, 1, "zero padding up to offset 256")) return 0;
        if (check.bytes[at] != 0) return fail(at, "zero padding up to offset 256", hex(at, 1));
    }
    return 1;
}

int checkAnnouncement(int ink, int64_t at, DotFileSummary& summary) {
    std::string what = std::string("compression announcement of the ") + inkName(ink) + " stream";
    if (!need(at, 3, what + " 1B 3B d")) return 0;
    if (check.bytes[at] != kEscape || check.bytes[at + 1] != 0x3B) return fail(at, what + " 1B 3B d", hex(at, 3));
    char digit = static_cast<char>(check.bytes[at + 2]);
    if (digit < '0' || digit > '3') return fail(at + 2, what + ": a digit 0 to 3 (30 to 33)", hex(at + 2, 1));
    if (summary.revision == 2 && digit != '2')
        return fail(at + 2, what + ": 2 (32), as revision 2 implies", hex(at + 2, 1));
    if (summary.revision == 1 && digit == '2')
        return fail(at + 2, what + ": 0, 1 or 3, as revision 1 implies", hex(at + 2, 1));
    // Cyan comes first and sets the digit the other two planes must repeat. This relies on
    // checkStreams going through the inks in order; decodeRow then uses the one digit for the
    // whole file.
    if (ink != kCyanInk && digit != summary.compression)
        return fail(at + 2, what + ": the cyan stream's digit " + std::string(1, summary.compression),
                    std::string(1, digit));
    summary.compression = digit;
    return 1;
}

// One row record at `at`: 1B 26 h l and n encoded bytes that decode to one
// packed row; the packed row's set bits are added to the ink's count.
int checkRowRecord(int ink, int64_t row, int64_t& at, DotFileSummary& summary, std::vector<uint8_t>& packed) {
    std::string which = "row record " + number(row + 1) + " of " + number(summary.rows) + " in the " +
                        inkName(ink) + " stream";
    if (!need(at, 4, which)) return 0;
    const uint8_t* record = check.bytes + at;
    // Tested ahead of the general record check so that a stream with too few rows is reported as a
    // wrong row count and not as stray bytes.
    if (record[0] == kEscape && record[1] == 0x3B && record[2] == 0x42)
        return fail(at, which + " (the header's row count)", "plane end after " + number(row) + " rows");
    if (record[0] != kEscape || record[1] != 0x26) return fail(at, which + ": 1B 26 h l", hex(at, 4));
    // The length is big-endian and counts the encoded bytes without the four-byte record header:
    // 12 C0 is 4800, the longest allowed.
    int64_t n = (int64_t{record[2]} << 8) | record[3];
    if (n > kLongestRowRecord)
        return fail(at + 2, which + ": at most " + number(kLongestRowRecord) + " encoded bytes (the longest row record)",
                    number(n) + " (" + hex(at + 2, 2) + ")");
    // decodeRow is given only a pointer and n, so all n bytes must be known to be present before
    // it runs.
    if (!need(at + 4, n, which + ": " + number(n) + " encoded bytes")) return 0;
    int64_t packedBytes = static_cast<int64_t>(packed.size());
    DotFault rowFault;
    // The decoder counts its fault offset from the first encoded byte; adding at + 4 turns it into
    // an offset in the file.
    if (!decodeRow(record + 4, n, summary.compression, packed.data(), packedBytes, rowFault))
        return fail(at + 4 + rowFault.offset, which + ": " + rowFault.expected, rowFault.found);
    // A partial last byte holds its dots in the low bits. For 300 dots, 300 % 8 = 4 leaves 4
    // unused bits, so the last of the 38 bytes shifted right by 4 must be 0. Widths divisible by
    // 8, and width 0, give 0 unused bits and skip the test, which also keeps packedBytes - 1 from
    // being used on an empty row.
    int unusedBits = static_cast<int>((8 - summary.dotsPerRow % 8) % 8);
    if (unusedBits > 0 && (packed[packedBytes - 1] >> (8 - unusedBits)) != 0) {
        char lastByte[4];
        std::snprintf(lastByte, sizeof lastByte, "%02X", packed[packedBytes - 1]);
        return fail(at, which + ": the " + number(unusedBits) + " unused high bits of the last packed byte 0",
                    std::string("last packed byte ") + lastByte);
    }
    // Counting whole bytes is exact only because the unused bits have just been found to be zero.
    for (uint8_t byte : packed) summary.dotsSet[ink] += std::popcount(byte);
    at += 4 + n;
    return 1;
}

int checkPlaneEnd(int ink, int64_t at, const DotFileSummary& summary) {
    std::string what = std::string("plane end of the ") + inkName(ink) + " stream after " + number(summary.rows) +
                       " rows (the header's row count)";
    if (!need(at, 4, what + " 1B 3B 42 00")) return 0;
    // The counterpart of the early plane end in checkRowRecord: a further record here means the
    // stream has more rows than the header says.
    if (check.bytes[at] == kEscape && check.bytes[at + 1] == 0x26)
        return fail(at, what + " 1B 3B 42 00", "another row record " + hex(at, 4));
    return expectBytes(at, kPlaneEnd, 4, what);
}

// One plane stream from `at`; `at` is left just after it.
int checkPlane(int ink, int64_t& at, DotFileSummary& summary, std::vector<uint8_t>& packed) {
    int64_t start = at;
    if (!expectBytes(at, kPlaneStart, 3, std::string("plane start of the ") + inkName(ink) + " stream")) return 0;
    if (!checkAnnouncement(ink, at + 3, summary)) return 0;
    // Three bytes of plane start and three of announcement.
    at += 6;
    summary.firstRecord[ink] = at;
    for (int64_t row = 0; row < summary.rows; ++row)
        if (!checkRowRecord(ink, row, at, summary, packed)) return 0;
    if (!checkPlaneEnd(ink, at, summary)) return 0;
    at += 4;
    // The size covers the whole stream, framing included: 6 bytes before the records and 4 after
    // them, so a plane with no rows measures 10.
    int64_t size = at - start;
    // The walk finds the stream's end from the records themselves and never from the size field,
    // which is only compared afterwards. A mismatch is reported at the field in the header, so the
    // fault offset can lie well before `at`.
    if (size != summary.sizeField[ink]) {
        int width = summary.revision == 1 ? 6 : 8;
        int64_t fieldAt = 78 + ink * width;
        return fail(fieldAt,
                    std::string(inkName(ink)) + " stream size " + number(size) + " (the stream runs from offset " +
                        number(start) + " to " + number(at) + ")",
                    quoted(fieldAt, width));
    }
    return 1;
}

int checkStreams(DotFileSummary& summary) {
    // One buffer is reused for every row of all three planes; decodeRow fills it completely each
    // time, so no row sees the one before.
    std::vector<uint8_t> packed(static_cast<size_t>(packedRowBytes(summary.dotsPerRow)));
    int64_t at = kDotHeaderSize;
    for (int ink = 0; ink < kInkCount; ++ink)
        if (!checkPlane(ink, at, summary, packed)) return 0;
    if (check.inJob) {
        // Further bytes may be the next file's, so the end of the yellow stream is the only
        // measure of this file's length.
        if (summary.totalSize != at)
            return fail(44, "total size " + number(at) + " (the end of the yellow stream)", quoted(44, 8));
        return 1;
    }
    // Surplus bytes are reported before the total size is looked at. Once past this test the
    // yellow stream ends exactly at the file's end, so comparing the field with fileLength also
    // compares it with `at`.
    if (at < check.fileLength)
        return fail(at, "end of file after the yellow stream", number(check.fileLength - at) + " more bytes");
    if (summary.totalSize != check.fileLength)
        return fail(44, "total size " + number(check.fileLength) + " (the file's length)", quoted(44, 8));
    return 1;
}

};

}  // namespace

const char* inkName(int ink) {
    switch (ink) {
        case kCyanInk: return "cyan";
        case kMagentaInk: return "magenta";
        case kYellowInk: return "yellow";
        default: return "?";
    }
}

int checkDotFile(const uint8_t* bytes, int64_t available, int64_t fileLength, DotFileSummary& summary,
                 DotFault& fault) {
    summary = DotFileSummary{};
    Checker checker{CheckState{bytes, available, fileLength, -1, &fault}};
    if (!checker.checkCommonFields(summary)) return 0;
    if (!checker.checkRevisionFields(summary)) return 0;
    // Comes after the header checks, so a huge file of another kind is refused for its magic and
    // not for its size.
    if (fileLength > kLargestDotFile)
        return checker.fail(kLargestDotFile,
                            "end of file (a dot file has at most " + number(kLargestDotFile) + " bytes)",
                            number(fileLength) + " bytes in all");
    return checker.checkStreams(summary);
}

int checkJobPageHeader(const uint8_t* bytes, int64_t available, DotFileSummary& summary, DotFault& fault) {
    summary = DotFileSummary{};
    // The bytes left in the job stand in for the file length, and inJob changes the wording of
    // need() to match. The streams are not walked, so totalSize is the header's claim and is not
    // compared with `available` here.
    Checker checker{CheckState{bytes, available, available, -1, &fault, true}};
    return checker.checkCommonFields(summary) && checker.checkRevisionFields(summary);
}

int checkDotFileInJob(const uint8_t* bytes, int64_t available, DotFileSummary& summary, DotFault& fault) {
    summary = DotFileSummary{};
    Checker checker{CheckState{bytes, available, available, -1, &fault, true}};
    // checkStreams has matched totalSize with the end of the yellow stream by the time this
    // returns 1, so a caller can step by it to the next file in the job.
    return checker.checkCommonFields(summary) && checker.checkRevisionFields(summary) &&
           checker.checkStreams(summary);
}

}  // namespace dotplan
