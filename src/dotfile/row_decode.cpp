// Row record decoding: the count-and-value pair encoding and PackBits.
#include <cstdio>
#include <cstring>

#include "dotfile/dot_check.h"

namespace dotplan {

namespace {

std::string number(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

std::string hexByte(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Always returns 0, so a decoder can fill in the fault and leave in one statement. The offset
// counts from the start of the data handed to the decoder.
int fail(DotFault& fault, int64_t offset, const std::string& expected, const std::string& found) {
    fault.offset = offset;
    fault.expected = expected;
    fault.found = found;
    return 0;
}

// A run of `count` bytes that would end past the packed row.
int overrun(DotFault& fault, int64_t offset, int64_t filled, int64_t count, int64_t packedBytes) {
    return fail(fault, offset,
                "a record covering at most " + number(packedBytes - filled) + " more bytes of the " +
                    number(packedBytes) + "-byte row",
                "one covering " + number(count));
}

// The offset is n, one past the last data byte, because the row falls short where the record ends.
int shortRow(DotFault& fault, int64_t n, int64_t filled, int64_t packedBytes) {
    return fail(fault, n, "the row to decode to " + number(packedBytes) + " bytes",
                "end of the row record after " + number(filled) + " bytes");
}

// Pairs: the number of bytes covered minus one, then the byte value.
int decodePairs(const uint8_t* data, int64_t n, uint8_t* out, int64_t packedBytes, DotFault& fault) {
    int64_t filled = 0;
    for (int64_t at = 0; at < n; at += 2) {
        // An odd n leaves the last count without a value; this must be caught before data[at + 1]
        // is read.
        if (at + 1 >= n)
            return fail(fault, at, "a value byte to complete the pair", "end of the row record");
        int64_t count = int64_t{data[at]} + 1;
        // Tested before the memset, so nothing is written past packedBytes. Runs already written
        // stay in out when the row fails.
        if (filled + count > packedBytes) return overrun(fault, at, filled, count, packedBytes);
        std::memset(out + filled, data[at + 1], static_cast<size_t>(count));
        filled += count;
    }
    // An empty record skips the loop and ends here, so it passes only for a row of zero bytes.
    if (filled != packedBytes) return shortRow(fault, n, filled, packedBytes);
    return 1;
}

// PackBits: 0 to 127 take that many bytes plus one literally, 129 to 255
// repeat the next byte 257 minus the control byte times; 128 is not used.
int decodePackBits(const uint8_t* data, int64_t n, uint8_t* out, int64_t packedBytes, DotFault& fault) {
    int64_t filled = 0;
    int64_t at = 0;
    while (at < n) {
        uint8_t control = data[at];
        // The 80 in both texts is hexadecimal, as hexByte prints control bytes elsewhere; it is
        // 128 in decimal.
        if (control == 128) return fail(fault, at, "a PackBits control byte other than 80", "80");
        if (control < 128) {
            int64_t count = int64_t{control} + 1;
            // With at 5, n 8 and control 2, three literals would need 9 bytes, so the record fails
            // and the message reports 2 left.
            if (at + 1 + count > n)
                return fail(fault, at, number(count) + " literal bytes after control byte " + hexByte(control),
                            number(n - at - 1) + " before the end of the row record");
            if (filled + count > packedBytes) return overrun(fault, at, filled, count, packedBytes);
            std::memcpy(out + filled, data + at + 1, static_cast<size_t>(count));
            filled += count;
            at += 1 + count;
        } else {
            // Control 255 gives 2 repeats and 129 gives 128, so a repeat always covers at least
            // two bytes.
            int64_t count = 257 - int64_t{control};
            if (at + 1 >= n)
                return fail(fault, at, "a byte to repeat after control byte " + hexByte(control),
                            "end of the row record");
            if (filled + count > packedBytes) return overrun(fault, at, filled, count, packedBytes);
            std::memset(out + filled, data[at + 1], static_cast<size_t>(count));
            filled += count;
            at += 2;
        }
    }
    if (filled != packedBytes) return shortRow(fault, n, filled, packedBytes);
    return 1;
}

}  // namespace

// Rounds up so that a partly filled last byte counts: 12 dots take (12 + 7) / 8 = 2 bytes, 16 dots
// also take 2.
int64_t packedRowBytes(int64_t dotsPerRow) { return (dotsPerRow + 7) / 8; }

// Returns 1 only when the data fills exactly packedBytes bytes of out; otherwise 0 with the fault
// set. On success the fault is left as it was.
int decodeRow(const uint8_t* data, int64_t n, char compression, uint8_t* out, int64_t packedBytes,
              DotFault& fault) {
    // Any compression other than '2' is decoded as pairs; no value is rejected here.
    if (compression == '2') return decodePackBits(data, n, out, packedBytes, fault);
    return decodePairs(data, n, out, packedBytes, fault);
}

}  // namespace dotplan
