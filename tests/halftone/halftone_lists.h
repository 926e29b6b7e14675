// Helpers for the halftoner tests: the eleven row lists built by hand from
// an RGB image, and a TIFF directory set up without a file.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>

#include "app/run_settings.h"
#include "halftone/neugebauer.h"
#include "tiff/tiff_input.h"

namespace dotplan::test {

struct Rgb {
    uint8_t r, g, b;
};

using PixelSource = std::function<Rgb(int x, int y)>;

inline int countNodes(const RowNode* head) {
    int n = 0;
    for (; head != nullptr; head = head->next) ++n;
    return n;
}

inline RowNode* nodeAt(RowNode* head, int row) {
    for (int i = 0; i < row; ++i) head = head->next;
    return head;
}

inline uint32_t bitsOf(float value) { return std::bit_cast<uint32_t>(value); }

// The eleven lists of a width x height image, separated with separatePixel
// and published in cyanPlane, magentaPlane, yellowPlane and coverageLists,
// exactly as the separation pass leaves them. Released when the object goes.
class HandBuiltLists {
public:
    HandBuiltLists(int width, int height, const PixelSource& pixel) : width_(width), height_(height) {
        rowWidth = width;
        RowNode** heads[11] = {&cyanPlane, &magentaPlane, &yellowPlane};
        for (int k = 0; k < kPrimaryCount; ++k) heads[3 + k] = &coverageLists[k];
        RowNode* current[11];
        for (int i = 0; i < 11; ++i) current[i] = *heads[i] = newRowNode();
        for (int y = 0; y < height; ++y) {
            for (int i = 0; i < 11; ++i) fillRowNode(current[i], i < 3 ? 1 : 0);
            for (int x = 0; x < width; ++x) {
                const Rgb rgb = pixel(x, y);
                const PixelSeparation s = separatePixel(rgb.r, rgb.g, rgb.b);
                current[0]->values[x] = s.c;
                current[1]->values[x] = s.m;
                current[2]->values[x] = s.y;
                for (int k = 0; k < kPrimaryCount; ++k) current[3 + k]->values[x] = s.coverage[k];
            }
            for (int i = 0; i < 11; ++i) current[i] = appendRowNode(current[i]);
        }
    }
    ~HandBuiltLists() {
        releaseDotPlanes();
        releaseCoverageLists();
    }
    HandBuiltLists(const HandBuiltLists&) = delete;
    HandBuiltLists& operator=(const HandBuiltLists&) = delete;

    void choose() { chooseDots(coverageLists, height_); }

    float& coverage(int k, int x, int y) { return nodeAt(coverageLists[k], y)->values[x]; }
    float& ink(int plane, int x, int y) { return nodeAt(planeHead(plane), y)->values[x]; }
    uint8_t dot(int plane, int x, int y) { return nodeAt(planeHead(plane), y)->dots[x]; }

    // The primary the three dot bytes of a pixel stand for (-1: no dots
    // matching any primary, which cannot happen).
    int primaryAt(int x, int y) {
        const bool c = dot(0, x, y) == 0xFF, m = dot(1, x, y) == 0xFF, yl = dot(2, x, y) == 0xFF;
        static const bool kInks[kPrimaryCount][3] = {{1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
                                                     {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
        for (int k = 0; k < kPrimaryCount; ++k)
            if (kInks[k][0] == c && kInks[k][1] == m && kInks[k][2] == yl) return k;
        return -1;
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    static RowNode* planeHead(int plane) { return plane == 0 ? cyanPlane : plane == 1 ? magentaPlane : yellowPlane; }
    int width_, height_;
};

inline PixelSource uniform(uint8_t r, uint8_t g, uint8_t b) {
    return [=](int, int) { return Rgb{r, g, b}; };
}

// A little-endian TIFF directory with the given width and length, and no
// file behind it: enough for every step that fetches no row.
inline void setDirectoryWithoutFile(uint32_t width, uint32_t length) {
    std::memset(&tiffDirectory, 0, sizeof tiffDirectory);
    tiffDirectory.header[0] = 'I';
    tiffDirectory.header[1] = 'I';
    tiffDirectory.header[2] = 42;
    auto setLong = [](int slot, uint16_t tag, uint32_t value) {
        uint8_t* e = tiffDirectory.slots[slot].bytes;
        e[0] = tag & 0xFF;
        e[1] = tag >> 8;
        e[2] = 4;  // LONG
        e[4] = 1;  // count
        for (int i = 0; i < 4; ++i) e[8 + i] = (value >> (8 * i)) & 0xFF;
    };
    setLong(kSlotImageWidth, 256, width);
    setLong(kSlotImageLength, 257, length);
    setLong(kSlotCompression, 259, 1);
    tiffDirectory.imageRows = static_cast<int32_t>(length);
}

}  // namespace dotplan::test
