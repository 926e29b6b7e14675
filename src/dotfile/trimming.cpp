// White-space trimming and the plane output stage: the white rows above and
// below the artwork are cut down to the rows the user keeps, the same window
// for all three planes.
#include <algorithm>
#include <cstring>

#include "app/run_settings.h"
#include "dotfile/dot_file.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

// Any nonzero dot byte, looked for eight bytes at a time.
bool rowHasDot(const RowNode* node, int32_t width) {
    if (!node->dots) return false;
    const uint8_t* dots = node->dots.get();
    int32_t i = 0;
    for (; i + 8 <= width; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, dots + i, sizeof eight);
        if (eight != 0) return true;
    }
    for (; i < width; ++i)
        if (dots[i] != 0) return true;
    return false;
}

// Smallest first and largest last non-white row over the planes that hold dots.
void findArtworkRows(int32_t width, int32_t* first, int32_t* last) {
    *first = -1;
    *last = -1;
    for (const RowNode* plane : {cyanPlane, magentaPlane, yellowPlane}) {
        int32_t planeFirst = -1;
        int32_t planeLast = -1;
        findNonWhiteRows(plane, width, &planeFirst, &planeLast);
        if (planeFirst < 0) continue;
        if (*first < 0 || planeFirst < *first) *first = planeFirst;
        if (planeLast > *last) *last = planeLast;
    }
}

RowWindow findRowWindow(int32_t width) {
    const int32_t rows = std::max(tiffDirectory.imageRows, 0);
    const IntSetting& trimHeader = runSettings.opt_TrimHeader;
    const IntSetting& trimFooter = runSettings.opt_TrimFooter;
    int32_t whiteAbove = 0;
    int32_t whiteBelow = 0;
    if (trimHeader.given || trimFooter.given) {
        int32_t first = -1;
        int32_t last = -1;
        findArtworkRows(width, &first, &last);
        whiteAbove = first;
        whiteBelow = rows - last - 1;
        if (runSettings.debug) {
            std::printf("\nNonWhiteRows (First,Last) = (%d,%d)", first, last);
            std::printf("\nHeights (Hdr,Ftr)         = (%d,%d)\n", whiteAbove, whiteBelow);
        }
    }
    // A negative kept-row count (reported by the option scan, but kept) keeps
    // no white rows, so the window always lies within the planes.
    const int32_t keepAbove = std::max(trimHeader.value, 0);
    const int32_t keepBelow = std::max(trimFooter.value, 0);
    RowWindow window;
    window.skip = std::max(whiteAbove - keepAbove, 0);
    const int32_t cutBelow = std::max(whiteBelow - keepBelow, 0);
    window.count = rows - cutBelow - window.skip;
    return window;
}

}  // namespace

int32_t findNonWhiteRows(const RowNode* head, int32_t width, int32_t* first, int32_t* last) {
    *first = -1;
    *last = -1;
    const int32_t rows = tiffDirectory.imageRows;
    if (rows <= 0) return 0;
    const RowNode* node = head;
    for (int32_t row = 0; row < rows && node; ++row, node = node->next) {
        if (!rowHasDot(node, width)) continue;
        if (*first < 0) *first = row;
        *last = row;
    }
    return *first < 0 ? 0 : *last - *first + 1;
}

int writeDotPlanes() {
    const int32_t width = dotFileRowWidth();
    // Measure before encoding: the encoder packs and frees the written rows.
    const RowWindow window = findRowWindow(width);

    RowNode* const planes[3] = {cyanPlane, magentaPlane, yellowPlane};
    int64_t* const sizes[3] = {&dotFileOutput.cyanSize, &dotFileOutput.magentaSize, &dotFileOutput.yellowSize};
    int ok = 1;
    for (int plane = 0; plane < 3 && ok; ++plane) {
        *sizes[plane] = encodePlane(planes[plane], window, width);
        if (*sizes[plane] < 0) ok = 0;
    }

    if (ok)
        ok = patchDotFileHeader(window.count);
    else
        abandonDotFile();
    releaseDotPlanes();
    return ok;
}

}  // namespace dotplan
