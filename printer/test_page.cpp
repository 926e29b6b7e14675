// Drawing of the test page.
#include "test_page.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace dotplan::printer {

namespace {

// The eight ink combinations as the printer lays them down, named by their
// inks, and the RGB that asks for each: white paper, one ink, two inks
// (blue, green, red) and all three.
struct Combination {
    const char* name;
    unsigned char rgb[3];
};
constexpr Combination kCombinations[8] = {
    {"W", {255, 255, 255}}, {"C", {0, 255, 255}},  {"M", {255, 0, 255}},  {"Y", {255, 255, 0}},
    {"CM", {0, 0, 255}},    {"CY", {0, 255, 0}},   {"MY", {255, 0, 0}},   {"CMY", {0, 0, 0}},
};

// Ramp steps: 0 % to 100 % ink in steps of 10 %.
constexpr int kRampSteps = 11;

// A 5 x 7 font: each glyph is seven rows of five bits, top row first, the
// leftmost dot in the high bit.
struct Glyph {
    char c;
    unsigned char rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'D', {30, 17, 17, 17, 17, 17, 30}}, {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}}, {'I', {14, 4, 4, 4, 4, 4, 14}},
    {'J', {7, 2, 2, 2, 2, 18, 12}},      {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}}, {'O', {14, 17, 17, 17, 17, 17, 14}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},       {'U', {17, 17, 17, 17, 17, 17, 14}},
    {'V', {17, 17, 17, 17, 17, 10, 4}},  {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},     {'0', {14, 17, 19, 21, 25, 17, 14}},
    {'1', {4, 12, 4, 4, 4, 4, 14}},      {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},   {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'7', {31, 1, 2, 4, 8, 8, 8}},       {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'-', {0, 0, 0, 31, 0, 0, 0}},       {'.', {0, 0, 0, 0, 0, 12, 12}},      {'/', {1, 1, 2, 4, 8, 16, 16}},
    {'%', {24, 25, 2, 4, 8, 19, 3}},     {'_', {0, 0, 0, 0, 0, 0, 31}},       {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph* glyphFor(char c) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kFont)
        if (g.c == upper) return &g;
    return nullptr;
}

void fill(unsigned char* rgb, int from, int to, const unsigned char colour[3]) {
    for (int x = from; x < to; ++x) std::memcpy(rgb + 3 * x, colour, 3);
}

}  // namespace

TestPage::TestPage(int width, int height, int dpiAcross, std::string caption)
    : width_(width), height_(height), dpiAcross_(dpiAcross), caption_(std::move(caption)) {
    // Text cells of about 1/150 in (two dots at 300 dpi), a border of
    // 1/20 in.
    cellRows_ = std::max(1, height_ >= 600 ? 2 : 1);
    cellDots_ = cellRows_ * dpiAcross_ / 300;
    margin_ = std::min(width_ / 20, 15 * dpiAcross_ / 300);
    const int top = std::min(height_ / 20, 15);
    const int textRows = 9 * cellRows_;
    // The remaining height: combinations 30 %, their names one text line,
    // four ramps 16 % each, a gap of 4 %, the caption one text line.
    const int usable = std::max(0, height_ - 2 * top - 2 * textRows);
    int y = top;
    band_[0] = y;
    y += usable * 30 / 100;
    band_[1] = y;
    y += textRows;
    for (int i = 2; i < 6; ++i) {
        band_[i] = y;
        y += usable * 16 / 100;
    }
    rampsEnd_ = y;
    band_[6] = y + usable * 4 / 100;
    end_ = band_[6] + textRows;
}

void TestPage::drawText(const std::string& text, int top, int y, unsigned char* rgb) const {
    const int glyphRow = (y - top) / cellRows_ - 1;  // a blank row above the glyphs
    if (glyphRow < 0 || glyphRow >= 7) return;
    static constexpr unsigned char kBlack[3] = {0, 0, 0};
    int x = margin_;
    for (char c : text) {
        const Glyph* g = glyphFor(c);
        if (!g) continue;
        for (int bit = 0; bit < 5; ++bit) {
            if (g->rows[glyphRow] & (16 >> bit)) {
                const int from = x + bit * cellDots_;
                fill(rgb, std::min(from, width_ - margin_), std::min(from + cellDots_, width_ - margin_), kBlack);
            }
        }
        x += 6 * cellDots_;
        if (x >= width_ - margin_) break;
    }
}

void TestPage::drawRow(int y, unsigned char* rgb) const {
    static constexpr unsigned char kWhite[3] = {255, 255, 255};
    fill(rgb, 0, width_, kWhite);
    if (y < band_[0] || y >= end_) return;
    const int inner = std::max(0, width_ - 2 * margin_);

    if (y < band_[1]) {
        // The eight combinations, side by side, a white gap between them.
        for (int i = 0; i < 8; ++i) {
            const int from = margin_ + inner * i / 8;
            const int to = margin_ + inner * (i + 1) / 8 - std::max(1, inner / 80);
            fill(rgb, from, to, kCombinations[i].rgb);
        }
        // White paper drawn as an outline, so that its patch shows.
        if (y == band_[0] || y == band_[1] - 1) {
            static constexpr unsigned char kBlack[3] = {0, 0, 0};
            fill(rgb, margin_, margin_ + inner / 8 - std::max(1, inner / 80), kBlack);
        } else {
            static constexpr unsigned char kBlack[3] = {0, 0, 0};
            fill(rgb, margin_, margin_ + 1, kBlack);
            const int edge = margin_ + inner / 8 - std::max(1, inner / 80) - 1;
            fill(rgb, edge, edge + 1, kBlack);
        }
        return;
    }
    if (y < band_[2]) {
        std::string names;
        // Each name starts at its patch: pad with spaces to the patch's cell.
        int cell = 0;
        for (int i = 0; i < 8; ++i) {
            const int want = (inner * i / 8) / (6 * cellDots_);
            while (cell < want) {
                names += ' ';
                ++cell;
            }
            names += kCombinations[i].name;
            cell += static_cast<int>(std::strlen(kCombinations[i].name));
        }
        drawText(names, band_[1], y, rgb);
        return;
    }
    if (y < band_[6]) {
        // Ramps: grey (all three inks), then cyan, magenta and yellow alone,
        // 0 % to 100 % ink left to right.
        int ramp = 2;
        while (ramp < 5 && y >= band_[ramp + 1]) ++ramp;
        const int rampEnd = ramp < 5 ? band_[ramp + 1] : rampsEnd_;
        if (y >= band_[ramp] + (rampEnd - band_[ramp]) * 85 / 100) return;
        for (int step = 0; step < kRampSteps; ++step) {
            const unsigned char v = static_cast<unsigned char>(255 - (255 * step + 5) / 10);
            unsigned char colour[3] = {255, 255, 255};
            if (ramp == 2) colour[0] = colour[1] = colour[2] = v;
            else colour[ramp - 3] = v;
            fill(rgb, margin_ + inner * step / kRampSteps, margin_ + inner * (step + 1) / kRampSteps, colour);
        }
        return;
    }
    drawText(caption_, band_[6], y, rgb);
}

}  // namespace dotplan::printer
