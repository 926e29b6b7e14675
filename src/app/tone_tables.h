// Tone tables: the 8-bit lookups for ink percentage, white offset and gamma.
#pragma once

#include <cstdint>

namespace dotplan {

struct RunSettings;

struct ToneTables {
    uint8_t inkPercent[256];
    uint8_t addWhite[256];
    uint8_t gamma[256];
};

// The tables whose options were given, built from the final setting values
// in the order ink, add-white, gamma. Tables not given are zero-filled.
ToneTables buildToneTables(const RunSettings& settings);

// The single table builders.
void buildInkPercentTable(int32_t inkPercent, uint8_t table[256]);
void buildAddWhiteTable(int32_t addWhite, uint8_t table[256]);
void buildGammaTable(float gamma, uint8_t table[256]);

// Entry rule: truncate toward zero to a signed 32-bit integer and keep its
// low eight bits; a value that is not finite or lies outside the 32-bit
// range gives 0.
uint8_t toneEntry(float d);

}  // namespace dotplan
