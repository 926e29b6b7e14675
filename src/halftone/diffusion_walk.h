// The walk along one image row: the dot choice of every pixel and the
// diffusion of its error, over coverage rows laid out pixel by pixel.
#pragma once

#include <cstdint>

#include "halftone/halftone.h"

namespace dotplan {

// The rows the walk of image row r works on.
struct WalkRow {
    int32_t width;
    const float* ink[3];   // c, m, y of row r
    uint8_t* dots[3];      // cyan, magenta, yellow dots of row r
    Cells* here;           // coverage of row r
    Cells* next;           // coverage of row r + 1, null beyond the image
    Cells* second;         // coverage of row r + 2, null beyond the image
    bool keepCoverage;     // leave every pixel's coverage, as chosen from, in `here`
};

// What the walk carries from pixel to pixel: the coverage of the current
// pixel (complete) and of the next one (still waiting for the current
// pixel's share), and the current pixel's coverage sum and weighted tone in
// every lane.
struct WalkChain {
    Cells current;
    Cells following;
    Cells sum;
    Cells tone;
};

// What the walk carries from one stretch of a row to the next: the chain,
// and the cells p - 2 to p + 1 of the next row and of the row after it
// (p the next pixel to visit) with the shares they have taken so far. A
// cell below is read when the pixel two to its left is visited and
// written back, complete, when the pixel two to its right is.
struct WalkState {
    WalkChain chain;
    Cells nextRow[4];
    Cells secondRow[4];
};

// Readies the walk of a row at its first pixel.
void startRowWalk(const WalkRow& row, WalkState& state);

// The walk compiled for one instruction set (walkersFor).
struct Walkers {
    // Visits pixels p0 to p1 - 1 (p0 where the last stretch ended) and
    // passes their shares on: once pixel p is visited, cell p - 2 of each row
    // below has all its shares from this row, and at the end of the row every
    // cell has. Afterwards the rows below may rely on their cells below
    // p1 - 2 (all cells when p1 is the width); cells from p1 + 1 on have not
    // been read.
    void (*stretch)(const WalkRow& row, WalkState& state, int32_t p0, int32_t p1);
    // Visits pixels p0 to p1 - 1 of row `a` and, interleaved with them,
    // pixels p0 - lag to p1 - lag - 1 of row `b`, the row below, so that the
    // two chains of dependent operations overlap; the same as walking a's
    // stretch and then b's. Both stretches lie at least four pixels from the
    // left end of the row and two from the right end, and lag is at least 4:
    // b reads a cell of its row only after a has passed all its shares to it.
    void (*twoRows)(const WalkRow& a, WalkState& aState, const WalkRow& b, WalkState& bState, int32_t p0,
                    int32_t p1, int32_t lag);
};

// The walk for `path`, which must be resolved (resolveCpuPath).
Walkers walkersFor(CpuPath path);

}  // namespace dotplan
