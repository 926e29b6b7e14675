// The printer's test page: the eight ink combinations, a grey ramp and a
// ramp of each ink, and a line of small text, drawn for any label size.
#pragma once

#include <string>

namespace dotplan::printer {

class TestPage {
public:
    // A page of `width` x `height` pixels at `dpiAcross` x 300 dpi, with a
    // line of text such as "DOTPLAN_300DPI 4X6 IN" (letters, digits, space
    // and - . / % x; other characters are left out).
    TestPage(int width, int height, int dpiAcross, std::string caption);

    // Fills row `y` with RGB pixels, 3 bytes each.
    void drawRow(int y, unsigned char* rgb) const;

private:
    // The bands from top to bottom, in rows.
    int width_, height_, dpiAcross_;
    int margin_;     // white border, in pixels across
    int cellDots_;   // width of one text cell's dot, across
    int cellRows_;   // and down
    std::string caption_;
    int band_[7];    // first row of: combinations, their names, grey, cyan, magenta, yellow, text
    int rampsEnd_;   // row after the yellow ramp
    int end_;        // row after the text

    void drawText(const std::string& text, int top, int y, unsigned char* rgb) const;
};

}  // namespace dotplan::printer
