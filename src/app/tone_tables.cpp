/*
 * Turns the ink, white and gamma settings into 256-entry lookup tables, one output byte per input
 * byte. A table whose given flag is not 1 stays all zeros, which is not an identity map, so it
 * must not be applied.
 */
#include "app/tone_tables.h"

#include <cmath>
#include <cstring>

#include "app/settings.h"

namespace dotplan {

uint8_t toneEntry(float d) {
    // Every float in [-2^31, 2^31) truncates to a signed 32-bit integer.
    if (!std::isfinite(d) || d < -2147483648.0f || d >= 2147483648.0f) return 0;
    int32_t truncated = static_cast<int32_t>(d);
    // Keeps the low byte without clamping: 256.0 gives 0 and -1.0 gives 255.
    return static_cast<uint8_t>(static_cast<uint32_t>(truncated) & 0xFFu);
}

void buildInkPercentTable(int32_t inkPercent, uint8_t table[256]) {
    // Scales each value's distance from 255: at 50 percent, 0 becomes 127 (127.5 truncated) and
    // 255 stays.
    const float q = static_cast<float>(inkPercent) / 100.0f;
    for (int i = 0; i < 256; ++i) {
        const float x = static_cast<float>(i) / 255.0f;
        const float u = 1.0f - x;
        const float v = u * q;
        const float w = 1.0f - v;
        const float d = w * 255.0f;
        table[i] = toneEntry(d);
    }
}

void buildAddWhiteTable(int32_t addWhite, uint8_t table[256]) {
    for (int i = 0; i < 256; ++i) {
        // The 64-bit sum cannot overflow before it is clamped; 200 + 100 gives 255.
        const int64_t sum = static_cast<int64_t>(i) + addWhite;
        table[i] = static_cast<uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
    }
}

void buildGammaTable(float gamma, uint8_t table[256]) {
    // Entries are truncated, so changing where float and double are used can shift one by 1. Gamma
    // 2 takes 64 to 127.
    const double e = static_cast<double>(1.0f / gamma);
    for (int i = 0; i < 256; ++i) {
        const double x = static_cast<double>(static_cast<float>(i) / 255.0f);
        const float p = static_cast<float>(std::pow(x, e));
        const float d = p * 255.0f;
        table[i] = toneEntry(d);
    }
}

ToneTables buildToneTables(const RunSettings& s) {
    ToneTables tables;
    std::memset(&tables, 0, sizeof tables);
    if (s.opt_InkPercent.given == 1) buildInkPercentTable(s.opt_InkPercent.value, tables.inkPercent);
    if (s.opt_AddWhite.given == 1) buildAddWhiteTable(s.opt_AddWhite.value, tables.addWhite);
    if (s.opt_AdjGamma.given == 1) buildGammaTable(s.opt_AdjGamma.value, tables.gamma);
    return tables;
}

}  // namespace dotplan
