// Working pieces shared by the separation pass and the selection pass:
// the thread count, the coverage of a row computed from its ink amounts,
// and the ink part of the separation that both ways of halftoning use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halftone/diffusion_walk.h"
#include "halftone/neugebauer.h"

namespace dotplan {

constexpr int kPlaneCount = 3;
constexpr int kListCount = kPlaneCount + kPrimaryCount;
constexpr int kMaxHalftoneThreads = 8;
// The most threads the halftoner picks by itself. The wavefront gives the
// same bytes on any count; on the shared machines measured, whole runs on
// eight threads took two thirds of the time of runs on four.
constexpr int kAutomaticThreadCap = kMaxHalftoneThreads;

// Below this many pixels an image is halftoned on one thread: starting
// threads would cost more than they save.
constexpr int64_t kPixelsPerExtraThread = int64_t{1} << 20;

// The number of threads an image of rows x width pixels is halftoned with:
// the count set by setHalftoneThreads, or one chosen from the hardware.
int halftoneThreadsFor(int64_t rows, int64_t width);

// The eight coverages of `width` pixels from their ink amounts, written to
// the eight rows in primary order (the Demichel step of separatePixel).
void coverageFromInks(const float* cyan, const float* magenta, const float* yellow, int32_t width,
                      float* const coverage[kPrimaryCount]);

// The same coverages written as one cell per pixel.
void coverageCellsFromInks(const float* cyan, const float* magenta, const float* yellow, int32_t width,
                           Cells* cells);

// Makes coverageCellsFromInks and inkAmountsOf use the instructions of
// `variant` (or the best below it the processor has); set by useWalkVariant.
void useCellVariant(WalkVariant variant);

// The ink amount of each of n conditioned channel bytes.
void inkAmountsOf(const uint8_t* channel, size_t n, float* amounts);

// Fetches every image row in order and fills the three dot planes (ink
// amounts and zeroed dots) and the coverage rows of the eight coverage
// lists. Every list gets one node per row and the empty tail. Rows are
// separated on `threads` threads. Returns 1, or 0 (message printed,
// nothing left) when memory is exhausted.
int separateRows(int threads);

// Makes the three dot planes with one node per row, holding its zeroed
// dots, and the empty tail. Returns 1, or 0
// (message printed, nothing left) when memory is exhausted.
int createDotPlanes(int32_t rows);

// The selection pass over `rows` rows of rowWidth pixels on `threads`
// threads, from the full coverage lists (whose rows are left with the
// coverages the pixels were chosen from) or from the input image, fetched
// and separated row by row into the dot planes made by createDotPlanes.
// Return 1, or 0 when memory ran out or, from the image, a row could not be
// read whole: then *unreadRow is the first such row found, else -1 (nothing
// released).
int chooseDotsOverLists(RowNode* const coverage[kPrimaryCount], int32_t rows, int threads);
int chooseDotsOverImage(int32_t rows, int threads, int32_t* unreadRow);

// Prints the out-of-memory message and releases all eleven lists; returns 0.
int halftoningFailed();

// The same for an input whose row r could not be read whole.
int halftoningCutShort(int32_t r);

}  // namespace dotplan
