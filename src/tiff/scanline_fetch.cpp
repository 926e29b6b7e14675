// The scanline fetch: one image row read from the input, split into red,
// green and blue, conditioned by the tone settings and, at 600 dpi, doubled.
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "app/run_settings.h"
#include "app/tone_tables.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

std::unique_ptr<uint8_t[]> zeroedBytes(size_t n) { return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n]()); }

// The start of strip `strip`: a 4-byte entry of the strip-offset array,
// whatever the type of the StripOffsets entry; -1 when it cannot be read.
int64_t stripStart(int64_t strip) {
    const int64_t entryAt = static_cast<uint32_t>(tiffStripOffsetsValue()) + 4 * strip;
    uint8_t entry[4] = {};
    if (readTiffBytesAt(entryAt, entry, sizeof entry) != sizeof entry) return -1;
    return tiffDecode32(entry);
}

// The ink, add-white and gamma tables whose options were given, folded into
// one lookup in that order.
void buildToneMap(uint8_t map[256]) {
    for (int v = 0; v < 256; ++v) {
        uint8_t value = static_cast<uint8_t>(v);
        if (runSettings.opt_InkPercent.given == 1) value = toneTables.ink[value];
        if (runSettings.opt_AddWhite.given == 1) value = toneTables.addWhite[value];
        if (runSettings.opt_AdjGamma.given == 1) value = toneTables.gamma[value];
        map[v] = value;
    }
}

size_t storedPixelBytes() { return tiffBytesPerPixel() == 4 ? 4 : 3; }

// The row's pixel bytes as stored. Returns 0 when they cannot all be read:
// the layout check found them inside the file, so the file was cut short
// (or failed to read) since; zero where nothing was read. A layout other
// than 3 or 4 bytes reads nothing.
int readStoredPixels(int r, uint8_t* stored) {
    const size_t n = tiffStoredRowBytes();
    const uint32_t bytesPerPixel = tiffBytesPerPixel();
    size_t got = 0;
    int whole = 1;
    if (bytesPerPixel == 3 || bytesPerPixel == 4) {
        const int64_t offset = tiffRowOffset(r);
        got = offset < 0 ? 0 : readTiffBytesAt(offset, stored, n);
        whole = got == n ? 1 : 0;
    }
    std::memset(stored + got, 0, n - got);
    return whole;
}

}  // namespace

int64_t tiffRowOffset(int r) {
    const int64_t rowStride = static_cast<int64_t>(tiffTagValue(tiffDirectory.slots[kSlotSamplesPerPixel])) * tiffImageWidth();
    int64_t start = 0;
    int64_t rowInStrip = r;
    if (tiffStripCount() == 1) {
        start = static_cast<uint32_t>(tiffStripOffsetsValue());
    } else {
        const int32_t rowsPerStrip = tiffTagValue(tiffDirectory.slots[kSlotRowsPerStrip]);
        if (rowsPerStrip <= 0) return -1;
        start = stripStart(r / rowsPerStrip);
        if (start < 0) return -1;
        rowInStrip = r % rowsPerStrip;
    }
    // Wrapping unsigned arithmetic: exact whenever the result fits, never undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(rowStride) * static_cast<uint64_t>(rowInStrip));
}

size_t tiffStoredRowBytes() {
    const int32_t width = tiffImageWidth();
    return width > 0 ? storedPixelBytes() * static_cast<size_t>(width) : 0;
}

namespace {

// The stored pixels from pixel `from` on split into the three channel rows,
// each pixel once or, doubled, twice; stride is the stored bytes per pixel.
template <size_t stride, bool doubled>
void splitChannels(const uint8_t* __restrict stored, size_t from, size_t width, const ChannelBuffers& out) {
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
DOTPLAN_VBMI void splitChannelsVbmi(const uint8_t* stored, size_t width, const ChannelBuffers& out) {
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

bool processorHasVbmi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}
#endif

template <size_t stride, bool doubled>
void splitChannelsFast(const uint8_t* stored, size_t width, const ChannelBuffers& out) {
#if defined(__x86_64__)
    static const bool vbmi = processorHasVbmi();
    if (vbmi) return splitChannelsVbmi<stride, doubled>(stored, width, out);
#endif
    splitChannels<stride, doubled>(stored, 0, width, out);
}

void splitChannels(const uint8_t* stored, size_t width, size_t stride, bool doubled, const ChannelBuffers& out) {
    if (stride == 4) {
        doubled ? splitChannelsFast<4, true>(stored, width, out) : splitChannelsFast<4, false>(stored, width, out);
    } else {
        doubled ? splitChannelsFast<3, true>(stored, width, out) : splitChannelsFast<3, false>(stored, width, out);
    }
}

bool anyToneTable() {
    return runSettings.opt_InkPercent.given == 1 || runSettings.opt_AddWhite.given == 1 ||
           runSettings.opt_AdjGamma.given == 1;
}

// Make-black and the tone tables over the split channel rows (n bytes each).
void conditionChannels(size_t n, const ChannelBuffers& rows) {
    const bool makeBlack = runSettings.opt_MakeBlack.given == 1;
    const uint8_t threshold = static_cast<uint8_t>(runSettings.opt_MakeBlack.value & 0xFF);
    uint8_t toneMap[256];
    buildToneMap(toneMap);
    for (size_t j = 0; j < n; ++j) {
        uint8_t red = rows.red[j], green = rows.green[j], blue = rows.blue[j];
        if (makeBlack && red < threshold && green < threshold && blue < threshold) red = green = blue = 0;
        rows.red[j] = toneMap[red];
        rows.green[j] = toneMap[green];
        rows.blue[j] = toneMap[blue];
    }
}

}  // namespace

int fetchChannelRowsInto(int r, const ChannelBuffers& buffers) {
    const int32_t width = tiffImageWidth();
    if (width <= 0) return 1;
    const int whole = readStoredPixels(r, buffers.stored);
    const bool doubled = runSettings.dpi600 == 1;
    const size_t w = static_cast<size_t>(width);
    splitChannels(buffers.stored, w, storedPixelBytes(), doubled, buffers);
    // Make-black looks at a pixel's three values as stored, before any
    // tone table, and a doubled pixel's copies are alike: conditioning the
    // split rows gives what conditioning each pixel first would.
    if (runSettings.opt_MakeBlack.given == 1 || anyToneTable()) conditionChannels(doubled ? 2 * w : w, buffers);
    return whole;
}

int fetchChannelRows(int r, ChannelRows* rows) {
    const int32_t width = tiffImageWidth();
    if (width < 0) return 0;
    const size_t w = static_cast<size_t>(width);
    const size_t outWidth = runSettings.dpi600 == 1 ? 2 * w : w;
    rows->red = zeroedBytes(outWidth);
    rows->green = zeroedBytes(outWidth);
    rows->blue = zeroedBytes(outWidth);
    std::unique_ptr<uint8_t[]> stored = zeroedBytes(tiffStoredRowBytes());
    if (!rows->red || !rows->green || !rows->blue || !stored) return 0;
    if (!fetchChannelRowsInto(r, ChannelBuffers{rows->red.get(), rows->green.get(), rows->blue.get(), stored.get()}))
        return kRowCutShort;
    return 1;
}

}  // namespace dotplan
