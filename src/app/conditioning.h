// Pixel conditioning, between the image and the halftoner: make-black, the
// tone tables and the doubling across for 600 dpi, built once from the
// settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/tone_tables.h"
#include "halftone/cpu_path.h"

namespace dotplan {

struct RunSettings;

struct Conditioning {
    bool makeBlack = false;  // pixels below the threshold in all three channels become 0
    uint8_t threshold = 0;
    bool toneMapped = false;  // some tone table is given
    uint8_t toneMap[256] = {};
    bool doubled = false;     // every pixel laid twice across
    bool vbmi = false;        // split with byte permutes
};

Conditioning makeConditioning(const RunSettings& settings, const ToneTables& tables, bool doubled, CpuPath path);

// The three rows one conditioned image row is split into.
struct ChannelRows {
    uint8_t* red;
    uint8_t* green;
    uint8_t* blue;
};

// Conditions `width` pixels of `bytesPerPixel` bytes (3, or 4 with the
// fourth ignored) into the channel rows, width bytes each or 2 x width when
// doubled.
void conditionRow(const Conditioning& conditioning, const uint8_t* stored, size_t width, size_t bytesPerPixel,
                  const ChannelRows& rows);

}  // namespace dotplan
