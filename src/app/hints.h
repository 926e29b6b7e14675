// What dotplan adds on standard error when a person watches the run (the
// standard error is a terminal): the default names a run uses, and for an
// input it refuses, what the file is and the command that makes a TIFF it
// can print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/conversion.h"
#include "app/settings.h"

namespace dotplan {

// The kinds of file an input is, known by its first bytes.
enum class InputFormat { kOther, kTiff, kPng, kJpeg, kGif, kBmp, kWebp, kPdf };

InputFormat inputFormatOf(const uint8_t* bytes, size_t count);

// The line that says which default file names the run uses ("" when -I
// and -O were both given).
std::string defaultNamesNote(const RunSettings& settings);

// For an input refused as compressed or unprintable: what it is and the
// command that makes a printable TIFF of it ("" for other outcomes). Reads
// the first bytes of the input file.
std::string printableTiffHint(const RunReport& report);

}  // namespace dotplan
