// The walk along one image row: for every pixel, left to right, the ink
// combination nearest to its present state, with the remaining error
// diffused over twelve neighbours in this row and the two below.
//
// Every operation is single precision and evaluated in the order written;
// the results are compared bit for bit, so none of it may be regrouped.
//
// How the work is laid out. A pixel's eight coverages are one vector of
// eight lanes (one per primary), so the distances and the errors of all
// eight primaries are computed at once. What limits the walk is the chain
// from one pixel to the next: the next pixel's coverages depend on this
// pixel's choice, its coverage sum and weighted tone on those coverages,
// and its choice on the sum and tone. The walk therefore works out, while
// this pixel's choice is still being made, the next pixel's sum and tone
// for each of the eight choices (the sums of eight lanes differ in one
// term only, so lane j of one vector holds the sum for choice j); the
// choice then only selects among them. The rare pixel where no primary is
// chosen computes them afresh.
//
// The shares for the two rows below are added to the four or five cells
// below that a pixel reaches while they are held in registers: a cell
// below is read when the pixel two to its left is visited, takes the
// shares of pixels q - 2 to q + 2 one after the other, in the order the
// plain pixel walk adds them, and is written back complete.
#include "halftone/diffusion_walk.h"

#include <algorithm>
#include <cmath>

namespace dotplan {

namespace {

// The vector helpers below are always inlined and never called across this
// file, so the note that their calling convention differs with AVX does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#define DOTPLAN_INLINE [[gnu::always_inline]] inline

typedef int32_t LaneMask __attribute__((vector_size(32)));

constexpr uint8_t kDot = 0xFF;

// Share of every error that is passed on; the rest is dropped.
constexpr float kErrorKept = 0.74f;

// Kernel weights: the nearest floats of 7/48, 5/48, 3/48 and 1/48.
constexpr float kWeight7 = 0.14583333f;
constexpr float kWeight5 = 0.104166664f;
constexpr float kWeight3 = 0.0625f;
constexpr float kWeight1 = 0.020833334f;

constexpr Cells kToneWeights = {kPrimaryInks[0].toneWeight, kPrimaryInks[1].toneWeight, kPrimaryInks[2].toneWeight,
                                 kPrimaryInks[3].toneWeight, kPrimaryInks[4].toneWeight, kPrimaryInks[5].toneWeight,
                                 kPrimaryInks[6].toneWeight, kPrimaryInks[7].toneWeight};

// 1.0 in the lanes of the primaries with the plane's ink, else 0.0: the
// error of an ink amount x is |x - 1.0| = |1.0 - x| where the primary has the
// ink and |x - 0.0| = |x| where it has not.
constexpr float inkLane(int k, int plane) { return primaryHasInk(k, plane) ? 1.0f : 0.0f; }
constexpr Cells inkLanes(int plane) {
    return Cells{inkLane(0, plane), inkLane(1, plane), inkLane(2, plane), inkLane(3, plane),
                 inkLane(4, plane), inkLane(5, plane), inkLane(6, plane), inkLane(7, plane)};
}
constexpr Cells kCyanLanes = inkLanes(0);
constexpr Cells kMagentaLanes = inkLanes(1);
constexpr Cells kYellowLanes = inkLanes(2);
constexpr LaneMask kLaneIndex = {0, 1, 2, 3, 4, 5, 6, 7};

// The three dot bytes of each primary.
struct PrimaryDots {
    uint8_t cyan, magenta, yellow;
};
struct DotsTable {
    PrimaryDots of[kPrimaryCount];
};
constexpr DotsTable makeDotsTable() {
    DotsTable table{};
    for (int k = 0; k < kPrimaryCount; ++k)
        table.of[k] = {primaryHasInk(k, 0) ? kDot : uint8_t{0}, primaryHasInk(k, 1) ? kDot : uint8_t{0},
                       primaryHasInk(k, 2) ? kDot : uint8_t{0}};
    return table;
}
constexpr DotsTable kDots = makeDotsTable();

// x in every lane (written as a shuffle, which compiles to one broadcast).
DOTPLAN_INLINE Cells splat(float x) {
    const Cells first = {x};
    return __builtin_shufflevector(first, first, 0, 0, 0, 0, 0, 0, 0, 0);
}

DOTPLAN_INLINE Cells absolute(const Cells& x) {
    return reinterpret_cast<Cells>(reinterpret_cast<LaneMask>(x) & 0x7FFFFFFF);
}

// Coverage sum F: CM first, then CMY, then the others in order.
DOTPLAN_INLINE float coverageSum(const Cells& s) {
    return s[1] + s[0] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
}

// Weighted tone G: each product rounded, then added in the order of F.
DOTPLAN_INLINE float weightedTone(const Cells& s) { return coverageSum(s * kToneWeights); }

// Lane k of `own` and, in every other lane, lane k of `others`: one
// two-source permute where the processor has one.
template <int k>
DOTPLAN_INLINE Cells termOfLane(const Cells& others, const Cells& own) {
    return __builtin_shufflevector(others, own, k == 0 ? 8 : k, k == 1 ? 9 : k, k == 2 ? 10 : k, k == 3 ? 11 : k,
                                   k == 4 ? 12 : k, k == 5 ? 13 : k, k == 6 ? 14 : k, k == 7 ? 15 : k);
}

// Lane j: the sum, in the order of coverageSum, of the lanes of `others`
// with lane j taken from `own` instead.
DOTPLAN_INLINE Cells sumsWithOneLaneReplaced(const Cells& others, const Cells& own) {
    Cells sum = termOfLane<1>(others, own) + termOfLane<0>(others, own);
    sum = sum + termOfLane<2>(others, own);
    sum = sum + termOfLane<3>(others, own);
    sum = sum + termOfLane<4>(others, own);
    sum = sum + termOfLane<5>(others, own);
    sum = sum + termOfLane<6>(others, own);
    return sum + termOfLane<7>(others, own);
}

// Lane k and lane k ^ apart swapped.
template <int apart, typename V>
DOTPLAN_INLINE V swapLanes(const V& v) {
    return __builtin_shufflevector(v, v, 0 ^ apart, 1 ^ apart, 2 ^ apart, 3 ^ apart, 4 ^ apart, 5 ^ apart, 6 ^ apart,
                                   7 ^ apart);
}

// The smallest lane in every lane (written so that it compiles to
// minimum instructions: x < y ? x : y is what they compute).
template <typename V>
DOTPLAN_INLINE V smallestInEveryLane(const V& lanes) {
    V v = lanes;
    V other = swapLanes<1>(v);
    v = v < other ? v : other;
    other = swapLanes<2>(v);
    v = v < other ? v : other;
    other = swapLanes<4>(v);
    return v < other ? v : other;
}

// The nearest primary: the lowest index among the smallest distances, in
// every lane of `index`, with that distance in every lane of `value`. A
// distance that is not below the start distance, or not a number, takes
// part as infinity, so when none is below it `value` is infinity: the
// sequential search with "strictly nearer" chooses nothing then.
DOTPLAN_INLINE void findNearest(const Cells& d, Cells& value, LaneMask& index) {
    const Cells candidates = d < splat(kStartDistance) ? d : splat(INFINITY);
    value = smallestInEveryLane(candidates);
    const LaneMask smallest = candidates == value;
    index = smallestInEveryLane(smallest ? kLaneIndex : LaneMask{} + kPrimaryCount);
}

// The lane of `value` that `index` names in every lane (all lanes of index
// are equal).
DOTPLAN_INLINE Cells laneInEveryLane(const Cells& value, const LaneMask& index) {
#if defined(__clang__)
    return splat(value[index[0]]);
#else
    return __builtin_shuffle(value, index);
#endif
}

// A pixel's shares for the rows below: error x 0.74 x 1/48, 3/48, 5/48, 7/48.
struct BelowShares {
    Cells one, three, five, seven;
    bool paperChosen;  // W was chosen: the next pixel may be bare paper
};

// Visits pixel p: chooses its primary, writes its dots, passes its shares
// to p + 1 and p + 2 (cell p + 2 is `ahead`, as the rows above left it) and
// returns its shares for the rows below.
DOTPLAN_INLINE BelowShares visitPixel(const WalkRow& w, int32_t p, const Cells& ahead, WalkChain& state) {
    const Cells s = state.current;
    const float c = w.ink[0][p];
    const float m = w.ink[1][p];
    const float y = w.ink[2][p];
    const Cells eC = absolute(splat(c) - kCyanLanes);
    const Cells eM = absolute(splat(m) - kMagentaLanes);
    const Cells eY = absolute(splat(y) - kYellowLanes);
    const Cells a = absolute(state.sum - s) + absolute(s - 1.0f);
    const Cells b = (eC + eM) + eY;
    const Cells toneGap = absolute(state.tone - kToneWeights);
    const Cells d = (a + b) + toneGap;

    // Both possible errors of every lane, and the next pixel's coverages,
    // sum and tone for every choice, while the choice is being made.
    const Cells keptIfNot = s * kErrorKept;
    const Cells keptIfChosen = (s - 1.0f) * kErrorKept;
    const Cells share7IfNot = keptIfNot * kWeight7;
    const Cells share7IfChosen = keptIfChosen * kWeight7;
    const Cells share5IfNot = keptIfNot * kWeight5;
    const Cells share5IfChosen = keptIfChosen * kWeight5;
    const Cells nextIfNot = share7IfNot + state.following;
    const Cells nextIfChosen = share7IfChosen + state.following;
    const Cells sumIfChosen = sumsWithOneLaneReplaced(nextIfNot, nextIfChosen);
    const Cells toneIfChosen = sumsWithOneLaneReplaced(nextIfNot * kToneWeights, nextIfChosen * kToneWeights);

    Cells nearest;
    LaneMask index;
    findNearest(d, nearest, index);
    const bool anyChosen = nearest[0] < kStartDistance;
    const LaneMask isChosen = (index == kLaneIndex) & (nearest < splat(kStartDistance));

    state.current = isChosen ? nextIfChosen : nextIfNot;
    state.following = (isChosen ? share5IfChosen : share5IfNot) + ahead;
    const Cells kept = isChosen ? keptIfChosen : keptIfNot;
    BelowShares shares;
    shares.paperChosen = false;
    shares.seven = isChosen ? share7IfChosen : share7IfNot;
    shares.five = isChosen ? share5IfChosen : share5IfNot;
    shares.three = kept * kWeight3;
    shares.one = kept * kWeight1;
    if (w.keepCoverage) w.here[p] = s;

    if (__builtin_expect(anyChosen, 1)) {
        state.sum = laneInEveryLane(sumIfChosen, index);
        state.tone = laneInEveryLane(toneIfChosen, index);
        shares.paperChosen = index[0] == static_cast<int>(NeugebauerPrimary::W);
        const PrimaryDots& dots = kDots.of[index[0]];
        w.dots[0][p] = dots.cyan;
        w.dots[1][p] = dots.magenta;
        w.dots[2][p] = dots.yellow;
    } else {
        // No primary: no dots, the full coverages passed on.
        state.sum = splat(coverageSum(state.current));
        state.tone = splat(weightedTone(state.current));
    }
    return shares;
}

// Pixel p's shares to one row below: `outer` to cells p - 2 and p + 2,
// `inner` to p - 1 and p + 1, `centre` to p. cells[0..3] hold cells p - 2 to
// p + 1; cell p - 2 is then complete and written back (when it exists),
// cell p + 2 is read (when it exists), and the four move on by one.
DOTPLAN_INLINE void shareWithRow(Cells* row, int32_t p, Cells (&cells)[4], const Cells& outer, const Cells& inner,
                                 const Cells& centre, bool readAhead, bool writeBehind) {
    const Cells farthest = readAhead ? row[p + 2] : Cells{};
    const Cells behind = outer + cells[0];
    if (writeBehind) row[p - 2] = behind;
    cells[0] = inner + cells[1];
    cells[1] = centre + cells[2];
    cells[2] = inner + cells[3];
    cells[3] = outer + farthest;
}

// Passes pixel p's shares to the rows below that exist.
DOTPLAN_INLINE void shareBelow(const WalkRow& w, int32_t p, const BelowShares& shares, WalkState& below,
                               bool readAhead, bool writeBehind) {
    if (w.next != nullptr)
        shareWithRow(w.next, p, below.nextRow, shares.three, shares.five, shares.seven, readAhead, writeBehind);
    if (w.second != nullptr)
        shareWithRow(w.second, p, below.secondRow, shares.one, shares.three, shares.five, readAhead, writeBehind);
}

// The last two cells of a row below, complete once the row is walked.
DOTPLAN_INLINE void writeLastCells(Cells* row, int32_t width, const Cells (&cells)[4]) {
    if (row == nullptr) return;
    if (width >= 2) row[width - 2] = cells[0];
    row[width - 1] = cells[1];
}

// Bare paper: coverages all W, bit for bit, and no ink. Such a pixel has
// sum 1 and tone 0, so W is nearest, at distance 0, and its error and every
// share it passes on is +0; adding +0 leaves each value as it is (a -0
// becomes +0). The labels this tool prints are mostly such pixels, so a run
// of them is walked by these short steps, which give exactly what the full
// visit gives.
constexpr Cells kBarePaper = {0, 0, 0, 0, 0, 0, 0, 1};

DOTPLAN_INLINE bool isBarePaper(const Cells& s) { return __builtin_memcmp(&s, &kBarePaper, sizeof s) == 0; }

DOTPLAN_INLINE bool bareAt(const WalkRow& w, int32_t p, const WalkChain& chain) {
    return w.ink[0][p] == 0.0f && w.ink[1][p] == 0.0f && w.ink[2][p] == 0.0f && isBarePaper(chain.current);
}

// One step over bare paper at pixel p, at least two pixels from either end
// of the row. It leaves the chain's sum and tone as they were: the run ends
// with resumeAfterBarePaper.
DOTPLAN_INLINE void stepOverBarePaper(const WalkRow& w, int32_t p, WalkState& st) {
    const Cells none{};
    if (w.keepCoverage) w.here[p] = st.chain.current;
    st.chain.current = none + st.chain.following;
    st.chain.following = none + w.here[p + 2];
    w.dots[0][p] = 0;
    w.dots[1][p] = 0;
    w.dots[2][p] = 0;
    shareBelow(w, p, BelowShares{none, none, none, none, true}, st, true, true);
}

// The sum and tone of the pixel after a run of bare paper.
DOTPLAN_INLINE void resumeAfterBarePaper(WalkChain& chain) {
    if (isBarePaper(chain.current)) {
        chain.sum = splat(1.0f);
        chain.tone = Cells{};
    } else {
        chain.sum = splat(coverageSum(chain.current));
        chain.tone = splat(weightedTone(chain.current));
    }
}

DOTPLAN_INLINE void walkPixels(const WalkRow& w, WalkState& st, int32_t p0, int32_t p1) {
    const int32_t width = w.width;
    int32_t p = p0;
    // Near the ends of the row some cells two away do not exist.
    for (; p < p1 && (p < 2 || p + 2 >= width); ++p) {
        const bool hasAhead = p + 2 < width;
        const BelowShares shares = visitPixel(w, p, hasAhead ? w.here[p + 2] : Cells{}, st.chain);
        shareBelow(w, p, shares, st, hasAhead, p >= 2);
    }
    const int32_t inner = std::min(p1, width - 2);
    // Bare paper is looked for only where W was just chosen.
    bool lookForPaper = true;
    while (p < inner) {
        if (__builtin_expect(lookForPaper, 0) && bareAt(w, p, st.chain)) {
            do stepOverBarePaper(w, p++, st);
            while (p < inner && bareAt(w, p, st.chain));
            resumeAfterBarePaper(st.chain);
            continue;
        }
        const BelowShares shares = visitPixel(w, p, w.here[p + 2], st.chain);
        shareBelow(w, p, shares, st, true, true);
        lookForPaper = shares.paperChosen;
        ++p;
    }
    for (; p < p1; ++p) {
        const BelowShares shares = visitPixel(w, p, Cells{}, st.chain);
        shareBelow(w, p, shares, st, false, p >= 2);
    }
    if (p1 < width) return;
    writeLastCells(w.next, width, st.nextRow);
    writeLastCells(w.second, width, st.secondRow);
}

// The walk works on copies of the row and of its state: the dot bytes it
// writes could otherwise alias them, and every byte written would make the
// compiler store and reload them.
DOTPLAN_INLINE void walkStretch(const WalkRow& w, WalkState& state, int32_t p0, int32_t p1) {
    const WalkRow row = w;
    WalkState local = state;
    walkPixels(row, local, p0, p1);
    state = local;
}

DOTPLAN_INLINE void walkTwoRows(const WalkRow& wa, WalkState& aState, const WalkRow& wb, WalkState& bState,
                                int32_t p0, int32_t p1, int32_t lag) {
    const WalkRow a = wa;
    const WalkRow b = wb;
    WalkState aLocal = aState;
    WalkState bLocal = bState;
    bool lookForPaper = true;
    for (int32_t p = p0; p < p1;) {
        if (__builtin_expect(lookForPaper, 0) && bareAt(a, p, aLocal.chain) && bareAt(b, p - lag, bLocal.chain)) {
            do {
                stepOverBarePaper(a, p, aLocal);
                stepOverBarePaper(b, p - lag, bLocal);
                ++p;
            } while (p < p1 && bareAt(a, p, aLocal.chain) && bareAt(b, p - lag, bLocal.chain));
            resumeAfterBarePaper(aLocal.chain);
            resumeAfterBarePaper(bLocal.chain);
            continue;
        }
        const BelowShares aShares = visitPixel(a, p, a.here[p + 2], aLocal.chain);
        shareBelow(a, p, aShares, aLocal, true, true);
        const int32_t q = p - lag;
        const BelowShares bShares = visitPixel(b, q, b.here[q + 2], bLocal.chain);
        shareBelow(b, q, bShares, bLocal, true, true);
        lookForPaper = aShares.paperChosen && bShares.paperChosen;
        ++p;
    }
    aState = aLocal;
    bState = bLocal;
}

// The walk compiled for the x86-64 baseline, for processors with AVX2 and
// for those with AVX-512 (the same eight-lane vectors, but twice the
// registers). None of them contracts a multiply and an add. The choice is
// made in ordinary code rather than by the loader so that it also works in
// builds with sanitizers.
void walkStretchBaseline(const WalkRow& w, WalkState& state, int32_t p0, int32_t p1) {
    walkStretch(w, state, p0, p1);
}

void walkTwoRowsBaseline(const WalkRow& a, WalkState& aState, const WalkRow& b, WalkState& bState, int32_t p0,
                         int32_t p1, int32_t lag) {
    walkTwoRows(a, aState, b, bState, p0, p1, lag);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void walkStretchAvx2(const WalkRow& w, WalkState& state, int32_t p0, int32_t p1) {
    walkStretch(w, state, p0, p1);
}

[[gnu::target("avx2,avx512f,avx512vl")]] void walkStretchAvx512(const WalkRow& w, WalkState& state, int32_t p0,
                                                              int32_t p1) {
    walkStretch(w, state, p0, p1);
}

[[gnu::target("avx2")]] void walkTwoRowsAvx2(const WalkRow& a, WalkState& aState, const WalkRow& b,
                                            WalkState& bState, int32_t p0, int32_t p1, int32_t lag) {
    walkTwoRows(a, aState, b, bState, p0, p1, lag);
}

[[gnu::target("avx2,avx512f,avx512vl")]] void walkTwoRowsAvx512(const WalkRow& a, WalkState& aState,
                                                              const WalkRow& b, WalkState& bState, int32_t p0,
                                                              int32_t p1, int32_t lag) {
    walkTwoRows(a, aState, b, bState, p0, p1, lag);
}
#endif

// The cells -2 to 1 of a row below (null beyond the image) as the walk of a
// row starts: cells -2 and -1 do not exist; cells 0 and 1 have no share yet.
void startCellsBelow(const Cells* row, int32_t width, Cells (&cells)[4]) {
    cells[0] = cells[1] = Cells{};
    cells[2] = row != nullptr ? row[0] : Cells{};
    cells[3] = row != nullptr && width > 1 ? row[1] : Cells{};
}

}  // namespace

void startRowWalk(const WalkRow& w, WalkState& state) {
    WalkChain& chain = state.chain;
    chain.current = w.here[0];
    chain.following = w.width > 1 ? w.here[1] : Cells{};
    chain.sum = splat(coverageSum(chain.current));
    chain.tone = splat(weightedTone(chain.current));
    startCellsBelow(w.next, w.width, state.nextRow);
    startCellsBelow(w.second, w.width, state.secondRow);
}

Walkers walkersFor(CpuPath path) {
#if defined(__x86_64__)
    if (path == CpuPath::kAvx512) return Walkers{walkStretchAvx512, walkTwoRowsAvx512};
    if (path == CpuPath::kAvx2) return Walkers{walkStretchAvx2, walkTwoRowsAvx2};
#endif
    (void)path;
    return Walkers{walkStretchBaseline, walkTwoRowsBaseline};
}

}  // namespace dotplan
