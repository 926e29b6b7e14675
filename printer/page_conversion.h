// One page of a job: its raster rows in, its dot file out. This is the one
// place that talks to the conversion library about pixels.
#pragma once

#include <memory>
#include <string>

#include "dotplan/dotplan.h"

namespace dotplan::printer {

// The page as the dot file sees it.
struct PageShape {
    int dotsAcross = 0;    // dots per row (pixels across; even at 600 dpi)
    int rows = 0;          // rows of the dot file
    int resolution = 300;  // dots per inch across: 300 or 600
};

class PageConversion {
public:
    PageConversion() = default;
    PageConversion(const PageConversion&) = delete;
    PageConversion& operator=(const PageConversion&) = delete;
    ~PageConversion();

    // Starts a page, or returns why it cannot be printed (the refusal made
    // before its pixels are taken).
    std::string begin(const dotplan_settings& settings, const PageShape& shape);

    // Row `row` (0 to rows - 1, in order) of RGB pixels, 3 bytes each,
    // dotsAcross of them.
    void pushRow(int row, const unsigned char* rgb);

    // The page's dot file, in `output` (free it with dotplan_free), or the
    // reason it could not be made.
    bool finish(dotplan_output& output, std::string& error);

    // Drops the page.
    void abort();

private:
    dotplan_settings settings_{};
    PageShape shape_;
    std::unique_ptr<unsigned char[]> pixels_;
};

}  // namespace dotplan::printer
