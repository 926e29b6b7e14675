// PNG files read back through libpng, as 8-bit RGB.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace dotplan::test {

struct RgbPicture {
    int ok = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes rgb;
    // Rows follow each other without padding, three bytes a pixel. x and y must lie inside the
    // picture; check ok first, since a failed read leaves the size at 0.
    uint32_t pixel(uint32_t x, uint32_t y) const {
        size_t at = 3 * (static_cast<size_t>(y) * width + x);
        return (uint32_t{rgb[at]} << 16) | (uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
    }
};

inline RgbPicture readPng(const std::string& path) {
    RgbPicture picture;
    png_image image{};
    // libpng refuses the image unless the version is set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks libpng for tightly packed rows, as pixel() expects.
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return picture;
    picture.ok = 1;
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

}  // namespace dotplan::test
