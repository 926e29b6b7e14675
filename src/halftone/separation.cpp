// The separation: conditioned RGB into ink amounts and the area coverages
// of the eight ink combinations (Demichel equations).
//
// Every operation is single precision and evaluated in the order written;
// the results are compared bit for bit, so none of it may be regrouped.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

#include "halftone/halftone.h"

namespace dotplan {

float inkAmount(uint8_t channel) {
    return std::min(1.0f, std::max(0.0f, 1.0f - static_cast<float>(channel) / 255.0f));
}

namespace {

// The ink amount of every channel value, so that a row is converted by
// lookup; each entry is the value inkAmount computes.
struct InkTable {
    float amount[256];
};

constexpr InkTable makeInkTable() {
    InkTable table{};
    for (int v = 0; v < 256; ++v)
        table.amount[v] = std::min(1.0f, std::max(0.0f, 1.0f - static_cast<float>(v) / 255.0f));
    return table;
}
constexpr InkTable kInkTable = makeInkTable();

// The Demichel step for a lane of pixels; T is float or a vector of floats,
// and every lane goes through the same operations in the same order.
template <typename T>
struct Coverages {
    T cmy, cm, cy, my, cOnly, mOnly, yOnly, white;
};

template <typename T>
[[gnu::always_inline]] inline Coverages<T> demichel(const T& c, const T& m, const T& y) {
    Coverages<T> v;
    v.cmy = (c * y) * m;
    v.cm = m * c - v.cmy;
    v.cy = y * c - v.cmy;
    v.my = y * m - v.cmy;
    v.cOnly = ((c - v.cm) - v.cy) - v.cmy;
    v.mOnly = ((m - v.cm) - v.my) - v.cmy;
    v.yOnly = ((y - v.cy) - v.my) - v.cmy;
    v.white = 1.0f - v.cOnly - v.mOnly - v.yOnly - v.cy - v.cm - v.my - v.cmy;
    return v;
}

typedef float FourPixels __attribute__((vector_size(16)));

FourPixels loadFour(const float* from) {
    FourPixels v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

void storeFour(float* to, FourPixels v) { std::memcpy(to, &v, sizeof v); }

typedef float EightPixels __attribute__((vector_size(32)));

#pragma GCC diagnostic ignored "-Wpsabi"

EightPixels loadEight(const float* from) {
    EightPixels v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

// Eight coverage vectors (one per primary, a pixel per lane) turned into
// the cells of those eight pixels (a primary per lane).
[[gnu::always_inline]] inline void storeAsCells(const EightPixels (&v)[kPrimaryCount], Cells* cells) {
    EightPixels t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(v[i], v[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(v[i], v[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; ++j) {
        cells[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        cells[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

[[gnu::always_inline]] inline void coverageCellsBody(const float* cyan, const float* magenta, const float* yellow,
                                                    int32_t width, Cells* cells) {
    int32_t p = 0;
    for (; p + 8 <= width; p += 8) {
        const Coverages<EightPixels> v = demichel(loadEight(cyan + p), loadEight(magenta + p), loadEight(yellow + p));
        const EightPixels white = v.white < 0.0f ? EightPixels{} : v.white;
        const EightPixels lanes[kPrimaryCount] = {v.cmy, v.cm, v.cy, v.my, v.cOnly, v.mOnly, v.yOnly, white};
        storeAsCells(lanes, cells + p);
    }
    for (; p < width; ++p) {
        const Coverages<float> v = demichel(cyan[p], magenta[p], yellow[p]);
        cells[p] = Cells{v.cmy, v.cm, v.cy, v.my, v.cOnly, v.mOnly, v.yOnly, v.white < 0.0f ? 0.0f : v.white};
    }
}

using CellMaker = void (*)(const float*, const float*, const float*, int32_t, Cells*);

void coverageCellsBaseline(const float* c, const float* m, const float* y, int32_t width, Cells* cells) {
    coverageCellsBody(c, m, y, width, cells);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void coverageCellsAvx2(const float* c, const float* m, const float* y, int32_t width,
                                               Cells* cells) {
    coverageCellsBody(c, m, y, width, cells);
}

CellMaker cellMakerFor(CpuPath path) { return path == CpuPath::kBaseline ? coverageCellsBaseline : coverageCellsAvx2; }
#else
CellMaker cellMakerFor(CpuPath) { return coverageCellsBaseline; }
#endif

// Ink amounts by lookup in the table: eight lookups, then eight stores. A
// store between the loads could look to the processor like the source of a
// later load (their addresses can agree in the low bits) and hold it up.
void inkAmountsByTable(const uint8_t* channel, size_t n, float* amounts) {
    const float* amount = kInkTable.amount;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        float eight[8];
        for (int j = 0; j < 8; ++j) eight[j] = amount[channel[i + j]];
        std::memcpy(amounts + i, eight, sizeof eight);
    }
    for (; i < n; ++i) amounts[i] = amount[channel[i]];
}

using InkMaker = void (*)(const uint8_t*, size_t, float*);

#if defined(__x86_64__)
// Ink amounts computed as inkAmount computes them, a value per lane: the
// conversion, the division and the subtraction are each rounded as the
// single ones are, and max(a, 0) and min(a, 1) pick as std::max(0, a) and
// std::min(1, a) do.
[[gnu::target("avx2")]] void inkAmountsAvx2(const uint8_t* channel, size_t n, float* amounts) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 full = _mm256_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(channel + i));
        const __m256 values = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
        const __m256 a = _mm256_sub_ps(one, _mm256_div_ps(values, full));
        _mm256_storeu_ps(amounts + i, _mm256_min_ps(_mm256_max_ps(a, zero), one));
    }
    for (; i < n; ++i) amounts[i] = inkAmount(channel[i]);
}

[[gnu::target("avx2,avx512f")]] void inkAmountsAvx512(const uint8_t* channel, size_t n, float* amounts) {
    constexpr __mmask16 kAllLanes = 0xFFFF;
    const __m512 zero = _mm512_setzero_ps();
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 full = _mm512_set1_ps(255.0f);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(channel + i));
        // The zero-masked forms with every lane kept: the plain ones start
        // from an undefined vector, which this compiler warns of.
        const __m512 values = _mm512_maskz_cvtepi32_ps(kAllLanes, _mm512_maskz_cvtepu8_epi32(kAllLanes, bytes));
        const __m512 a = _mm512_sub_ps(one, _mm512_div_ps(values, full));
        _mm512_storeu_ps(amounts + i, _mm512_maskz_min_ps(kAllLanes, _mm512_maskz_max_ps(kAllLanes, a, zero), one));
    }
    for (; i < n; ++i) amounts[i] = inkAmount(channel[i]);
}

InkMaker inkMakerFor(CpuPath path) {
    if (path == CpuPath::kAvx512) return inkAmountsAvx512;
    return path == CpuPath::kAvx2 ? inkAmountsAvx2 : inkAmountsByTable;
}
#else
InkMaker inkMakerFor(CpuPath) { return inkAmountsByTable; }
#endif

void coverageFromInks(const float* cyan, const float* magenta, const float* yellow, int32_t width,
                      float* const coverage[kPrimaryCount]) {
    float* const cmyRow = coverage[static_cast<int>(NeugebauerPrimary::CMY)];
    float* const cmRow = coverage[static_cast<int>(NeugebauerPrimary::CM)];
    float* const cyRow = coverage[static_cast<int>(NeugebauerPrimary::CY)];
    float* const myRow = coverage[static_cast<int>(NeugebauerPrimary::MY)];
    float* const cRow = coverage[static_cast<int>(NeugebauerPrimary::C)];
    float* const mRow = coverage[static_cast<int>(NeugebauerPrimary::M)];
    float* const yRow = coverage[static_cast<int>(NeugebauerPrimary::Y)];
    float* const wRow = coverage[static_cast<int>(NeugebauerPrimary::W)];
    int32_t p = 0;
    for (; p + 4 <= width; p += 4) {
        const Coverages<FourPixels> v = demichel(loadFour(cyan + p), loadFour(magenta + p), loadFour(yellow + p));
        storeFour(cmyRow + p, v.cmy);
        storeFour(cmRow + p, v.cm);
        storeFour(cyRow + p, v.cy);
        storeFour(myRow + p, v.my);
        storeFour(cRow + p, v.cOnly);
        storeFour(mRow + p, v.mOnly);
        storeFour(yRow + p, v.yOnly);
        // Only the paper share is kept from going below zero; the others may
        // end a few units of the last place under it.
        storeFour(wRow + p, v.white < 0.0f ? FourPixels{} : v.white);
    }
    for (; p < width; ++p) {
        const Coverages<float> v = demichel(cyan[p], magenta[p], yellow[p]);
        cmyRow[p] = v.cmy;
        cmRow[p] = v.cm;
        cyRow[p] = v.cy;
        myRow[p] = v.my;
        cRow[p] = v.cOnly;
        mRow[p] = v.mOnly;
        yRow[p] = v.yOnly;
        wRow[p] = v.white < 0.0f ? 0.0f : v.white;
    }
}

}  // namespace

PixelSeparation separatePixel(uint8_t red, uint8_t green, uint8_t blue) {
    PixelSeparation s;
    s.c = inkAmount(red);
    s.m = inkAmount(green);
    s.y = inkAmount(blue);
    float* coverage[kPrimaryCount];
    for (int k = 0; k < kPrimaryCount; ++k) coverage[k] = &s.coverage[k];
    coverageFromInks(&s.c, &s.m, &s.y, 1, coverage);
    return s;
}

void coverageCellsFromInks(CpuPath path, const float* cyan, const float* magenta, const float* yellow, int32_t width,
                           Cells* cells) {
    cellMakerFor(path)(cyan, magenta, yellow, width, cells);
}

void inkAmountsOf(CpuPath path, const uint8_t* channel, size_t n, float* amounts) {
    inkMakerFor(path)(channel, n, amounts);
}

}  // namespace dotplan
