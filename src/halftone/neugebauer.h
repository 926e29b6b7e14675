// Neugebauer separation and the dot choice with error diffusion.
#pragma once

#include <cstdint>

#include "halftone/row_list.h"

namespace dotplan {

// The eight ink combinations; the order settles ties in the dot choice.
enum class NeugebauerPrimary : int { CMY = 0, CM, CY, MY, C, M, Y, W };
constexpr int kPrimaryCount = 8;

// Ink amounts and primary coverages of one pixel.
struct PixelSeparation {
    float c, m, y;
    float coverage[kPrimaryCount];
};

// Separates one conditioned pixel (8-bit red, green, blue).
PixelSeparation separatePixel(uint8_t red, uint8_t green, uint8_t blue);

// The eight coverage lists, in primary order (the halftoner's own state).
extern RowNode* coverageLists[kPrimaryCount];

// Releases the eight coverage lists, if any, and clears their heads.
void releaseCoverageLists();

// The row width of the image: tiffImageWidth, doubled at 600 dpi.
int64_t imageRowWidth();

// Fetches every image row, separates it and fills the eleven lists.
// Returns 1, or 0 (message printed) when memory is exhausted or a row cannot
// be read whole.
int separateImage();

// The choice for one pixel: coverage sum F, weighted tone G, the distance
// of every primary and the nearest primary (-1 when none is nearer than the
// starting distance, e.g. when the distances are not numbers).
struct PrimaryChoice {
    float coverageSum;
    float weightedTone;
    float distance[kPrimaryCount];
    int chosen;
};

// Picks the primary nearest to a pixel with ink amounts c, m, y and the
// coverages as they stand when the pixel is reached.
PrimaryChoice choosePrimary(float c, float m, float y, const float coverage[kPrimaryCount]);

// Chooses every dot of the image and diffuses the error into the coverage
// lists, which keep every row with its final coverages. rows is the number
// of filled nodes in each list.
void chooseDots(RowNode* const coverage[kPrimaryCount], int32_t rows);

// Both passes, then the release of the coverage lists. Returns 1, or 0
// (message printed) when the image cannot be held in memory or one of its
// rows cannot be read whole (the input was cut short). The dot planes
// are filled for the whole image first; the coverage lists get the rows of
// only those image rows that are being worked on, made from the inks.
int halftoneImage();

// The number of threads the halftoner uses: 1 to 8, or 0 (the default) to
// choose from the hardware, one thread for small images. The dots are the
// same whatever the count.
void setHalftoneThreads(int threads);

}  // namespace dotplan
