// One page of a job: its raster rows in, its dot file out. This is the one
// place that talks to the conversion library about pixels: the rows are
// halftoned as they arrive, and a cancelled job stops the halftoning within
// one group of rows.
#pragma once

#include <string>

#include "dotplan/dotplan.h"

namespace dotplan::printer {

// The page as the dot file sees it.
struct PageShape {
    int dotsAcross = 0;    // dots per row (pixels across; even at 600 dpi)
    int rows = 0;          // rows of the dot file
    int resolution = 300;  // dots per inch across: 300 or 600
};

// Asked while rows are halftoned: true stops the page.
using CancelCheck = bool (*)(void* context);

class PageConversion {
public:
    PageConversion() = default;
    PageConversion(const PageConversion&) = delete;
    PageConversion& operator=(const PageConversion&) = delete;
    ~PageConversion() { abort(); }

    // Starts a page, or returns why it cannot be printed (the refusal made
    // before any of its rows is taken).
    std::string begin(const dotplan_settings& settings, const PageShape& shape, CancelCheck cancelled,
                      void* context);

    // Row `row` (0 to rows - 1, in order) of RGB pixels, 3 bytes each,
    // dotsAcross of them. False once the page cannot go on (cancelled, or
    // the halftoning failed: finish says why).
    bool pushRow(const unsigned char* rgb);

    // The page's dot file, in `output` (free it with dotplan_free); false
    // with the reason in `error`, or with `cancelled` set.
    bool finish(dotplan_output& output, std::string& error, bool& cancelled);

    // Drops the page: the halftoning stops, nothing is written.
    void abort();

private:
    dotplan_stream* stream_ = nullptr;
    dotplan_status status_ = DOTPLAN_OK;
    dotplan_settings settings_{};
    PageShape shape_;
    CancelCheck cancelled_ = nullptr;
    void* context_ = nullptr;

    static int progress(void* self, long long, long long);
};

}  // namespace dotplan::printer
