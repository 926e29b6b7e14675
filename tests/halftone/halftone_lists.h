// Helpers for the halftoner tests: the image separated by hand into plain
// arrays (ink amounts and the coverages of the eight primaries, as the
// separation leaves them), halftoned from there with the final coverages
// written back; and an RGB image as the halftoner's row source.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <vector>

#include "dot_planes.h"
#include "halftone/halftone.h"
#include "test_support.h"

namespace dotplan::test {

struct Rgb {
    uint8_t r, g, b;
};

using PixelSource = std::function<Rgb(int x, int y)>;

inline uint32_t bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

// The eleven rows of every image row of a width x height image, separated
// with separatePixel. choose() halftones them (as the two passes over full
// lists did) and leaves in coverage() the values every pixel was chosen
// from.
class HandBuiltLists : public SeparatedRowSource, public RowObserver {
public:
    HandBuiltLists(int width, int height, const PixelSource& pixel) : width_(width), height_(height) {
        const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (auto& plane : ink_) plane.assign(n, 0.0f);
        for (auto& primary : coverage_) primary.assign(n, 0.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgb rgb = pixel(x, y);
                const PixelSeparation s = separatePixel(rgb.r, rgb.g, rgb.b);
                ink(0, x, y) = s.c;
                ink(1, x, y) = s.m;
                ink(2, x, y) = s.y;
                for (int k = 0; k < kPrimaryCount; ++k) coverage(k, x, y) = s.coverage[k];
            }
    }

    void choose(const HalftoneOptions& options = {}) {
        ASSERT_EQ(halftoneSeparated(*this, height_, width_, options, planes_, this).code, HalftoneCode::kOk);
    }

    float& coverage(int k, int x, int y) { return coverage_[k][index(x, y)]; }
    float& ink(int plane, int x, int y) { return ink_[plane][index(x, y)]; }
    uint8_t dot(int plane, int x, int y) const { return planes_.row(plane, y)[x]; }
    const DotPlanes& planes() const { return planes_; }

    // The primary the three dot bytes of a pixel stand for (-1: no primary
    // lays down these inks, which cannot happen).
    int primaryAt(int x, int y) const {
        for (int k = 0; k < kPrimaryCount; ++k) {
            bool same = true;
            for (int plane = 0; plane < 3; ++plane) same = same && primaryHasInk(k, plane) == (dot(plane, x, y) == 0xFF);
            if (same) return k;
        }
        return -1;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    size_t scratchBytes() const override { return 0; }
    int separateRow(int32_t r, float* inks, Cells* cells, uint8_t*) const override {
        for (int plane = 0; plane < 3; ++plane)
            std::memcpy(inks + plane * width_, &ink_[plane][index(0, r)], sizeof(float) * static_cast<size_t>(width_));
        for (int x = 0; x < width_; ++x)
            for (int k = 0; k < kPrimaryCount; ++k) cells[x][k] = coverage_[k][index(x, r)];
        return 1;
    }
    void rowFinished(int32_t r, const Cells* cells) override {
        for (int x = 0; x < width_; ++x)
            for (int k = 0; k < kPrimaryCount; ++k) coverage_[k][index(x, r)] = cells[x][k];
    }

private:
    size_t index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x); }
    int width_, height_;
    std::vector<float> ink_[3];
    std::vector<float> coverage_[kPrimaryCount];
    DotPlanes planes_;
};

inline PixelSource uniform(uint8_t r, uint8_t g, uint8_t b) {
    return [=](int, int) { return Rgb{r, g, b}; };
}

// An RGB image as conditioned rows, each pixel laid twice across when
// `doubled`: the rows the halftoner reads from a label.
class ImageRows : public ChannelRowSource {
public:
    ImageRows(const RgbImage& image, bool doubled) : image_(image), doubled_(doubled) {}
    int32_t width() const { return image_.width * (doubled_ ? 2 : 1); }
    size_t scratchBytes() const override { return 0; }
    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t*) const override {
        for (int x = 0; x < width(); ++x) {
            const uint8_t* p = &image_.pixels[3 * (static_cast<size_t>(r) * image_.width + (doubled_ ? x / 2 : x))];
            red[x] = p[0];
            green[x] = p[1];
            blue[x] = p[2];
        }
        return 1;
    }

private:
    const RgbImage& image_;
    bool doubled_;
};

// The three planes one after the other, as bytes.
inline std::vector<uint8_t> planeBytes(const DotPlanes& planes) {
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p)
        for (int32_t r = 0; r < planes.rows(); ++r)
            bytes.insert(bytes.end(), planes.row(p, r), planes.row(p, r) + planes.width());
    return bytes;
}

}  // namespace dotplan::test
