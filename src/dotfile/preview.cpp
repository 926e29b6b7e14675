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

PreviewCursor::PreviewCursor(const uint8_t* bytes, const DotFileSummary& summary)
    : bytes_(bytes), summary_(summary), packed_(static_cast<size_t>(packedRowBytes(summary.dotsPerRow))) {
    for (auto& d : dots_) d.resize(static_cast<size_t>(summary.dotsPerRow));
    for (int ink = 0; ink < kInkCount; ++ink) at_[ink] = summary.firstRecord[ink];
}

// The records of each plane follow one another.
void PreviewCursor::skip(int64_t count) {
    for (; count > 0 && next_ < summary_.rows; --count, ++next_)
        for (int ink = 0; ink < kInkCount; ++ink)
            at_[ink] += 4 + ((int64_t{bytes_[at_[ink] + 2]} << 8) | bytes_[at_[ink] + 3]);
}

int64_t PreviewCursor::draw(int64_t count, uint8_t* rgb, int64_t stride) {
    const int64_t width = previewWidth(summary_);
    const bool pairs = summary_.horizontalDpi == 600;
    int64_t drawn = 0;
    for (; drawn < count && next_ < summary_.rows; ++drawn, ++next_) {
        for (int ink = 0; ink < kInkCount; ++ink) {
            const uint8_t* record = bytes_ + at_[ink];
            const int64_t n = (int64_t{record[2]} << 8) | record[3];
            DotFault ignored;  // the check has decoded this row already
            decodeRow(record + 4, n, summary_.compression, packed_.data(), static_cast<int64_t>(packed_.size()), ignored);
            unpackRow(packed_, summary_.dotsPerRow, dots_[ink]);
            at_[ink] += 4 + n;
        }
        uint8_t* out = rgb + drawn * stride;
        for (int64_t x = 0; x < width; ++x) {
            for (int ink = 0; ink < kInkCount; ++ink) {
                const std::vector<uint8_t>& d = dots_[ink];
                const int level = pairs ? d[2 * x] + d[2 * x + 1] : 2 * d[x];
                out[3 * x + ink] = kPreviewLevel[level];
            }
        }
    }
    return drawn;
}

void renderPreviewRows(const uint8_t* bytes, const DotFileSummary& summary, int64_t first, int64_t count,
                       uint8_t* rgb, int64_t stride) {
    PreviewCursor cursor(bytes, summary);
    cursor.skip(first);
    cursor.draw(count, rgb, stride);
}

}  // namespace dotplan
