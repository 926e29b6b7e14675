// Plane streams: every written row of a dot plane packed to one bit per dot,
// compressed (pair encoding, or PackBits in mode 2) and framed by escape
// sequences.
#include <cstring>

#include "app/run_settings.h"
#include "dotfile/dot_file.h"

namespace dotplan {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int32_t kPackBitsMode = 2;
constexpr int32_t kLongestPairRun = 256;
constexpr int32_t kLongestPackBitsRecord = 128;

// The encoded form of the current row; reused for every row of every plane.
uint8_t rowBuffer[kRowBufferSize];

uint8_t announcementDigit(int32_t mode) {
    return (mode >= 1 && mode <= 3) ? static_cast<uint8_t>('0' + mode) : static_cast<uint8_t>('0');
}

// The longest encoded form a packed row of packedLength bytes can take.
int64_t worstEncodedLength(int32_t mode, int64_t packedLength) {
    if (mode == kPackBitsMode) return packedLength + (packedLength + 127) / 128;
    return 2 * packedLength;
}

int32_t packedLengthOf(int32_t width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

// True when the count rows from node on all exist and still hold their dots.
bool windowRowsPresent(const RowNode* node, int32_t count) {
    for (int32_t row = 0; row < count; ++row, node = node->next)
        if (!node || !node->dots) return false;
    return true;
}

// Packs, encodes and writes one row, releases its dots, returns the bytes written.
int64_t writeRowRecord(RowNode* node, int32_t width, int32_t mode) {
    uint8_t* dots = node->dots.get();
    const int32_t packed = packRow(dots, width);
    const int32_t n = mode == kPackBitsMode ? encodePackBits(dots, packed, rowBuffer)
                                            : encodePairs(dots, packed, rowBuffer);
    node->dots.reset();
    const uint8_t recordHeader[4] = {kEsc, 0x26, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    writeDotFileBytes(recordHeader, sizeof recordHeader);
    writeDotFileBytes(rowBuffer, static_cast<size_t>(n));
    return 4 + static_cast<int64_t>(n);
}

int32_t repeatRecord(const uint8_t* packed, int32_t n, int32_t start, uint8_t* out) {
    int32_t run = 1;
    while (start + run < n && run < kLongestPackBitsRecord && packed[start + run] == packed[start]) ++run;
    out[0] = static_cast<uint8_t>(257 - run);
    out[1] = packed[start];
    return run;
}

// A literal record ends at 128 bytes, or before three equal bytes that do not
// begin at its start byte (they become a repeat record), or at the row's end.
int32_t literalLength(const uint8_t* packed, int32_t n, int32_t start) {
    int32_t end = start + 1;
    while (end < n) {
        if (end - start == kLongestPackBitsRecord) break;
        if (end - 2 > start && packed[end] == packed[end - 1] && packed[end - 1] == packed[end - 2]) {
            end -= 2;
            break;
        }
        ++end;
    }
    return end - start;
}

}  // namespace

int32_t packRow(uint8_t* dots, int32_t width) {
    const int32_t fullBytes = width / 8;
    for (int32_t k = 0; k < fullBytes; ++k) {
        uint8_t byte = 0;
        for (int32_t bit = 0; bit < 8; ++bit) byte = static_cast<uint8_t>((byte << 1) | (dots[8 * k + bit] == 0xFF));
        dots[k] = byte;
    }
    const int32_t remaining = width % 8;
    if (remaining == 0) return fullBytes;
    // The last dots go into the low bits of the last byte.
    uint8_t byte = 0;
    for (int32_t j = 0; j < remaining; ++j)
        byte = static_cast<uint8_t>((byte << 1) | (dots[8 * fullBytes + j] == 0xFF));
    dots[fullBytes] = byte;
    return fullBytes + 1;
}

int32_t encodePairs(const uint8_t* packed, int32_t n, uint8_t* out) {
    int32_t written = 0;
    for (int32_t i = 0; i < n;) {
        int32_t run = 1;
        while (i + run < n && run < kLongestPairRun && packed[i + run] == packed[i]) ++run;
        out[written++] = static_cast<uint8_t>(run - 1);
        out[written++] = packed[i];
        i += run;
    }
    return written;
}

int32_t encodePackBits(const uint8_t* packed, int32_t n, uint8_t* out) {
    int32_t written = 0;
    for (int32_t i = 0; i < n;) {
        if (i + 1 < n && packed[i + 1] == packed[i]) {
            i += repeatRecord(packed, n, i, out + written);
            written += 2;
            continue;
        }
        const int32_t length = literalLength(packed, n, i);
        out[written++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + written, packed + i, static_cast<size_t>(length));
        written += length;
        i += length;
    }
    return written;
}

int64_t encodePlane(RowNode* head, RowWindow window, int32_t width) {
    const int32_t mode = runSettings.opt_Compress.value;
    if (width < 0 || worstEncodedLength(mode, packedLengthOf(width)) > kRowBufferSize) {
        std::printf("error: rows of %d dots do not fit the %d-byte row buffer\n", width, kRowBufferSize);
        return -1;
    }
    RowNode* node = head;
    for (int32_t row = 0; row < window.skip && node; ++row) node = node->next;
    if (!windowRowsPresent(node, window.count)) {
        std::printf("error: the row window (skip %d, count %d) reaches past the dot plane\n", window.skip,
                    window.count);
        return -1;
    }

    const uint8_t prologue[6] = {kEsc, 0x3B, 0x41, kEsc, 0x3B, announcementDigit(mode)};
    writeDotFileBytes(prologue, sizeof prologue);
    int64_t size = sizeof prologue;
    for (int32_t row = 0; row < window.count; ++row, node = node->next) size += writeRowRecord(node, width, mode);
    const uint8_t epilogue[4] = {kEsc, 0x3B, 0x42, 0x00};
    writeDotFileBytes(epilogue, sizeof epilogue);
    return size + static_cast<int64_t>(sizeof epilogue);
}

}  // namespace dotplan
