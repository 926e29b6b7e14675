// The separation pass: conditioned RGB rows into ink amounts and the area
// coverages of the eight ink combinations (Demichel equations).
//
// Every operation is single precision and evaluated in the order written;
// the results are compared bit for bit, so none of it may be regrouped.
//
// The rows are fetched one after the other from the one input stream, under
// a lock; the rest of each row (its allocation and its arithmetic) runs on
// whichever thread fetched it, so rows are separated in parallel.
#include <pthread.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "app/run_settings.h"
#include "halftone/halftone_work.h"
#include "tiff/tiff_input.h"

namespace dotplan {

RowNode* coverageLists[kPrimaryCount] = {};

namespace {

float inkAmount(uint8_t channel) {
    return std::min(1.0f, std::max(0.0f, 1.0f - static_cast<float>(channel) / 255.0f));
}

// The ink amount of every channel value, so that a row is converted by
// lookup; each entry is the value inkAmount computes.
struct InkTable {
    float amount[256];
    InkTable() {
        for (int v = 0; v < 256; ++v) amount[v] = inkAmount(static_cast<uint8_t>(v));
    }
};
const InkTable kInkTable;

// Makes the eleven heads in the order cyan, magenta, yellow, coverage 0 to
// 7, publishing each one at once so that a failure leaves nothing unowned.
int createLists(RowNode* current[kListCount]) {
    RowNode** heads[kListCount] = {&cyanPlane, &magentaPlane, &yellowPlane};
    for (int k = 0; k < kPrimaryCount; ++k) heads[kPlaneCount + k] = &coverageLists[k];
    for (int i = 0; i < kListCount; ++i) {
        *heads[i] = newRowNode();
        if (*heads[i] == nullptr) return 0;
        current[i] = *heads[i];
    }
    return 1;
}

// One node per image row and the empty tail, in every list.
int appendAllNodes(RowNode* current[kListCount], int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        for (int i = 0; i < kListCount; ++i) {
            RowNode* node = appendRowNode(current[i]);
            if (node == nullptr) return 0;
            current[i] = node;
        }
    }
    return 1;
}

// What the separating threads share: the next row to fetch and the nodes
// that will hold it, both moved on under the fetch lock.
struct SeparationWork {
    std::mutex fetchLock;
    int32_t rows = 0;
    int32_t nextRow = 0;
    RowNode* nodes[kListCount] = {};
    std::atomic<int> failed{0};
    int32_t unreadRow = -1;  // the row that could not be read whole, under the fetch lock
};

// Takes the next row and fetches it; 0 when no row is left or the work
// has failed.
int fetchNextRow(SeparationWork& work, ChannelRows* channels, RowNode* nodes[kListCount]) {
    std::lock_guard<std::mutex> hold(work.fetchLock);
    if (work.failed.load(std::memory_order_relaxed) || work.nextRow >= work.rows) return 0;
    const int32_t r = work.nextRow++;
    for (int i = 0; i < kListCount; ++i) {
        nodes[i] = work.nodes[i];
        work.nodes[i] = work.nodes[i]->next;
    }
    const int fetched = fetchChannelRows(r, channels);
    if (fetched != 1) {
        if (fetched == kRowCutShort) work.unreadRow = r;
        work.failed.store(1, std::memory_order_relaxed);
        return 0;
    }
    return 1;
}

int fillNodes(RowNode* const nodes[kListCount]) {
    for (int i = 0; i < kListCount; ++i) {
        if (!fillRowNode(nodes[i], i < kPlaneCount ? 1 : 0)) return 0;
    }
    return 1;
}

void separateRow(const ChannelRows& channels, RowNode* const nodes[kListCount]) {
    float* cyan = nodes[0]->values.get();
    float* magenta = nodes[1]->values.get();
    float* yellow = nodes[2]->values.get();
    const size_t width = static_cast<size_t>(rowWidth);
    inkAmountsOf(channels.red.get(), width, cyan);
    inkAmountsOf(channels.green.get(), width, magenta);
    inkAmountsOf(channels.blue.get(), width, yellow);
    float* coverage[kPrimaryCount];
    for (int k = 0; k < kPrimaryCount; ++k) coverage[k] = nodes[kPlaneCount + k]->values.get();
    coverageFromInks(cyan, magenta, yellow, rowWidth, coverage);
}

void separateRowsOnThisThread(SeparationWork& work) {
    ChannelRows channels;
    RowNode* nodes[kListCount];
    while (fetchNextRow(work, &channels, nodes)) {
        if (!fillNodes(nodes)) {
            work.failed.store(1, std::memory_order_relaxed);
            return;
        }
        separateRow(channels, nodes);
        // The channel rows are done with as soon as the row is separated.
        channels = ChannelRows{};
    }
}

void* separationThread(void* work) {
    separateRowsOnThisThread(*static_cast<SeparationWork*>(work));
    return nullptr;
}

// Separates on this thread and threads - 1 helpers; a helper that cannot be
// started leaves its share to the others.
void separateInParallel(SeparationWork& work, int threads) {
    pthread_t helpers[kMaxHalftoneThreads];
    int started = 0;
    for (int t = 1; t < threads && t < kMaxHalftoneThreads; ++t) {
        if (pthread_create(&helpers[started], nullptr, separationThread, &work) == 0) ++started;
    }
    separateRowsOnThisThread(work);
    for (int t = 0; t < started; ++t) pthread_join(helpers[t], nullptr);
}

}  // namespace

void releaseCoverageLists() {
    for (RowNode*& head : coverageLists) {
        releaseRowList(head);
        head = nullptr;
    }
}

int64_t imageRowWidth() {
    const int64_t width = tiffImageWidth();
    return runSettings.dpi600 ? 2 * width : width;
}

int halftoningFailed() {
    std::printf("Out of memory while halftoning %s\n", runSettings.opt_InputFile.value);
    releaseDotPlanes();
    releaseCoverageLists();
    return 0;
}

int halftoningCutShort(int32_t r) {
    reportRowCutShort(r);
    releaseDotPlanes();
    releaseCoverageLists();
    return 0;
}

namespace {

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

CellMaker cellMakerFor(WalkVariant variant) {
    __builtin_cpu_init();
    const bool avx2 = variant != WalkVariant::kBaseline && __builtin_cpu_supports("avx2");
    return avx2 ? coverageCellsAvx2 : coverageCellsBaseline;
}
#else
CellMaker cellMakerFor(WalkVariant) { return coverageCellsBaseline; }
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

InkMaker inkMakerFor(WalkVariant variant) {
    __builtin_cpu_init();
    const bool avx2 = variant != WalkVariant::kBaseline && __builtin_cpu_supports("avx2");
    const bool avx512 = avx2 && variant != WalkVariant::kAvx2 && __builtin_cpu_supports("avx512f");
    if (avx512) return inkAmountsAvx512;
    return avx2 ? inkAmountsAvx2 : inkAmountsByTable;
}
#else
InkMaker inkMakerFor(WalkVariant) { return inkAmountsByTable; }
#endif

InkMaker& activeInkMaker() {
    static InkMaker maker = inkMakerFor(WalkVariant::kBest);
    return maker;
}

CellMaker& activeCellMaker() {
    static CellMaker maker = cellMakerFor(WalkVariant::kBest);
    return maker;
}

}  // namespace

void useCellVariant(WalkVariant variant) {
    activeCellMaker() = cellMakerFor(variant);
    activeInkMaker() = inkMakerFor(variant);
}

void coverageCellsFromInks(const float* cyan, const float* magenta, const float* yellow, int32_t width,
                           Cells* cells) {
    activeCellMaker()(cyan, magenta, yellow, width, cells);
}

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

int separateRows(int threads) {
    const int32_t rows = tiffImageLength();
    rowWidth = static_cast<int32_t>(imageRowWidth());

    RowNode* current[kListCount] = {};
    if (!createLists(current)) return halftoningFailed();
    if (!appendAllNodes(current, rows)) return halftoningFailed();

    SeparationWork work;
    work.rows = rows;
    work.nodes[0] = cyanPlane;
    work.nodes[1] = magentaPlane;
    work.nodes[2] = yellowPlane;
    for (int k = 0; k < kPrimaryCount; ++k) work.nodes[kPlaneCount + k] = coverageLists[k];
    separateInParallel(work, threads);
    if (work.unreadRow >= 0) return halftoningCutShort(work.unreadRow);
    if (work.failed.load()) return halftoningFailed();
    return 1;
}

int createDotPlanes(int32_t rows) {
    rowWidth = static_cast<int32_t>(imageRowWidth());
    // Every dot row is in place before the wavefront starts: made by the
    // halftoning threads as they went, the rows' first use of fresh memory
    // held the threads up in turn, each waiting for the one above.
    const size_t width = static_cast<size_t>(rowWidth);
    const size_t planeBytes = static_cast<size_t>(rows) * width;
    uint8_t* block = makeDotRowBlock(kPlaneCount * planeBytes);
    if (block == nullptr) return halftoningFailed();
    RowNode** heads[kPlaneCount] = {&cyanPlane, &magentaPlane, &yellowPlane};
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        *heads[plane] = newRowNode();
        if (*heads[plane] == nullptr) return halftoningFailed();
        RowNode* current = *heads[plane];
        uint8_t* row = block + plane * planeBytes;
        for (int32_t r = 0; r < rows; ++r, row += width) {
            current->dots = DotRow(row, DotRowRelease(false));
            current = appendRowNode(current);
            if (current == nullptr) return halftoningFailed();
        }
    }
    return 1;
}

void inkAmountsOf(const uint8_t* channel, size_t n, float* amounts) { activeInkMaker()(channel, n, amounts); }

int separateImage() {
    const int32_t rows = tiffImageLength();
    return separateRows(halftoneThreadsFor(rows, imageRowWidth()));
}

}  // namespace dotplan
