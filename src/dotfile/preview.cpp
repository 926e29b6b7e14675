// The preview of a checked dot file as RGB pixels.
#include <vector>

#include "dotfile/dot_check.h"

namespace dotplan {

// One packed row spread to one byte per dot, 0 or 1. The last byte of a row
// whose width is not a multiple of 8 holds its dots in its low bits.
void unpackRow(const std::vector<uint8_t>& packed, int64_t dotsPerRow, std::vector<uint8_t>& dots) {
    int64_t fullBytes = dotsPerRow / 8;
    for (int64_t k = 0; k < fullBytes; ++k)
        for (int bit = 0; bit < 8; ++bit) dots[8 * k + bit] = (packed[k] >> (7 - bit)) & 1;
    int rest = static_cast<int>(dotsPerRow % 8);
    for (int j = 0; j < rest; ++j) dots[8 * fullBytes + j] = (packed[fullBytes] >> (rest - 1 - j)) & 1;
}

int64_t previewWidth(const DotFileSummary& summary) {
    return summary.horizontalDpi == 600 ? summary.dotsPerRow / 2 : summary.dotsPerRow;
}

void renderPreviewRows(const uint8_t* bytes, const DotFileSummary& summary, int64_t first, int64_t count,
                       uint8_t* rgb, int64_t stride) {
    std::vector<uint8_t> packed(static_cast<size_t>(packedRowBytes(summary.dotsPerRow)));
    std::vector<uint8_t> dots[kInkCount];
    for (auto& d : dots) d.resize(static_cast<size_t>(summary.dotsPerRow));
    const int64_t width = previewWidth(summary);
    const bool pairs = summary.horizontalDpi == 600;
    // The records of each plane follow one another: walk past the rows
    // before `first`, then decode one row at a time.
    int64_t at[kInkCount];
    for (int ink = 0; ink < kInkCount; ++ink) {
        at[ink] = summary.firstRecord[ink];
        for (int64_t row = 0; row < first && row < summary.rows; ++row)
            at[ink] += 4 + ((int64_t{bytes[at[ink] + 2]} << 8) | bytes[at[ink] + 3]);
    }
    for (int64_t row = first; row < first + count && row < summary.rows; ++row) {
        for (int ink = 0; ink < kInkCount; ++ink) {
            const uint8_t* record = bytes + at[ink];
            const int64_t n = (int64_t{record[2]} << 8) | record[3];
            DotFault ignored;  // the check has decoded this row already
            decodeRow(record + 4, n, summary.compression, packed.data(), static_cast<int64_t>(packed.size()), ignored);
            unpackRow(packed, summary.dotsPerRow, dots[ink]);
            at[ink] += 4 + n;
        }
        uint8_t* out = rgb + (row - first) * stride;
        for (int64_t x = 0; x < width; ++x) {
            for (int ink = 0; ink < kInkCount; ++ink) {
                const std::vector<uint8_t>& d = dots[ink];
                const int level = pairs ? d[2 * x] + d[2 * x + 1] : 2 * d[x];
                out[3 * x + ink] = kPreviewLevel[level];
            }
        }
    }
}

}  // namespace dotplan
