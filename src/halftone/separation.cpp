// The separation pass: conditioned RGB rows into ink amounts and the area
// coverages of the eight ink combinations (Demichel equations).
//
// Every operation is single precision and evaluated in the order written;
// the results are compared bit for bit, so none of it may be regrouped.
#include <algorithm>
#include <cstdio>

#include "app/run_settings.h"
#include "halftone/neugebauer.h"
#include "tiff/tiff_input.h"

namespace dotplan {

RowNode* coverageLists[kPrimaryCount] = {};

namespace {

// The current nodes of the eleven lists: the three dot planes (cyan,
// magenta, yellow), then the coverage lists in primary order.
constexpr int kPlaneCount = 3;
constexpr int kListCount = kPlaneCount + kPrimaryCount;

float inkAmount(uint8_t channel) {
    return std::min(1.0f, std::max(0.0f, 1.0f - static_cast<float>(channel) / 255.0f));
}

// Makes the eleven heads in the order cyan, magenta, yellow, coverage 0 to
// 7, publishing each one at once so that a failure leaves nothing unowned.
int createLists(RowNode* current[kListCount]) {
    RowNode** heads[kListCount] = {&cyanPlane, &magentaPlane, &yellowPlane};
    for (int k = 0; k < kPrimaryCount; ++k) heads[kPlaneCount + k] = &coverageLists[k];
    for (int i = 0; i < kListCount; ++i) {
        *heads[i] = newRowNode();
        if (*heads[i] == nullptr) return 0;
        current[i] = *heads[i];
    }
    return 1;
}

int fillCurrentNodes(RowNode* const current[kListCount]) {
    for (int i = 0; i < kListCount; ++i) {
        if (!fillRowNode(current[i], i < kPlaneCount ? 1 : 0)) return 0;
    }
    return 1;
}

int appendToLists(RowNode* current[kListCount]) {
    for (int i = 0; i < kListCount; ++i) {
        RowNode* node = appendRowNode(current[i]);
        if (node == nullptr) return 0;
        current[i] = node;
    }
    return 1;
}

void separateRow(const ChannelRows& channels, RowNode* const current[kListCount]) {
    float* cyan = current[0]->values.get();
    float* magenta = current[1]->values.get();
    float* yellow = current[2]->values.get();
    float* coverage[kPrimaryCount];
    for (int k = 0; k < kPrimaryCount; ++k) coverage[k] = current[kPlaneCount + k]->values.get();

    for (int32_t p = 0; p < rowWidth; ++p) {
        const PixelSeparation pixel =
            separatePixel(channels.red[p], channels.green[p], channels.blue[p]);
        cyan[p] = pixel.c;
        magenta[p] = pixel.m;
        yellow[p] = pixel.y;
        for (int k = 0; k < kPrimaryCount; ++k) coverage[k][p] = pixel.coverage[k];
    }
}

int separationFailed() {
    std::printf("Out of memory while halftoning %s\n", runSettings.opt_InputFile.value);
    releaseDotPlanes();
    releaseCoverageLists();
    return 0;
}

}  // namespace

void releaseCoverageLists() {
    for (RowNode*& head : coverageLists) {
        releaseRowList(head);
        head = nullptr;
    }
}

int64_t imageRowWidth() {
    const int64_t width = tiffImageWidth();
    return runSettings.dpi600 ? 2 * width : width;
}

PixelSeparation separatePixel(uint8_t red, uint8_t green, uint8_t blue) {
    PixelSeparation s;
    const float c = inkAmount(red);
    const float m = inkAmount(green);
    const float y = inkAmount(blue);
    s.c = c;
    s.m = m;
    s.y = y;

    const float cmy = (c * y) * m;
    const float cm = m * c - cmy;
    const float cy = y * c - cmy;
    const float my = y * m - cmy;
    const float cOnly = ((c - cm) - cy) - cmy;
    const float mOnly = ((m - cm) - my) - cmy;
    const float yOnly = ((y - cy) - my) - cmy;
    float white = 1.0f - cOnly - mOnly - yOnly - cy - cm - my - cmy;
    // Only the paper share is kept from going below zero; the others may
    // end a few units of the last place under it.
    if (white < 0.0f) white = 0.0f;

    s.coverage[static_cast<int>(NeugebauerPrimary::CMY)] = cmy;
    s.coverage[static_cast<int>(NeugebauerPrimary::CM)] = cm;
    s.coverage[static_cast<int>(NeugebauerPrimary::CY)] = cy;
    s.coverage[static_cast<int>(NeugebauerPrimary::MY)] = my;
    s.coverage[static_cast<int>(NeugebauerPrimary::C)] = cOnly;
    s.coverage[static_cast<int>(NeugebauerPrimary::M)] = mOnly;
    s.coverage[static_cast<int>(NeugebauerPrimary::Y)] = yOnly;
    s.coverage[static_cast<int>(NeugebauerPrimary::W)] = white;
    return s;
}

int separateImage() {
    const int32_t rows = tiffImageLength();
    rowWidth = static_cast<int32_t>(imageRowWidth());

    RowNode* current[kListCount] = {};
    if (!createLists(current)) return separationFailed();

    for (int32_t r = 0; r < rows; ++r) {
        ChannelRows channels;
        if (!fetchChannelRows(r, &channels)) return separationFailed();
        if (!fillCurrentNodes(current)) return separationFailed();
        separateRow(channels, current);
        // The channel rows are done with as soon as the row is separated.
        channels = ChannelRows{};
        if (!appendToLists(current)) return separationFailed();
    }
    return 1;
}

}  // namespace dotplan
