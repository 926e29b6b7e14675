// The second way of choosing dots (HalftoneMethod::kHigh): vector error
// diffusion of the ink amounts, the error carried in full.
//
// Each pixel's ink amounts, with the error its neighbours passed on, go to
// the nearest of the eight primaries, where "nearest" counts the error of
// lightness more than the rest: the squared distance of the amounts plus
// a multiple of the squared difference in luminance (as the eye's
// luminance channel weighs the three inks). The eye resolves lightness
// far finer than colour, so a choice that keeps each neighbourhood's
// lightness right and lets the colour error go to the next pixels shows
// less grain; the colour still comes out right on average, since all the
// error is passed on. The weight is smaller where that would cost more than
// it gives: in light near-neutral tones (a grey there is best made of
// single dots of the same lightness), and towards dark colours, so that a
// dark tone is still made of paper and ink rather than of overlaps alone.
//
// The error of each ink goes to three neighbours with weights that depend
// on that ink's own amount (Ostromoukhov's variable coefficients), and the
// rows are walked in alternate directions; both keep the dots from lining
// up into worms and stripes. Around a middle grey, where diffusion falls
// into stripes, a checkerboard modulation of the choice (fading out within
// four points of 50 %) makes the dots alternate in both directions.
//
// The dots are chosen on the grid as it is, also when it is twice as dense
// across (600 x 300 dpi): spreading the error over physical distances
// instead was measured to print grainier (bench/print-quality.sh).
//
// Each pixel depends on the one before it in its row, in either direction,
// so the pass runs on one thread. Everything is single precision in the
// order written, with no vector forms: the same bytes on every processor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "halftone/halftone.h"
#include "halftone/variable_weights.h"

namespace dotplan {

namespace {

// The diffusion weights as single-precision fractions, for the 256 levels.
struct LevelWeights {
    float ahead[256], belowBehind[256], below[256];
};
constexpr LevelWeights makeLevelWeights() {
    LevelWeights w{};
    for (int level = 0; level < 256; ++level) {
        const ThreeWeights& t = kVariableWeights[level < 128 ? level : 255 - level];
        const float sum = static_cast<float>(t.sum);
        w.ahead[level] = static_cast<float>(t.ahead) / sum;
        w.belowBehind[level] = static_cast<float>(t.belowBehind) / sum;
        w.below[level] = static_cast<float>(t.below) / sum;
    }
    return w;
}
constexpr LevelWeights kLevelWeights = makeLevelWeights();

// How much each ink darkens the eye's luminance channel: the first row of
// the opponent transform (0.279, 0.72, -0.107 on XYZ) times the sRGB
// primaries' XYZ (D65), for cyan (red light), magenta (green) and yellow
// (blue).
struct InkLuminance {
    float weight[kPlaneCount];
    float total;  // (weight 0 + weight 1) + weight 2
};
constexpr InkLuminance makeInkLuminance() {
    const double opponent[3] = {0.279, 0.72, -0.107};
    const double primaries[3][3] = {
        {0.4124564, 0.3575761, 0.1804375}, {0.2126729, 0.7151522, 0.0721750}, {0.0193339, 0.1191920, 0.9503041}};
    InkLuminance l{};
    for (int i = 0; i < kPlaneCount; ++i) {
        double w = 0;
        for (int k = 0; k < 3; ++k) w += opponent[k] * primaries[k][i];
        l.weight[i] = static_cast<float>(w);
    }
    l.total = (l.weight[0] + l.weight[1]) + l.weight[2];
    return l;
}
constexpr InkLuminance kInkLuminance = makeInkLuminance();

// The ink luminance of every primary, and its number of inks.
struct PrimaryFacts {
    float luminance[kPrimaryCount];
    float inks[kPrimaryCount];
};
constexpr PrimaryFacts makePrimaryFacts() {
    PrimaryFacts f{};
    for (int k = 0; k < kPrimaryCount; ++k) {
        float l = 0.0f;
        for (int p = 0; p < kPlaneCount; ++p)
            if (primaryHasInk(k, p)) {
                l = l + kInkLuminance.weight[p];
                f.inks[k] = f.inks[k] + 1.0f;
            }
        f.luminance[k] = l;
    }
    return f;
}
constexpr PrimaryFacts kPrimaryFacts = makePrimaryFacts();

// The weight of the luminance term: kLuminanceWeight for colours and for
// greys from kGreyRampEnd of ink on; kLightGreyWeight for greys up to
// kGreyRampStart, in between a straight line; a colour counts as grey
// below kChromaWidth of difference between its largest and smallest ink
// amount, and in proportion up to it. The weight fades to 0 as the largest
// ink amount goes from kDarkFadeStart to kDarkFadeEnd.
constexpr float kLuminanceWeight = 7.0f;
constexpr float kLightGreyWeight = 1.0f;
constexpr float kGreyRampStart = 0.14f;
constexpr float kGreyRampEnd = 0.18f;
constexpr float kChromaWidth = 0.05f;
constexpr float kDarkFadeStart = 0.4f;
constexpr float kDarkFadeEnd = 0.5f;
// The checkerboard around a middle grey: its amplitude on every ink, at
// full strength where all three inks are at one half, none once one is
// kCheckerWidth away.
constexpr float kCheckerAmplitude = 0.6f;
constexpr float kCheckerWidth = 0.04f;

// The cells outside the row on either side that take the shares that leave
// it (and are dropped).
constexpr int32_t kMargin = 2;

// The rows a pass works on.
// What the walk needs of a row besides the errors, worked out before the
// walk (none of it depends on the error): each pixel's weight of lightness,
// its checkerboard shift, and each ink's level for the diffusion weights.
struct PassRows {
    int32_t width = 0;
    std::unique_ptr<float[]> inks;    // c, m, y rows
    std::unique_ptr<float[]> errors;  // two rows of (width + 2 margins) x 3 errors
    std::unique_ptr<float[]> weights;  // weight, shift rows
    std::unique_ptr<uint8_t[]> levels;  // c, m, y level rows
    std::unique_ptr<uint8_t[]> dots;  // cyan, magenta, yellow rows
    std::unique_ptr<uint8_t[]> scratch;
    int allocate(int32_t w, size_t scratchBytes) {
        width = w;
        const size_t n = static_cast<size_t>(w);
        inks.reset(new (std::nothrow) float[kPlaneCount * n + 1]());
        errors.reset(new (std::nothrow) float[2 * kPlaneCount * (n + 2 * kMargin)]());
        weights.reset(new (std::nothrow) float[2 * n + 1]());
        levels.reset(new (std::nothrow) uint8_t[kPlaneCount * n + 1]());
        dots.reset(new (std::nothrow) uint8_t[kPlaneCount * n + 1]());
        scratch.reset(new (std::nothrow) uint8_t[scratchBytes + 1]());
        return inks && errors && weights && levels && dots && scratch ? 1 : 0;
    }
};

constexpr float kGreyRampSlope = (kLuminanceWeight - kLightGreyWeight) / (kGreyRampEnd - kGreyRampStart);
constexpr float kPerChroma = 1.0f / kChromaWidth;
constexpr float kDarkFadeSlope = 1.0f / (kDarkFadeEnd - kDarkFadeStart);
constexpr float kPerCheckerWidth = 1.0f / kCheckerWidth;

// The lower and the higher of two amounts, written so that the compiler
// takes whole rows at a time.
inline float lower(float a, float b) { return b < a ? b : a; }
inline float higher(float a, float b) { return b > a ? b : a; }

// The weights, shifts and levels of row r; compiled once for each
// instruction set (planRowFor), every value the same in each.
[[gnu::always_inline]] inline void planRowBody(int32_t r, PassRows& rows) {
    const int32_t width = rows.width;
    const float* __restrict c = rows.inks.get();
    const float* __restrict m = c + width;
    const float* __restrict y = m + width;
    float* __restrict weight = rows.weights.get();
    float* __restrict shift = weight + width;
    for (int32_t p = 0; p < width; ++p) {
        const float most = higher(c[p], higher(m[p], y[p]));
        const float least = lower(c[p], lower(m[p], y[p]));
        const float mean = ((c[p] + m[p]) + y[p]) * (1.0f / 3.0f);
        const float greyWeight =
            higher(kLightGreyWeight, lower(kLuminanceWeight, kLightGreyWeight + (mean - kGreyRampStart) * kGreyRampSlope));
        const float colourful = lower(1.0f, (most - least) * kPerChroma);
        const float w = (greyWeight + (kLuminanceWeight - greyWeight) * colourful) *
                        higher(0.0f, lower(1.0f, (kDarkFadeEnd - most) * kDarkFadeSlope));
        const float offMiddle =
            higher(std::fabs(c[p] - 0.5f), higher(std::fabs(m[p] - 0.5f), std::fabs(y[p] - 0.5f)));
        const float checker = higher(0.0f, 1.0f - offMiddle * kPerCheckerWidth);
        weight[p] = w * (1.0f - checker);
        const float amplitude = checker * kCheckerAmplitude;
        // Up on the positions of one colour of the checkerboard, down on
        // the other's.
        shift[p] = amplitude * static_cast<float>(((r + p) & 1) * 2 - 1);
    }
    const float* __restrict inks = rows.inks.get();
    uint8_t* __restrict levels = rows.levels.get();
    for (int32_t i = 0; i < kPlaneCount * width; ++i)
        levels[i] = static_cast<uint8_t>(static_cast<int>(lower(255.0f, higher(0.0f, inks[i] * 255.0f + 0.5f))));
}

using RowPlanner = void (*)(int32_t, PassRows&);

void planRowBaseline(int32_t r, PassRows& rows) { planRowBody(r, rows); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void planRowAvx2(int32_t r, PassRows& rows) { planRowBody(r, rows); }

RowPlanner planRowFor(CpuPath path) { return path == CpuPath::kBaseline ? planRowBaseline : planRowAvx2; }
#else
RowPlanner planRowFor(CpuPath) { return planRowBaseline; }
#endif

// The ink amounts of every primary.
struct PrimaryAmounts {
    float ink[kPrimaryCount][kPlaneCount];
};
constexpr PrimaryAmounts makePrimaryAmounts() {
    PrimaryAmounts a{};
    for (int k = 0; k < kPrimaryCount; ++k)
        for (int i = 0; i < kPlaneCount; ++i) a.ink[k][i] = primaryHasInk(k, i) ? 1.0f : 0.0f;
    return a;
}
constexpr PrimaryAmounts kPrimaryAmounts = makePrimaryAmounts();

struct PrimaryDots {
    uint8_t byte[kPrimaryCount][kPlaneCount];
};
constexpr PrimaryDots makePrimaryDots() {
    PrimaryDots d{};
    for (int k = 0; k < kPrimaryCount; ++k)
        for (int i = 0; i < kPlaneCount; ++i) d.byte[k][i] = primaryHasInk(k, i) ? 0xFF : 0;
    return d;
}
constexpr PrimaryDots kPrimaryDots = makePrimaryDots();

// The lower of two candidates, the first on a tie; no branch, since the
// outcome is as good as random.
struct Candidate {
    float distance;
    int primary;
};
inline Candidate nearer(Candidate a, Candidate b) {
    const int second = -static_cast<int>(b.distance < a.distance);
    return Candidate{std::min(a.distance, b.distance), a.primary ^ ((a.primary ^ b.primary) & second)};
}

// Walks row r: every pixel's choice, its dots, and its error passed on
// from `here` (this row's errors, as left by the rows above) to the next
// pixel and to `below`.
void walkRow(int32_t r, const PassRows& rows, const float* here, float* below) {
    const int32_t width = rows.width;
    const float* c = rows.inks.get();
    const float* m = c + width;
    const float* y = m + width;
    const float* weights = rows.weights.get();
    const float* shifts = weights + width;
    const uint8_t* levels[kPlaneCount] = {rows.levels.get(), rows.levels.get() + width, rows.levels.get() + 2 * width};
    uint8_t* dots[kPlaneCount] = {rows.dots.get(), rows.dots.get() + width, rows.dots.get() + 2 * width};
    const float* lw = kInkLuminance.weight;
    const int32_t step = r % 2 == 0 ? 1 : -1;
    int32_t p = step > 0 ? 0 : width - 1;
    // The share of the pixel before for this one.
    float carried[kPlaneCount] = {0.0f, 0.0f, 0.0f};
    for (int32_t n = 0; n < width; ++n, p += step) {
        const float* e = here + (p + kMargin) * kPlaneCount;
        const float x[kPlaneCount] = {(c[p] + e[0]) + carried[0], (m[p] + e[1]) + carried[1],
                                      (y[p] + e[2]) + carried[2]};

        // The nearest primary v to t = x + shift (all three inks), by
        // |t - v|^2 + w (L(t) - L(v))^2 with L the ink luminance and w the
        // pixel's weight. Less what is the same for every v (|t|^2 and
        // w L(t)^2), that is
        //   |v| (1 - 2 shift) + w L(v)^2 - 2 w L(v) shift (lw0 + lw1 + lw2)
        //   - 2 w L(v) L(x) - 2 (the sum of x over v's inks),
        // written so that the error of the pixels before enters late.
        const float w = weights[p], shift = shifts[p];
        const float lx = (lw[0] * x[0] + lw[1] * x[1]) + lw[2] * x[2];
        const float q0 = -2.0f * x[0], q1 = -2.0f * x[1], q2 = -2.0f * x[2];
        const float sums[kPrimaryCount] = {(q0 + q1) + q2, q0 + q1, q0 + q2, q1 + q2, q0, q1, q2, 0.0f};
        const float perInk = 1.0f - 2.0f * shift;
        const float perLuminance = 2.0f * (w * (shift * kInkLuminance.total));
        Candidate d[kPrimaryCount];
        for (int k = 0; k < kPrimaryCount; ++k) {
            const float lk = kPrimaryFacts.luminance[k];
            const float base = (kPrimaryFacts.inks[k] * perInk + lk * (w * lk)) - lk * perLuminance;
            const float slope = -2.0f * (w * lk);
            d[k] = Candidate{(base + slope * lx) + sums[k], k};
        }
        // In index order at every level, so that ties go to the lower index.
        const Candidate best =
            nearer(nearer(nearer(d[0], d[1]), nearer(d[2], d[3])), nearer(nearer(d[4], d[5]), nearer(d[6], d[7])));
        const float* v = kPrimaryAmounts.ink[best.primary];

        float* belowBehind = below + (p - step + kMargin) * kPlaneCount;
        float* belowHere = below + (p + kMargin) * kPlaneCount;
        const uint8_t* bytes = kPrimaryDots.byte[best.primary];
        for (int i = 0; i < kPlaneCount; ++i) {
            dots[i][p] = bytes[i];
            const float error = x[i] - v[i];
            const int level = levels[i][p];
            carried[i] = error * kLevelWeights.ahead[level];
            belowBehind[i] = belowBehind[i] + error * kLevelWeights.belowBehind[level];
            belowHere[i] = belowHere[i] + error * kLevelWeights.below[level];
        }
    }
}

template <typename SeparateRow>
HalftoneStatus diffuseRows(SeparateRow&& separate, size_t scratchBytes, int32_t rows, int32_t width,
                           const HalftoneOptions& options, DotRowSink& sink) {
    if (rows <= 0 || width <= 0) return sink.begin(1) ? HalftoneStatus{} : HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    PassRows pass;
    if (!pass.allocate(width, scratchBytes) || !sink.begin(1)) return HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    const size_t errorRow = kPlaneCount * (static_cast<size_t>(width) + 2 * kMargin);
    float* here = pass.errors.get();
    float* below = here + errorRow;
    const RowPlanner plan = planRowFor(resolveCpuPath(options.cpuPath));
    int64_t walked = 0, encoded = 0;
    // A source or sink that fails because the pass was cancelled reports
    // the cancel.
    const auto cancelled = [&] { return options.cancel != nullptr && options.cancel->load() != 0; };
    for (int32_t r = 0; r < rows; ++r) {
        if (cancelled()) return HalftoneStatus{HalftoneCode::kCancelled, -1};
        if (!separate(r, pass))
            return cancelled() ? HalftoneStatus{HalftoneCode::kCancelled, -1} : HalftoneStatus{HalftoneCode::kRowUnreadable, r};
        const int64_t start = options.stageTimes != nullptr ? stageClock() : 0;
        plan(r, pass);
        walkRow(r, pass, here, below);
        const int64_t end = options.stageTimes != nullptr ? stageClock() : 0;
        const uint8_t* const dots[kPlaneCount] = {pass.dots.get(), pass.dots.get() + width, pass.dots.get() + 2 * width};
        if (!sink.rowDone(0, r, dots))
            return cancelled() ? HalftoneStatus{HalftoneCode::kCancelled, -1} : HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
        if (options.stageTimes != nullptr) {
            walked += end - start;
            encoded += stageClock() - end;
        }
        std::swap(here, below);
        std::fill(below, below + errorRow, 0.0f);
    }
    if (options.stageTimes != nullptr) {
        options.stageTimes->add(Stage::kWalk, walked);
        options.stageTimes->add(Stage::kEncode, encoded);
    }
    return HalftoneStatus{};
}

}  // namespace

HalftoneStatus diffuseInkVectors(const SeparatedRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink) {
    std::unique_ptr<Cells[]> cells(new (std::nothrow) Cells[static_cast<size_t>(std::max(width, 0)) + 1]);
    if (!cells) return HalftoneStatus{HalftoneCode::kOutOfMemory, -1};
    const auto separate = [&](int32_t r, PassRows& pass) {
        return source.separateRow(r, pass.inks.get(), cells.get(), pass.scratch.get());
    };
    return diffuseRows(separate, source.scratchBytes(), rows, width, options, sink);
}

HalftoneStatus diffuseInkVectors(const ChannelRowSource& source, int32_t rows, int32_t width,
                                 const HalftoneOptions& options, DotRowSink& sink) {
    const size_t n = static_cast<size_t>(std::max(width, 0));
    const CpuPath path = resolveCpuPath(options.cpuPath);
    const auto separate = [&](int32_t r, PassRows& pass) {
        const int64_t start = options.stageTimes != nullptr ? stageClock() : 0;
        uint8_t* red = pass.scratch.get();
        if (!source.fetchRow(r, red, red + n, red + 2 * n, red + kPlaneCount * n + 1)) return 0;
        const int64_t fetched = options.stageTimes != nullptr ? stageClock() : 0;
        inkAmountsOf(path, red, kPlaneCount * n, pass.inks.get());
        if (options.stageTimes != nullptr) {
            options.stageTimes->add(Stage::kRead, fetched - start);
            options.stageTimes->add(Stage::kSeparate, stageClock() - fetched);
        }
        return 1;
    };
    return diffuseRows(separate, kPlaneCount * n + 1 + source.scratchBytes(), rows, width, options, sink);
}

}  // namespace dotplan
