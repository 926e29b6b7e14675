// TIFF files of the kinds dotplan refuses, written through libtiff: grey,
// bilevel, palette, tiled, 16-bit, planar-separate, CMYK, YCbCr and the
// three CIE L*a*b* forms.
#pragma once

#include <string>

#include "test_support.h"

namespace dotplan::test {

enum class LibtiffKind {
    Grey8, Grey1, Palette, Tiled, Rgb16, PlanarSeparate, Cmyk, YCbCr, YCbCrSubsampled, CieLab, IccLab, ItuLab
};

// Writes a 32 by 16 pixel image of that kind. Returns false when libtiff
// refused.
bool writeLibtiffFile(const std::string& path, LibtiffKind kind);

// The bytes of a file written by writeLibtiffFile or writeTiff.
Bytes libtiffBytes(LibtiffKind kind);
Bytes libtiffRgbBytes(uint16_t compression);

}  // namespace dotplan::test
