/*
 * Decodes a finished dot file into its header fields and three planes of packed rows, and looks up
 * single dots in them. decodeDotFile() takes the plane sizes from the header and walks the planes
 * back to back; decodePlane() checks the framing of each and hands its row records to
 * unpackRecord(). The first plane that fails ends the decoding, with the reason in error, so
 * callers check error before using the planes.
 */
#include "dot_file_reader.h"

#include <cstdlib>
#include <cstring>

namespace dotplan::test {
namespace {

// The comma is optional because a number may fill its field completely.
long fieldNumber(const std::string& header, size_t offset, size_t width) {
    std::string field = header.substr(offset, width);
    if (field.back() == ',') field.pop_back();
    return std::strtol(field.c_str(), nullptr, 10);
}

// Mode '2' is read as PackBits, any other as count and value pairs. False means a record cut short
// or control byte 128; the unpacked length is not checked here.
bool unpackRecord(const std::vector<uint8_t>& in, char mode, std::vector<uint8_t>* out) {
    size_t i = 0;
    while (i < in.size()) {
        uint8_t control = in[i++];
        if (mode == '2') {
            if (control < 128) {
                if (i + control + 1 > in.size()) return false;
                out->insert(out->end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i) + control + 1);
                i += control + 1u;
            } else if (control > 128) {
                if (i >= in.size()) return false;
                out->insert(out->end(), 257u - control, in[i++]);
            } else {
                return false;
            }
        } else {
            if (i >= in.size()) return false;
            out->insert(out->end(), control + 1u, in[i++]);
        }
    }
    return true;
}

bool decodePlane(const std::vector<uint8_t>& f, size_t start, size_t size, long rows, DecodedPlane* plane) {
    size_t end = start + size;
    // The opening takes 6 bytes and the closing 4, so even a plane without rows has 10.
    if (end > f.size() || size < 10) return false;
    if (f[start] != 0x1B || f[start + 1] != ';' || f[start + 2] != 'A') return false;
    if (f[start + 3] != 0x1B || f[start + 4] != ';') return false;
    plane->announced = static_cast<char>(f[start + 5]);
    plane->size = size;
    size_t at = start + 6;
    while (at + 4 <= end && f[at] == 0x1B && f[at + 1] == '&') {
        // The record length is stored high byte first: 0, 2 means 2 bytes.
        size_t n = static_cast<size_t>(f[at + 2]) << 8 | f[at + 3];
        at += 4;
        if (at + n > end) return false;
        std::vector<uint8_t> record(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + n));
        std::vector<uint8_t> packed;
        if (!unpackRecord(record, plane->announced, &packed)) return false;
        plane->rows.push_back(packed);
        at += n;
    }
    // The closing mark must be exactly the last four bytes of the announced size.
    if (at + 4 != end) return false;
    if (f[at] != 0x1B || f[at + 1] != ';' || f[at + 2] != 'B' || f[at + 3] != 0) return false;
    return static_cast<long>(plane->rows.size()) == rows;
}

}  // namespace

DecodedDotFile decodeDotFile(const std::vector<uint8_t>& f) {
    DecodedDotFile d;
    if (f.size() < 256) {
        d.error = "shorter than the header";
        return d;
    }
    d.header.assign(f.begin(), f.begin() + 256);
    d.revision = d.header.substr(24, 8) == " REV 002" ? 2 : 1;
    d.totalSize = fieldNumber(d.header, 44, 8);
    d.rowCount = fieldNumber(d.header, 66, 6);
    d.dotsPerRow = fieldNumber(d.header, 72, 6);
    // In revision 2 the sizes start at 78, 86 and 94, otherwise at 78, 84 and 90.
    size_t width = d.revision == 2 ? 8 : 6;
    for (int p = 0; p < 3; ++p) d.planeSizes[p] = fieldNumber(d.header, 78 + p * width, width);
    size_t at = 256;
    for (int p = 0; p < 3; ++p) {
        if (!decodePlane(f, at, static_cast<size_t>(d.planeSizes[p]), d.rowCount, &d.planes[p])) {
            d.error = "plane " + std::to_string(p) + " does not decode";
            return d;
        }
        at += static_cast<size_t>(d.planeSizes[p]);
    }
    if (at != f.size()) d.error = "bytes after the last plane";
    return d;
}

bool dotAt(const std::vector<uint8_t>& row, long dotsPerRow, long x) {
    long byte = x / 8;
    long fullBytes = dotsPerRow / 8;
    int bit;
    if (byte < fullBytes) {
        bit = 7 - static_cast<int>(x % 8);
    } else {
        long remaining = dotsPerRow % 8;
        // For 11 dots the last byte holds 3, so dot 9 is bit 3 - 1 - 1 = 1.
        bit = static_cast<int>(remaining - 1 - x % 8);
    }
    return (row[static_cast<size_t>(byte)] >> bit) & 1;
}

}  // namespace dotplan::test
