// dotview: checks every byte of a dot file with the library's checker and
// can draw a PNG preview of the label it would print. Built on the
// library's public interface alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dotplan/dotplan.h"

namespace dotplan {

// The largest preview dotview writes, in pixels: a long label of 12 inches
// across at 300 dpi and 5.8 metres long fits; a hostile header that claims
// a million rows of a thousand dots does not.
constexpr int64_t kLargestPreviewPixels = 250000000;

// Writes the preview of the dot file (or job page) at the start of the
// `size` bytes as a PNG (8-bit palette of RGB colours), row by row: the
// memory it takes is that of one row, whatever the height. The PNG goes to
// a new file of dotview's own beside `path`, which takes the name `path`
// only when complete; a `path` that names a directory, device, pipe or
// socket is refused, and so is a preview of more than kLargestPreviewPixels
// pixels or of no pixels, before anything is written. Returns 1 on
// success, 0 with a reason in `problem` (nothing but dotview's own file is
// ever removed).
int writePreviewPng(const char* path, const uint8_t* bytes, size_t size, std::string& problem);

// The name of page `page`'s preview in a job: PREVIEW.png (the suffix in
// any case) becomes PREVIEW-N.png; a name without it gets -N at its end.
std::string pagePreviewName(const char* preview, int64_t page);

// The command: dotview FILE [-o PREVIEW.png]. Returns the exit status.
int runDotview(int argc, char** argv);

}  // namespace dotplan
