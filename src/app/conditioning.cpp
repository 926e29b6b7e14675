// Pixel conditioning: stored pixels split into red, green and blue rows,
// doubled across for 600 dpi, with make-black and the tone tables applied.
#include "app/conditioning.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/settings.h"

namespace dotplan {

namespace {

// The stored pixels from pixel `from` on split into the three channel rows,
// each pixel once or, doubled, twice; stride is the stored bytes per pixel.
template <size_t stride, bool doubled>
void splitChannels(const uint8_t* __restrict stored, size_t from, size_t width, const ChannelRows& out) {
    // Local pointers: a byte written through one of them could otherwise
    // be the buffers' own pointers, to be read again for every pixel.
    uint8_t* __restrict red = out.red;
    uint8_t* __restrict green = out.green;
    uint8_t* __restrict blue = out.blue;
    for (size_t i = from; i < width; ++i) {
        const uint8_t* pixel = stored + stride * i;
        const size_t j = doubled ? 2 * i : i;
        red[j] = pixel[0];
        green[j] = pixel[1];
        blue[j] = pixel[2];
        if (doubled) {
            red[j + 1] = pixel[0];
            green[j + 1] = pixel[1];
            blue[j + 1] = pixel[2];
        }
    }
}

#if defined(__x86_64__)
// Splitting 64 pixels at a time with byte permutes across two vectors.
constexpr size_t kBlockPixels = 64;

struct Indices {
    alignas(64) uint8_t at[kBlockPixels];
};

// Channel `channel` of 64 pixels of `stride` bytes: `gather` picks each
// pixel's byte from the first 128 bytes (three bytes a pixel: the pixels
// there) or, four bytes a pixel, from either half of 256 bytes; with three
// bytes a pixel, `finish` keeps those and picks the rest from the last 64.
constexpr Indices gatherIndices(size_t stride, size_t channel) {
    Indices result{};
    for (size_t p = 0; p < kBlockPixels; ++p) result.at[p] = static_cast<uint8_t>((stride * p + channel) % 128);
    return result;
}

constexpr Indices finishIndices(size_t channel) {
    Indices result{};
    for (size_t p = 0; p < kBlockPixels; ++p) {
        const size_t at = 3 * p + channel;
        result.at[p] = static_cast<uint8_t>(at < 128 ? p : kBlockPixels + at - 128);
    }
    return result;
}

// Each of 32 bytes twice: the first half of a block (0) or the second (1).
constexpr Indices doublingIndices(size_t half) {
    Indices result{};
    for (size_t j = 0; j < kBlockPixels; ++j) result.at[j] = static_cast<uint8_t>(half * 32 + j / 2);
    return result;
}

constexpr Indices kGather3[3] = {gatherIndices(3, 0), gatherIndices(3, 1), gatherIndices(3, 2)};
constexpr Indices kFinish3[3] = {finishIndices(0), finishIndices(1), finishIndices(2)};
constexpr Indices kGather4[3] = {gatherIndices(4, 0), gatherIndices(4, 1), gatherIndices(4, 2)};
constexpr Indices kDoubling[2] = {doublingIndices(0), doublingIndices(1)};

#define DOTPLAN_VBMI [[gnu::target("avx2,avx512f,avx512bw,avx512vbmi")]]

DOTPLAN_VBMI inline __m512i indices(const Indices& i) { return _mm512_load_si512(i.at); }

DOTPLAN_VBMI inline __m512i loadBlock(const uint8_t* from) { return _mm512_loadu_si512(from); }

// One channel of a block into its row, once or twice.
template <bool doubled>
DOTPLAN_VBMI inline void storeChannel(uint8_t* row, size_t i, __m512i channel) {
    if (!doubled) {
        _mm512_storeu_si512(row + i, channel);
        return;
    }
    // The zero-masked form with every lane kept: the plain one starts from
    // an undefined vector, which this compiler warns of.
    constexpr __mmask64 kAllLanes = ~__mmask64{0};
    _mm512_storeu_si512(row + 2 * i, _mm512_maskz_permutexvar_epi8(kAllLanes, indices(kDoubling[0]), channel));
    _mm512_storeu_si512(row + 2 * i + kBlockPixels,
                        _mm512_maskz_permutexvar_epi8(kAllLanes, indices(kDoubling[1]), channel));
}

template <size_t stride, bool doubled>
DOTPLAN_VBMI void splitChannelsVbmi(const uint8_t* stored, size_t width, const ChannelRows& out) {
    uint8_t* const rows[3] = {out.red, out.green, out.blue};
    size_t i = 0;
    for (; i + kBlockPixels <= width; i += kBlockPixels) {
        const uint8_t* block = stored + stride * i;
        const __m512i a = loadBlock(block), b = loadBlock(block + 64), c = loadBlock(block + 128);
        const __m512i d = stride == 4 ? loadBlock(block + 192) : a;
        for (size_t k = 0; k < 3; ++k) {
            __m512i channel;
            if (stride == 3) {
                const __m512i first = _mm512_permutex2var_epi8(a, indices(kGather3[k]), b);
                channel = _mm512_permutex2var_epi8(first, indices(kFinish3[k]), c);
            } else {
                const __m512i low = _mm512_permutex2var_epi8(a, indices(kGather4[k]), b);
                const __m512i high = _mm512_permutex2var_epi8(c, indices(kGather4[k]), d);
                channel = _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, low, high);
            }
            storeChannel<doubled>(rows[k], i, channel);
        }
    }
    splitChannels<stride, doubled>(stored, i, width, out);
}

#undef DOTPLAN_VBMI

#endif

template <size_t stride, bool doubled>
void splitChannelsFast(const uint8_t* stored, size_t width, bool vbmi, const ChannelRows& out) {
#if defined(__x86_64__)
    if (vbmi) return splitChannelsVbmi<stride, doubled>(stored, width, out);
#endif
    (void)vbmi;
    splitChannels<stride, doubled>(stored, 0, width, out);
}

void splitChannels(const uint8_t* stored, size_t width, size_t stride, bool doubled, bool vbmi,
                   const ChannelRows& out) {
    if (stride == 4) {
        doubled ? splitChannelsFast<4, true>(stored, width, vbmi, out)
                : splitChannelsFast<4, false>(stored, width, vbmi, out);
    } else {
        doubled ? splitChannelsFast<3, true>(stored, width, vbmi, out)
                : splitChannelsFast<3, false>(stored, width, vbmi, out);
    }
}

}  // namespace

Conditioning makeConditioning(const RunSettings& s, const ToneTables& tables, bool doubled, CpuPath path) {
    Conditioning c;
    c.makeBlack = s.opt_MakeBlack.given == 1;
    c.threshold = static_cast<uint8_t>(s.opt_MakeBlack.value & 0xFF);
    c.toneMapped = s.opt_InkPercent.given == 1 || s.opt_AddWhite.given == 1 || s.opt_AdjGamma.given == 1;
    // The tables whose options were given, folded into one lookup in the
    // order ink, add-white, gamma.
    for (int v = 0; v < 256; ++v) {
        uint8_t value = static_cast<uint8_t>(v);
        if (s.opt_InkPercent.given == 1) value = tables.inkPercent[value];
        if (s.opt_AddWhite.given == 1) value = tables.addWhite[value];
        if (s.opt_AdjGamma.given == 1) value = tables.gamma[value];
        c.toneMap[v] = value;
    }
    c.doubled = doubled;
    c.vbmi = cpuHasVbmi(resolveCpuPath(path));
    return c;
}

void conditionRow(const Conditioning& c, const uint8_t* stored, size_t width, size_t bytesPerPixel,
                  const ChannelRows& rows) {
    splitChannels(stored, width, bytesPerPixel == 4 ? 4 : 3, c.doubled, c.vbmi, rows);
    if (!c.makeBlack && !c.toneMapped) return;
    // Make-black looks at a pixel's three values as stored, before any
    // tone table, and a doubled pixel's copies are alike: conditioning the
    // split rows gives what conditioning each pixel first would.
    const size_t n = c.doubled ? 2 * width : width;
    for (size_t j = 0; j < n; ++j) {
        uint8_t red = rows.red[j], green = rows.green[j], blue = rows.blue[j];
        if (c.makeBlack && red < c.threshold && green < c.threshold && blue < c.threshold) red = green = blue = 0;
        rows.red[j] = c.toneMap[red];
        rows.green[j] = c.toneMap[green];
        rows.blue[j] = c.toneMap[blue];
    }
}

}  // namespace dotplan
