// White-space trimming: the white rows above and below the artwork are cut
// down to the rows the user keeps, the same window for all three planes.
#include <algorithm>

#include "dotfile/dot_file.h"

namespace dotplan {

namespace {

// The window of `rows` rows from the first and last inked row of each
// plane (-1 for a plane without dots), which `inkedRows(plane, &first,
// &last)` finds; they are looked for only when trimming.
template <typename InkedRows>
RowWindowReport windowOf(int32_t planeRows, const TrimSettings& trim, const InkedRows& inkedRows) {
    RowWindowReport report;
    const int32_t rows = std::max(planeRows, 0);
    if (trim.headerGiven || trim.footerGiven) {
        // The smallest first and the largest last inked row over the planes
        // that hold dots.
        for (int plane = 0; plane < 3; ++plane) {
            int32_t first = -1;
            int32_t last = -1;
            inkedRows(plane, &first, &last);
            if (first < 0) continue;
            if (report.firstInked < 0 || first < report.firstInked) report.firstInked = first;
            if (last > report.lastInked) report.lastInked = last;
        }
        report.measured = true;
        report.whiteAbove = report.firstInked;
        report.whiteBelow = rows - report.lastInked - 1;
    }
    // A negative kept-row count (reported by the option scan, but kept)
    // keeps no white rows, so the window always lies within the planes.
    const int32_t keepAbove = std::max(trim.header, 0);
    const int32_t keepBelow = std::max(trim.footer, 0);
    report.window.skip = std::max(report.whiteAbove - keepAbove, 0);
    const int32_t cutBelow = std::max(report.whiteBelow - keepBelow, 0);
    report.window.count = rows - cutBelow - report.window.skip;
    return report;
}

}  // namespace

int32_t findNonWhiteRows(const EncodedPlanes& planes, int plane, int32_t* first, int32_t* last) {
    *first = -1;
    *last = -1;
    for (int32_t row = 0; row < planes.rows(); ++row) {
        if (!planes.inked(plane, row)) continue;
        if (*first < 0) *first = row;
        *last = row;
    }
    return *first < 0 ? 0 : *last - *first + 1;
}

RowWindowReport findRowWindow(const EncodedPlanes& planes, const TrimSettings& trim) {
    return windowOf(planes.rows(), trim, [&](int plane, int32_t* first, int32_t* last) {
        findNonWhiteRows(planes, plane, first, last);
    });
}

}  // namespace dotplan
