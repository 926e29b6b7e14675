// Print quality of the halftoning methods, judged as a print.
//
//   dotplan_print_quality [table | speed | budget ROWS WIDTH | write-photo FILE | write-images DIR]
//
// The model (ideal inks):
// - Each dot position holds one of the eight ink combinations. Cyan takes
//   away red, magenta green, yellow blue: the combinations are the corners
//   of the RGB cube in linear reflectance, and colours mix linearly in
//   reflectance. The requested colour of a pixel is its value after the
//   tone tables read as linear reflectance (ink coverage 1 - value / 255).
//   CIELAB through the sRGB primaries and D65 (XYZ = M_sRGB * linear; the
//   white is paper, reflectance 1).
// - Flat patches (256 x 256 pixels; p % is the 8-bit value
//   round(255 x (1 - p / 100))): the mean colour of the patch against the
//   requested colour, CIEDE2000. A patch "prints" if it has at least one
//   dot and "leaves paper" if at least one position has none; its coverage
//   of an ink is the share of positions with that ink.
// - Images: S-CIELAB (Zhang and Wandell, 1996). XYZ into the opponent
//   space (rows 0.279 0.72 -0.107; -0.449 0.29 -0.077; 0.086 -0.59 0.501),
//   each channel filtered by its sum of Gaussians exp(-(x^2 + y^2) / s^2)
//   (luminance weights 0.921, 0.105, -0.108 with spreads s of 0.0283,
//   0.133, 4.336 degrees; red-green 0.531, 0.330 with 0.0392, 0.494;
//   blue-yellow 0.488, 0.371 with 0.0536, 0.386), each Gaussian and each
//   channel's filter normalised to sum 1, mirrored at the image's edges;
//   back to XYZ (negative values clipped to 0), CIELAB, and the mean
//   CIE 1976 difference against the original filtered the same way.
//   Viewing: 300 dpi at 30 cm, 61.8 dots per degree; at 600 dpi across
//   the filter is in physical units (123.6 dots per degree across).
// - Texture: the luminance Y of the printed patch, its power spectrum
//   averaged over tiles of 64 x 64 positions of 1/300 inch (128 x 64 dots
//   at 600 dpi across), each tile's mean taken away; for each ring of
//   radial frequency one 1/64 cycle per 1/300 inch wide, from 0.05 to 0.5
//   cycles per 1/300 inch, the anisotropy is the variance of the power
//   over its squared mean, in dB; the figure is the worst ring. The first
//   64 rows of the patch are left out (the diffusion settles there).
//   Graininess: the S-CIELAB difference of a flat patch against its own
//   mean colour, over the same rows.
// - Reference methods, each into the eight combinations (the nearest
//   corner: each ink where its amount with the error is at least one
//   half), with the error carried in full: Floyd-Steinberg (7, 3, 5, 1 /
//   16), Jarvis-Judice-Ninke (7, 5 / 3, 5, 7, 5, 3 / 1, 3, 5, 3, 1, / 48),
//   both in raster order, and Ostromoukhov's variable coefficients (2001),
//   serpentine. At 600 dpi across they run on the grid of dots as it is.
//
// "table" prints every figure for every method at 300 and at 600 dpi
// across, the targets of the new method, and whether it gives the same
// bytes on every processor path and thread count; "speed" times the
// halftoning pass of both dotplan methods on one thread over the
// photograph at 2400 x 3600 dots; "budget" prints the memory dotplan's
// check counts for an image; "write-photo" and "write-images" write the
// photograph at 2400 x 3600 and the four test images as TIFF files.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dot_planes.h"
#include "halftone/halftone.h"
#include "halftone/variable_weights.h"

namespace {

using dotplan::CpuPath;
using dotplan::HalftoneMethod;

// ---------------------------------------------------------------------------
// Images: 8-bit RGB as conditioned (value 255 paper), and their dots.

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
    uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Image blank(int w, int h, uint8_t value = 255) {
    Image im;
    im.width = w;
    im.height = h;
    im.rgb.assign(static_cast<size_t>(w) * h * 3, value);
    return im;
}

// Each pixel twice across, as dotplan does at 600 dpi.
Image doubledAcross(const Image& in) {
    Image out = blank(in.width * 2, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int k = 0; k < 2; ++k) std::memcpy(out.at(2 * x + k, y), in.at(x, y), 3);
    return out;
}

// Ink bits of every dot: 1 cyan, 2 magenta, 4 yellow.
struct Dots {
    int width = 0, height = 0;
    std::vector<uint8_t> inks;
};

// ---------------------------------------------------------------------------
// The methods.

enum Method { kToday, kFloydSteinberg, kJarvis, kOstromoukhov, kNew, kMethodCount };
const char* const kMethodNames[kMethodCount] = {"today (-Q 1)", "Floyd-Steinberg", "Jarvis-Judice-Ninke",
                                                "Ostromoukhov", "new (-Q 2)"};

class MemorySource : public dotplan::ChannelRowSource {
public:
    explicit MemorySource(const Image& image) : image_(image) {}
    size_t scratchBytes() const override { return 0; }
    int fetchRow(int32_t r, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t*) const override {
        const uint8_t* p = image_.at(0, r);
        for (int x = 0; x < image_.width; ++x) {
            red[x] = p[3 * x];
            green[x] = p[3 * x + 1];
            blue[x] = p[3 * x + 2];
        }
        return 1;
    }

private:
    const Image& image_;
};

Dots viaLibrary(const Image& image, HalftoneMethod method, int dotsAcross, int threads = 1,
                CpuPath path = CpuPath::kBest) {
    MemorySource source(image);
    dotplan::HalftoneOptions options;
    options.method = method;
    options.dotsAcross = dotsAcross;
    options.threads = threads;
    options.cpuPath = path;
    dotplan::DotPlanes planes;
    const dotplan::HalftoneStatus status = dotplan::halftoneImage(source, image.height, image.width, options, planes);
    if (status.code != dotplan::HalftoneCode::kOk) {
        std::fprintf(stderr, "halftoning failed\n");
        std::exit(1);
    }
    Dots d;
    d.width = image.width;
    d.height = image.height;
    d.inks.assign(static_cast<size_t>(d.width) * d.height, 0);
    for (int y = 0; y < d.height; ++y)
        for (int p = 0; p < 3; ++p) {
            const uint8_t* row = planes.row(p, y);
            for (int x = 0; x < d.width; ++x)
                if (row[x]) d.inks[static_cast<size_t>(y) * d.width + x] |= static_cast<uint8_t>(1 << p);
        }
    return d;
}

struct Tap {
    int dx, dy;
    float weight;
};

// Error diffusion of each ink into the nearest corner, the error in full.
Dots referenceDiffusion(const Image& image, Method method) {
    const int w = image.width, h = image.height;
    std::vector<Tap> taps;
    if (method == kFloydSteinberg) {
        taps = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
        for (Tap& t : taps) t.weight /= 16.0f;
    } else if (method == kJarvis) {
        taps = {{1, 0, 7}, {2, 0, 5}, {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3},
                {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}};
        for (Tap& t : taps) t.weight /= 48.0f;
    }
    const int margin = 2;
    const int stride = w + 2 * margin;
    std::vector<float> err(static_cast<size_t>(3) * stride * 3, 0.0f);  // three rows, 3 inks
    auto cell = [&](int x, int row) -> float* { return &err[((static_cast<size_t>(row % 3) * stride) + x + margin) * 3]; };
    Dots d;
    d.width = w;
    d.height = h;
    d.inks.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        const bool serpentine = method == kOstromoukhov;
        const int step = serpentine && y % 2 == 1 ? -1 : 1;
        for (int n = 0; n < w; ++n) {
            const int x = step > 0 ? n : w - 1 - n;
            const uint8_t* px = image.at(x, y);
            float* e = cell(x, y);
            uint8_t bits = 0;
            for (int k = 0; k < 3; ++k) {
                const float want = 1.0f - static_cast<float>(px[k]) / 255.0f;
                const float v = want + e[k];
                const float out = v >= 0.5f ? 1.0f : 0.0f;
                if (out != 0.0f) bits |= static_cast<uint8_t>(1 << k);
                const float error = v - out;
                if (method == kOstromoukhov) {
                    const int level = px[k] < 128 ? px[k] : 255 - px[k];
                    const dotplan::ThreeWeights& t = dotplan::kVariableWeights[level];
                    const float s = static_cast<float>(t.sum);
                    if (x + step >= 0 && x + step < w) cell(x + step, y)[k] += error * (t.ahead / s);
                    if (y + 1 < h) {
                        if (x - step >= 0 && x - step < w) cell(x - step, y + 1)[k] += error * (t.belowBehind / s);
                        cell(x, y + 1)[k] += error * (t.below / s);
                    }
                } else {
                    for (const Tap& t : taps) {
                        const int tx = x + t.dx, ty = y + t.dy;
                        if (tx < 0 || tx >= w || ty >= h) continue;
                        cell(tx, ty)[k] += error * t.weight;
                    }
                }
            }
            d.inks[static_cast<size_t>(y) * w + x] = bits;
            e[0] = e[1] = e[2] = 0.0f;
        }
    }
    return d;
}

Dots halftone(const Image& image, Method method, int dotsAcross) {
    switch (method) {
        case kToday: return viaLibrary(image, HalftoneMethod::kNormal, dotsAcross);
        case kNew: return viaLibrary(image, HalftoneMethod::kHigh, dotsAcross);
        default: return referenceDiffusion(image, method);
    }
}

// ---------------------------------------------------------------------------
// Colour.

struct Vec3 {
    double v[3];
};

Vec3 xyzOfLinear(double r, double g, double b) {
    return {{0.4124564 * r + 0.3575761 * g + 0.1804375 * b, 0.2126729 * r + 0.7151522 * g + 0.0721750 * b,
             0.0193339 * r + 0.1191920 * g + 0.9503041 * b}};
}
const Vec3 kWhite = xyzOfLinear(1, 1, 1);

Vec3 labOfXyz(const Vec3& xyz) {
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(xyz.v[0] / kWhite.v[0]), fy = f(xyz.v[1] / kWhite.v[1]), fz = f(xyz.v[2] / kWhite.v[2]);
    return {{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)}};
}

double deltaE76(const Vec3& a, const Vec3& b) {
    const double d0 = a.v[0] - b.v[0], d1 = a.v[1] - b.v[1], d2 = a.v[2] - b.v[2];
    return std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
}

double deltaE00(const Vec3& lab1, const Vec3& lab2) {
    const double pi = 3.14159265358979323846;
    const double L1 = lab1.v[0], a1 = lab1.v[1], b1 = lab1.v[2];
    const double L2 = lab2.v[0], a2 = lab2.v[1], b2 = lab2.v[2];
    const double C1 = std::hypot(a1, b1), C2 = std::hypot(a2, b2);
    const double Cbar = (C1 + C2) / 2.0;
    const double G = 0.5 * (1.0 - std::sqrt(std::pow(Cbar, 7) / (std::pow(Cbar, 7) + std::pow(25.0, 7))));
    const double a1p = (1.0 + G) * a1, a2p = (1.0 + G) * a2;
    const double C1p = std::hypot(a1p, b1), C2p = std::hypot(a2p, b2);
    auto hue = [&](double b, double ap) {
        if (b == 0 && ap == 0) return 0.0;
        double h = std::atan2(b, ap) * 180.0 / pi;
        return h < 0 ? h + 360.0 : h;
    };
    const double h1p = hue(b1, a1p), h2p = hue(b2, a2p);
    const double dLp = L2 - L1, dCp = C2p - C1p;
    double dhp = 0.0;
    if (C1p * C2p != 0.0) {
        dhp = h2p - h1p;
        if (dhp > 180.0) dhp -= 360.0;
        if (dhp < -180.0) dhp += 360.0;
    }
    const double dHp = 2.0 * std::sqrt(C1p * C2p) * std::sin(dhp * pi / 360.0);
    const double Lbp = (L1 + L2) / 2.0, Cbp = (C1p + C2p) / 2.0;
    double hbp = h1p + h2p;
    if (C1p * C2p != 0.0) {
        if (std::fabs(h1p - h2p) > 180.0) hbp = hbp < 360.0 ? hbp + 360.0 : hbp - 360.0;
        hbp /= 2.0;
    }
    const double T = 1.0 - 0.17 * std::cos((hbp - 30.0) * pi / 180.0) + 0.24 * std::cos(2.0 * hbp * pi / 180.0) +
                     0.32 * std::cos((3.0 * hbp + 6.0) * pi / 180.0) - 0.20 * std::cos((4.0 * hbp - 63.0) * pi / 180.0);
    const double dTheta = 30.0 * std::exp(-std::pow((hbp - 275.0) / 25.0, 2));
    const double Rc = 2.0 * std::sqrt(std::pow(Cbp, 7) / (std::pow(Cbp, 7) + std::pow(25.0, 7)));
    const double Sl = 1.0 + 0.015 * std::pow(Lbp - 50.0, 2) / std::sqrt(20.0 + std::pow(Lbp - 50.0, 2));
    const double Sc = 1.0 + 0.045 * Cbp, Sh = 1.0 + 0.015 * Cbp * T;
    const double Rt = -std::sin(2.0 * dTheta * pi / 180.0) * Rc;
    const double l = dLp / Sl, c = dCp / Sc, hh = dHp / Sh;
    return std::sqrt(l * l + c * c + hh * hh + Rt * c * hh);
}

// Reflectance of a dot and of a requested value.
Vec3 linearOfInks(uint8_t bits) { return {{bits & 1 ? 0.0 : 1.0, bits & 2 ? 0.0 : 1.0, bits & 4 ? 0.0 : 1.0}}; }
Vec3 linearOfValue(const uint8_t* rgb) { return {{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0}}; }

// ---------------------------------------------------------------------------
// S-CIELAB.

constexpr double kDotsPerDegree = 61.8;  // 300 dpi seen from 30 cm

// A plane of doubles.
struct Plane {
    int width = 0, height = 0;
    std::vector<double> v;
    double& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
};

int mirror(int i, int n) {
    if (n == 1) return 0;
    const int period = 2 * n - 2;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// One dimension of a Gaussian exp(-x^2 / s^2), s in samples, normalised
// to sum 1: exactly for small spreads, as three box filters for large ones.
void gaussianLine(const double* in, double* out, int n, double s, std::vector<double>& scratch) {
    const double sigma = s / std::sqrt(2.0);
    if (sigma <= 12.0) {
        const int radius = static_cast<int>(std::ceil(3.5 * sigma));
        std::vector<double> k(2 * radius + 1);
        double sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += k[i + radius] = std::exp(-double(i) * i / (s * s));
        for (double& x : k) x /= sum;
        for (int i = 0; i < n; ++i) {
            double acc = 0;
            for (int j = -radius; j <= radius; ++j) acc += k[j + radius] * in[mirror(i + j, n)];
            out[i] = acc;
        }
        return;
    }
    // Three boxes of widths wl or wl + 2 whose variances add up to sigma^2.
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const int m = static_cast<int>(std::round((12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0)));
    scratch.assign(in, in + n);
    std::vector<double> tmp(n);
    for (int pass = 0; pass < 3; ++pass) {
        const int width = pass < m ? wl : wu;
        const int r = width / 2;
        // Running sum over the mirrored line.
        double acc = 0;
        for (int j = -r; j <= r; ++j) acc += scratch[mirror(j, n)];
        for (int i = 0; i < n; ++i) {
            tmp[i] = acc / width;
            acc += scratch[mirror(i + r + 1, n)] - scratch[mirror(i - r, n)];
        }
        scratch.swap(tmp);
    }
    std::copy(scratch.begin(), scratch.end(), out);
}

// Filters a plane by a sum of Gaussians (weights, spreads in degrees),
// with dotsX and dotsY dots per degree.
void filterPlane(Plane& p, const std::vector<double>& weights, const std::vector<double>& spreads, double dotsX,
                 double dotsY) {
    double total = 0;
    for (double w : weights) total += w;
    std::vector<double> result(p.v.size(), 0.0), line, out, scratch;
    Plane work = p;
    for (size_t g = 0; g < weights.size(); ++g) {
        work.v = p.v;
        line.resize(work.width);
        out.resize(std::max(work.width, work.height));
        for (int y = 0; y < work.height; ++y) {
            gaussianLine(&work.at(0, y), out.data(), work.width, spreads[g] * dotsX, scratch);
            std::copy(out.begin(), out.begin() + work.width, &work.at(0, y));
        }
        line.resize(work.height);
        for (int x = 0; x < work.width; ++x) {
            for (int y = 0; y < work.height; ++y) line[y] = work.at(x, y);
            gaussianLine(line.data(), out.data(), work.height, spreads[g] * dotsY, scratch);
            for (int y = 0; y < work.height; ++y) work.at(x, y) = out[y];
        }
        for (size_t i = 0; i < result.size(); ++i) result[i] += weights[g] / total * work.v[i];
    }
    p.v.swap(result);
}

// An image as three planes of linear reflectance.
struct Linear {
    int width = 0, height = 0;
    std::vector<Vec3> px;
};

Linear linearOfDots(const Dots& d) {
    Linear l{d.width, d.height, std::vector<Vec3>(d.inks.size())};
    for (size_t i = 0; i < d.inks.size(); ++i) l.px[i] = linearOfInks(d.inks[i]);
    return l;
}

Linear linearOfImage(const Image& im) {
    Linear l{im.width, im.height, std::vector<Vec3>(static_cast<size_t>(im.width) * im.height)};
    for (size_t i = 0; i < l.px.size(); ++i) l.px[i] = linearOfValue(&im.rgb[3 * i]);
    return l;
}

// The S-CIELAB CIELAB values of every pixel.
std::vector<Vec3> scielab(const Linear& l, int dotsAcross) {
    static const double kOpp[3][3] = {{0.279, 0.72, -0.107}, {-0.449, 0.29, -0.077}, {0.086, -0.59, 0.501}};
    static const std::vector<double> kWeights[3] = {{0.921, 0.105, -0.108}, {0.531, 0.330}, {0.488, 0.371}};
    static const std::vector<double> kSpreads[3] = {{0.0283, 0.133, 4.336}, {0.0392, 0.494}, {0.0536, 0.386}};
    Plane opp[3];
    for (auto& p : opp) {
        p.width = l.width;
        p.height = l.height;
        p.v.resize(l.px.size());
    }
    for (size_t i = 0; i < l.px.size(); ++i) {
        const Vec3 xyz = xyzOfLinear(l.px[i].v[0], l.px[i].v[1], l.px[i].v[2]);
        for (int c = 0; c < 3; ++c)
            opp[c].v[i] = kOpp[c][0] * xyz.v[0] + kOpp[c][1] * xyz.v[1] + kOpp[c][2] * xyz.v[2];
    }
    for (int c = 0; c < 3; ++c) filterPlane(opp[c], kWeights[c], kSpreads[c], kDotsPerDegree * dotsAcross, kDotsPerDegree);
    // The inverse of the opponent matrix.
    double inv[3][3];
    {
        const double(&m)[3][3] = kOpp;
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
                inv[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
            }
    }
    std::vector<Vec3> lab(l.px.size());
    for (size_t i = 0; i < l.px.size(); ++i) {
        Vec3 xyz;
        for (int c = 0; c < 3; ++c)
            xyz.v[c] = std::max(0.0, inv[c][0] * opp[0].v[i] + inv[c][1] * opp[1].v[i] + inv[c][2] * opp[2].v[i]);
        lab[i] = labOfXyz(xyz);
    }
    return lab;
}

double meanDifference(const std::vector<Vec3>& a, const std::vector<Vec3>& b, size_t from = 0) {
    double sum = 0;
    for (size_t i = from; i < a.size(); ++i) sum += deltaE76(a[i], b[i]);
    return sum / static_cast<double>(a.size() - from);
}

// ---------------------------------------------------------------------------
// Test images, made the same way every time (300 dpi).

struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L)); }

// Hue (0 to 1) across; down, from paper to the full colour and on to black.
Image hueRamp(int w, int h) {
    Image im = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double hue = 6.0 * x / w;
            double rgb[3];
            for (int c = 0; c < 3; ++c) {
                const double k = std::fmod(hue + (c == 0 ? 0.0 : c == 1 ? 4.0 : 2.0), 6.0);
                rgb[c] = std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
            }
            const double t = static_cast<double>(y) / (h - 1);
            for (int c = 0; c < 3; ++c) {
                const double v = t < 0.5 ? 1.0 + (rgb[c] - 1.0) * (2.0 * t) : rgb[c] * (2.0 - 2.0 * t);
                im.at(x, y)[c] = toByte(v);
            }
        }
    return im;
}

// Smooth noise of several octaves (value noise on a lattice, cosine
// interpolation), about 0 to 1.
struct Noise {
    int cells;
    std::vector<double> lattice;
    Noise(int c, uint64_t seed) : cells(c), lattice(static_cast<size_t>(c + 1) * (c + 1)) {
        Random r{seed};
        for (double& v : lattice) v = r.uniform();
    }
    double at(double u, double v) const {
        const double x = u * cells, y = v * cells;
        const int i = std::min(static_cast<int>(x), cells - 1), j = std::min(static_cast<int>(y), cells - 1);
        const double fx = (1 - std::cos((x - i) * 3.14159265)) / 2, fy = (1 - std::cos((y - j) * 3.14159265)) / 2;
        auto L = [&](int a, int b) { return lattice[static_cast<size_t>(b) * (cells + 1) + a]; };
        return (L(i, j) * (1 - fx) + L(i + 1, j) * fx) * (1 - fy) + (L(i, j + 1) * (1 - fx) + L(i + 1, j + 1) * fx) * fy;
    }
};

// A photograph-like scene: a sky, a face-coloured shape with soft light,
// foliage-like texture below, every region with noise of several scales.
Image photograph(int w, int h) {
    Image im = blank(w, h);
    const Noise n1(6, 11), n2(24, 12), n3(96, 13), n4(200, 14);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            const double tex = 0.5 * n1.at(u, v) + 0.3 * n2.at(u, v) + 0.15 * n3.at(u, v) + 0.05 * n4.at(u, v);
            double r, g, b;
            const double horizon = 0.45 + 0.08 * (n1.at(u, 0.1) - 0.5);
            if (v < horizon) {  // sky: light blue to near white, with clouds
                const double t = v / horizon;
                const double cloud = std::max(0.0, n2.at(u * 0.7, v) - 0.45) * 1.6;
                r = 0.45 + 0.45 * t + cloud * 0.4;
                g = 0.62 + 0.33 * t + cloud * 0.3;
                b = 0.92 + 0.06 * t + cloud * 0.05;
            } else {  // ground: greens and browns
                const double t = (v - horizon) / (1 - horizon);
                r = 0.18 + 0.35 * tex + 0.15 * t;
                g = 0.28 + 0.40 * tex - 0.05 * t;
                b = 0.08 + 0.18 * tex;
            }
            // A face-like shape: skin tones shaded from the upper left.
            const double dx = (u - 0.62) / 0.16, dy = (v - 0.42) / 0.24;
            const double d = dx * dx + dy * dy;
            if (d < 1.0) {
                const double shade = 0.75 + 0.25 * (1 - d) - 0.25 * (dx + dy) * 0.5 + 0.06 * (n3.at(u, v) - 0.5);
                const double edge = std::clamp((1.0 - d) * 8.0, 0.0, 1.0);
                r = r * (1 - edge) + edge * std::clamp(0.93 * shade, 0.0, 1.0);
                g = g * (1 - edge) + edge * std::clamp(0.72 * shade, 0.0, 1.0);
                b = b * (1 - edge) + edge * std::clamp(0.60 * shade, 0.0, 1.0);
            }
            im.at(x, y)[0] = toByte(r);
            im.at(x, y)[1] = toByte(g);
            im.at(x, y)[2] = toByte(b);
        }
    return im;
}

void fillRect(Image& im, int x0, int y0, int x1, int y1, const uint8_t rgb[3]) {
    for (int y = std::max(0, y0); y < std::min(im.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(im.width, x1); ++x) std::memcpy(im.at(x, y), rgb, 3);
}

// Text-like glyphs: random strokes on a 5 x 7 grid, `scale` pixels a cell.
void drawText(Image& im, int x0, int y0, int chars, int scale, const uint8_t rgb[3], Random& r) {
    for (int c = 0; c < chars; ++c) {
        const int gx = x0 + c * 6 * scale;
        const uint64_t bits = r.next();
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 5; ++i) {
                // Vertical and horizontal strokes more than single cells.
                const bool on = (i == 0 && (bits & 1)) || (i == 4 && (bits & 2)) || (j == 0 && (bits & 4)) ||
                                (j == 3 && (bits & 8)) || (j == 6 && (bits & 16)) || (i == 2 && (bits & 32)) ||
                                ((bits >> (6 + j * 5 + i)) & 1 && (bits & 64));
                if (on) fillRect(im, gx + i * scale, y0 + j * scale, gx + (i + 1) * scale, y0 + (j + 1) * scale, rgb);
            }
    }
}

// A label: paper, pastel panels of 6 to 10 %, small text, thin lines.
Image label(int w, int h) {
    Image im = blank(w, h);
    Random r{21};
    const uint8_t panels[][3] = {{230, 240, 255}, {255, 235, 240}, {240, 255, 232}, {255, 250, 230}, {236, 236, 236}};
    fillRect(im, 20, 20, w / 2 - 10, h / 2 - 10, panels[0]);
    fillRect(im, w / 2 + 10, 20, w - 20, h / 2 - 10, panels[1]);
    fillRect(im, 20, h / 2 + 10, w / 3, h - 20, panels[2]);
    fillRect(im, w / 3 + 20, h / 2 + 10, 2 * w / 3, h - 20, panels[3]);
    fillRect(im, 2 * w / 3 + 20, h / 2 + 10, w - 20, h - 20, panels[4]);
    const uint8_t black[3] = {20, 20, 20}, navy[3] = {20, 40, 120}, red[3] = {200, 30, 30};
    for (int line = 0; line < 6; ++line) {
        drawText(im, 34, 34 + line * 22, 14, 2, line % 2 ? navy : black, r);
        drawText(im, w / 2 + 24, 34 + line * 22, 14, 2, black, r);
    }
    drawText(im, 30, h / 2 + 30, 8, 3, red, r);
    drawText(im, w / 3 + 30, h / 2 + 30, 8, 1, black, r);
    drawText(im, w / 3 + 30, h / 2 + 50, 8, 1, navy, r);
    // Thin lines: one and two pixels, across, down and slanted.
    for (int k = 0; k < 4; ++k) {
        const uint8_t* colour = k % 2 ? red : black;
        fillRect(im, 2 * w / 3 + 30, h / 2 + 40 + k * 12, w - 30, h / 2 + 41 + k / 2 + k * 12, colour);
        fillRect(im, 2 * w / 3 + 30 + k * 14, h / 2 + 100, 2 * w / 3 + 31 + k / 2 + k * 14, h - 30, colour);
    }
    for (int t = 0; t < w / 3; ++t) {
        const int y = h / 2 + 10 + t / 3;
        if (y < h) std::memcpy(im.at(w / 3 + 20 + t, y), navy, 3);
    }
    return im;
}

// 35 pastel tiles: seven hues across, 5 to 15 % down.
Image pastelTiles(int tile) {
    const int gap = 8;
    Image im = blank(7 * (tile + gap) + gap, 5 * (tile + gap) + gap);
    const int inks[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 7; ++i) {
            const double p = 0.05 + 0.025 * j;
            uint8_t rgb[3];
            for (int c = 0; c < 3; ++c) rgb[c] = toByte(1.0 - p * inks[i][c]);
            const int x0 = gap + i * (tile + gap), y0 = gap + j * (tile + gap);
            fillRect(im, x0, y0, x0 + tile, y0 + tile, rgb);
        }
    return im;
}

// ---------------------------------------------------------------------------
// Flat patches: grey, each ink, each two-ink mix, 0 to 100 %.

const char* const kSeries[7] = {"grey", "cyan", "magenta", "yellow", "blue", "green", "red"};
const int kSeriesInks[7][3] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};

uint8_t valueOfPercent(int p) { return static_cast<uint8_t>(std::lround(255.0 * (1.0 - p / 100.0))); }

Image flatPatch(int series, int percent, int w, int h) {
    Image im = blank(w, h);
    const uint8_t v = valueOfPercent(percent);
    uint8_t rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = kSeriesInks[series][c] ? v : 255;
    fillRect(im, 0, 0, w, h, rgb);
    return im;
}

struct PatchFigures {
    int failing = 0;          // 1-99 %: no dot, no paper, or coverage off by more than 0.5 points
    int noDots = 0, noPaper = 0;
    double worstCoverage = 0;  // points
    double worstGreyAB = 0;    // |a*| or |b*| of a grey patch
    double meanDE = 0;
    int above2 = 0;
};

PatchFigures flatPatches(Method method, int dotsAcross) {
    PatchFigures f;
    const int w = 256 * dotsAcross, h = 256;
    double sum = 0;
    int count = 0;
    for (int s = 0; s < 7; ++s)
        for (int p = 0; p <= 100; ++p) {
            const Image im = flatPatch(s, p, w, h);
            const Dots d = halftone(im, method, dotsAcross);
            size_t inked[3] = {0, 0, 0}, any = 0;
            double lin[3] = {0, 0, 0};
            for (uint8_t bits : d.inks) {
                for (int c = 0; c < 3; ++c)
                    if (bits & (1 << c)) ++inked[c];
                if (bits) ++any;
                const Vec3 l = linearOfInks(bits);
                for (int c = 0; c < 3; ++c) lin[c] += l.v[c];
            }
            const double n = static_cast<double>(d.inks.size());
            const Vec3 printed = labOfXyz(xyzOfLinear(lin[0] / n, lin[1] / n, lin[2] / n));
            const Vec3 wanted = labOfXyz(xyzOfLinear(im.rgb[0] / 255.0, im.rgb[1] / 255.0, im.rgb[2] / 255.0));
            const double de = deltaE00(wanted, printed);
            sum += de;
            ++count;
            if (de > 2.0) ++f.above2;
            if (s == 0) f.worstGreyAB = std::max({f.worstGreyAB, std::fabs(printed.v[1]), std::fabs(printed.v[2])});
            if (p < 1 || p > 99) continue;
            bool bad = false;
            if (any == 0) ++f.noDots, bad = true;
            if (any == d.inks.size()) ++f.noPaper, bad = true;
            for (int c = 0; c < 3; ++c) {
                const double want = 100.0 * (1.0 - im.rgb[c] / 255.0);
                const double got = 100.0 * static_cast<double>(inked[c]) / n;
                f.worstCoverage = std::max(f.worstCoverage, std::fabs(got - want));
                if (std::fabs(got - want) > 0.5) bad = true;
            }
            if (bad) ++f.failing;
        }
    f.meanDE = sum / count;
    return f;
}

// ---------------------------------------------------------------------------
// Texture.

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * 3.14159265358979323846 / static_cast<double>(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t j = 0; j < len / 2; ++j) {
                const std::complex<double> u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

constexpr int kSettleRows = 64;
constexpr int kTile = 64;  // positions of 1/300 inch

// The worst ring's anisotropy, in dB.
double anisotropy(const Dots& d, int dotsAcross) {
    const int tw = kTile * dotsAcross, th = kTile;
    std::vector<double> power(static_cast<size_t>(tw) * th, 0.0);
    int tiles = 0;
    std::vector<std::complex<double>> row(tw), col(th);
    std::vector<std::complex<double>> t(static_cast<size_t>(tw) * th);
    for (int y0 = kSettleRows; y0 + th <= d.height; y0 += th)
        for (int x0 = 0; x0 + tw <= d.width; x0 += tw) {
            double mean = 0;
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x) {
                    const Vec3 l = linearOfInks(d.inks[static_cast<size_t>(y0 + y) * d.width + x0 + x]);
                    const double lum = xyzOfLinear(l.v[0], l.v[1], l.v[2]).v[1];
                    t[static_cast<size_t>(y) * tw + x] = lum;
                    mean += lum;
                }
            mean /= tw * th;
            for (auto& v : t) v -= mean;
            for (int y = 0; y < th; ++y) {
                std::copy(t.begin() + y * tw, t.begin() + (y + 1) * tw, row.begin());
                fft(row);
                std::copy(row.begin(), row.end(), t.begin() + y * tw);
            }
            for (int x = 0; x < tw; ++x) {
                for (int y = 0; y < th; ++y) col[y] = t[static_cast<size_t>(y) * tw + x];
                fft(col);
                for (int y = 0; y < th; ++y) power[static_cast<size_t>(y) * tw + x] += std::norm(col[y]) / (tw * th);
            }
            ++tiles;
        }
    double worst = -1e9;
    for (int ring = 4; ring <= 32; ++ring) {  // 0.0625 to 0.5 cycles per 1/300 inch, 1/64 apart
        double sum = 0, sum2 = 0;
        int n = 0;
        for (int ky = 0; ky < th; ++ky)
            for (int kx = 0; kx < tw; ++kx) {
                const int fy = ky < th / 2 ? ky : ky - th;  // in 1/64 cycles per 1/300 inch
                const int fxRaw = kx < tw / 2 ? kx : kx - tw;
                const double fx = static_cast<double>(fxRaw) / dotsAcross;
                const double f = std::sqrt(fx * fx + static_cast<double>(fy) * fy);
                if (std::lround(f) != ring) continue;
                const double p = power[static_cast<size_t>(ky) * tw + kx] / tiles;
                sum += p;
                sum2 += p * p;
                ++n;
            }
        if (n < 2 || sum <= 0) continue;
        const double mean = sum / n;
        const double var = sum2 / n - mean * mean;
        worst = std::max(worst, 10.0 * std::log10(std::max(var, 1e-30) / (mean * mean)));
    }
    return worst;
}

// The S-CIELAB difference of a patch against its own mean colour.
double graininess(const Dots& d, int dotsAcross) {
    Linear l = linearOfDots(d);
    double m[3] = {0, 0, 0};
    const size_t from = static_cast<size_t>(kSettleRows) * d.width;
    for (size_t i = from; i < l.px.size(); ++i)
        for (int c = 0; c < 3; ++c) m[c] += l.px[i].v[c];
    const double n = static_cast<double>(l.px.size() - from);
    const Vec3 mean = labOfXyz(xyzOfLinear(m[0] / n, m[1] / n, m[2] / n));
    const std::vector<Vec3> lab = scielab(l, dotsAcross);
    double sum = 0;
    for (size_t i = from; i < lab.size(); ++i) sum += deltaE76(lab[i], mean);
    return sum / n;
}

// ---------------------------------------------------------------------------
// The table.

struct Row {
    std::string name;
    double figure[kMethodCount];
};

void printRows(const std::vector<Row>& rows, const char* format) {
    for (const Row& r : rows) {
        std::printf("%-34s", r.name.c_str());
        for (int m = 0; m < kMethodCount; ++m) std::printf(format, r.figure[m]);
        std::printf("\n");
    }
}

void table(int dotsAcross) {
    std::printf("\n== %d dpi across x 300 dpi down ==\n", 300 * dotsAcross);
    std::printf("%-34s", "");
    for (const char* n : kMethodNames) std::printf("%21s", n);
    std::printf("\n");

    // 1-3: flat patches.
    std::vector<Row> patchRows = {{"1 patches failing (of 693)", {}}, {"1   with no dot", {}}, {"1   with no paper", {}},
                                  {"1 worst coverage error (points)", {}}, {"2 worst grey |a*|,|b*|", {}},
                                  {"3 mean dE00 (707 patches)", {}}, {"3 patches above dE00 2", {}}};
    for (int m = 0; m < kMethodCount; ++m) {
        const PatchFigures f = flatPatches(static_cast<Method>(m), dotsAcross);
        const double v[] = {double(f.failing), double(f.noDots), double(f.noPaper), f.worstCoverage, f.worstGreyAB,
                            f.meanDE, double(f.above2)};
        for (size_t i = 0; i < patchRows.size(); ++i) patchRows[i].figure[m] = v[i];
    }
    printRows(patchRows, "%21.3f");

    // 4: images.
    const Image images[] = {hueRamp(720, 360), photograph(600, 450), label(600, 400), pastelTiles(72)};
    const char* const names[] = {"4 S-CIELAB dE: hue ramp", "4 S-CIELAB dE: photograph", "4 S-CIELAB dE: label",
                                 "4 S-CIELAB dE: pastel tiles"};
    std::vector<Row> imageRows;
    Row mean{"4 S-CIELAB dE: mean of images", {}};
    for (int i = 0; i < 4; ++i) {
        const Image im = dotsAcross == 2 ? doubledAcross(images[i]) : images[i];
        const std::vector<Vec3> original = scielab(linearOfImage(im), dotsAcross);
        Row r{names[i], {}};
        for (int m = 0; m < kMethodCount; ++m) {
            r.figure[m] = meanDifference(scielab(linearOfDots(halftone(im, static_cast<Method>(m), dotsAcross)), dotsAcross),
                                         original);
            mean.figure[m] += r.figure[m] / 4;
        }
        imageRows.push_back(r);
    }
    imageRows.push_back(mean);
    printRows(imageRows, "%21.4f");
    // The new method against the best reference, per image.
    std::printf("%-34s", "4 new / best reference");
    for (const Row& r : imageRows) {
        const double best = std::min({r.figure[kFloydSteinberg], r.figure[kJarvis], r.figure[kOstromoukhov]});
        std::printf(" %.4f", r.figure[kNew] / best);
    }
    std::printf("   (hue ramp, photograph, label, tiles, mean)\n");

    // 5: texture.
    std::vector<Row> textureRows;
    const int greyLevels[] = {5, 10, 20, 30, 40, 50};
    auto texturePatch = [&](int series, int percent) {
        return flatPatch(series, percent, 512 * dotsAcross, 512 + kSettleRows);
    };
    for (int p : greyLevels) {
        Row r{"5 anisotropy dB, grey " + std::to_string(p) + " %", {}};
        for (int m = 0; m < kMethodCount; ++m)
            r.figure[m] = anisotropy(halftone(texturePatch(0, p), static_cast<Method>(m), dotsAcross), dotsAcross);
        textureRows.push_back(r);
    }
    for (int s = 1; s <= 3; ++s) {
        Row r{std::string("5 anisotropy dB, ") + kSeries[s] + " 20 %", {}};
        for (int m = 0; m < kMethodCount; ++m)
            r.figure[m] = anisotropy(halftone(texturePatch(s, 20), static_cast<Method>(m), dotsAcross), dotsAcross);
        textureRows.push_back(r);
    }
    printRows(textureRows, "%21.2f");
    std::vector<Row> grainRows;
    for (int p : {5, 12, 20, 50}) {
        Row r{"5 graininess, grey " + std::to_string(p) + " %", {}};
        const Image im = flatPatch(0, p, 256 * dotsAcross, 256 + kSettleRows);
        for (int m = 0; m < kMethodCount; ++m) r.figure[m] = graininess(halftone(im, static_cast<Method>(m), dotsAcross), dotsAcross);
        grainRows.push_back(r);
    }
    printRows(grainRows, "%21.4f");
    std::printf("%-34s", "5 graininess new / best reference");
    for (const Row& r : grainRows) {
        const double best = std::min({r.figure[kFloydSteinberg], r.figure[kJarvis], r.figure[kOstromoukhov]});
        std::printf(" %.4f", r.figure[kNew] / best);
    }
    std::printf("   (5, 12, 20, 50 %%)\n");

    // The targets for the new method.
    auto bestReference = [](const Row& r) {
        return std::min({r.figure[kFloydSteinberg], r.figure[kJarvis], r.figure[kOstromoukhov]});
    };
    auto verdict = [](const char* target, double figure, bool met) {
        std::printf("  target %-58s %10.4f  %s\n", target, figure, met ? "met" : "NOT MET");
    };
    std::printf("-- targets, new method, %d dpi across --\n", 300 * dotsAcross);
    verdict("1 patches 1-99 % failing (no dot, no paper or off > 0.5)", patchRows[0].figure[kNew],
            patchRows[0].figure[kNew] == 0);
    verdict("1 worst coverage error <= 0.5 points", patchRows[3].figure[kNew], patchRows[3].figure[kNew] <= 0.5);
    verdict("2 worst grey |a*|, |b*| <= 0.5", patchRows[4].figure[kNew], patchRows[4].figure[kNew] <= 0.5);
    verdict("3 mean flat-patch dE00 <= 0.1", patchRows[5].figure[kNew], patchRows[5].figure[kNew] <= 0.1);
    const Row& meanRow = imageRows.back();
    verdict("4 mean S-CIELAB over images / best reference's < 1", meanRow.figure[kNew] / bestReference(meanRow),
            meanRow.figure[kNew] < bestReference(meanRow));
    double worstImage = 0;
    for (size_t i = 0; i + 1 < imageRows.size(); ++i)
        worstImage = std::max(worstImage, imageRows[i].figure[kNew] / bestReference(imageRows[i]));
    verdict("4 worst image / best reference there <= 1.02", worstImage, worstImage <= 1.02);
    double worstAnisotropy = -1e9;
    for (const Row& r : textureRows) worstAnisotropy = std::max(worstAnisotropy, r.figure[kNew]);
    verdict("5 worst anisotropy <= 2 dB", worstAnisotropy, worstAnisotropy <= 2.0);
    for (const Row& r : grainRows) {
        const std::string target = r.name.substr(2) + " / best reference <= 1.1";
        verdict(target.c_str(), r.figure[kNew] / bestReference(r), r.figure[kNew] <= 1.1 * bestReference(r));
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Same bytes, speed.

uint64_t hashOf(const Dots& d) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : d.inks) h = (h ^ b) * 1099511628211ull;
    return h;
}

void sameBytes() {
    const Image im = photograph(600, 450);
    for (int across : {1, 2}) {
        const Image in = across == 2 ? doubledAcross(im) : im;
        const uint64_t first = hashOf(viaLibrary(in, HalftoneMethod::kHigh, across));
        bool same = true;
        int runs = 0;
        for (CpuPath path : {CpuPath::kBaseline, CpuPath::kAvx2, CpuPath::kAvx512, CpuPath::kBest})
            for (int threads : {0, 1, 2, 8}) {
                same = same && hashOf(viaLibrary(in, HalftoneMethod::kHigh, across, threads, path)) == first;
                ++runs;
            }
        std::printf("7 same bytes at %d dpi across: %s (%d runs: every processor path x 0, 1, 2, 8 threads)\n",
                    300 * across, same ? "yes" : "NO", runs);
    }
}

class NullSink : public dotplan::DotRowSink {
public:
    int begin(int) override { return 1; }
    int rowDone(int, int32_t, const uint8_t* const*) override { return 1; }
};

double passSeconds(const Image& im, HalftoneMethod method, int across) {
    MemorySource source(im);
    dotplan::HalftoneOptions options;
    options.method = method;
    options.dotsAcross = across;
    options.threads = 1;
    NullSink sink;
    const auto start = std::chrono::steady_clock::now();
    dotplan::halftoneImage(source, im.height, im.width, options, sink);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void speed() {
    const Image photo = photograph(2400, 3600);
    for (int across : {1, 2}) {
        const Image im = across == 2 ? doubledAcross(photo) : photo;
        double best[2] = {1e9, 1e9};
        for (int run = 0; run < 5; ++run) {
            best[0] = std::min(best[0], passSeconds(im, HalftoneMethod::kNormal, across));
            best[1] = std::min(best[1], passSeconds(im, HalftoneMethod::kHigh, across));
        }
        const double pixels = static_cast<double>(im.width) * im.height;
        std::printf("7 halftoning pass, one thread, %d x %d dots: -Q 1 %.2f ns/dot, -Q 2 %.2f ns/dot, ratio %.3f\n",
                    im.width, im.height, best[0] / pixels * 1e9, best[1] / pixels * 1e9, best[1] / best[0]);
    }
}

// An uncompressed RGB TIFF, one strip, little-endian.
void writeTiff(const Image& im, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) std::exit(1);
    const uint32_t bytes = static_cast<uint32_t>(im.rgb.size());
    const uint16_t n = 10;
    const uint32_t ifd = 8, bits = ifd + 2 + 12 * n + 4, data = bits + 6;
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {
            u16(static_cast<uint16_t>(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    std::fwrite("II*\0", 1, 4, f);
    u32(ifd);
    u16(n);
    entry(256, 4, 1, static_cast<uint32_t>(im.width));
    entry(257, 4, 1, static_cast<uint32_t>(im.height));
    entry(258, 3, 3, bits);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, data);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, static_cast<uint32_t>(im.height));
    entry(279, 4, 1, bytes);
    entry(284, 3, 1, 1);
    u32(0);
    u16(8);
    u16(8);
    u16(8);
    std::fwrite(im.rgb.data(), 1, im.rgb.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "table";
    if (mode == "table") {
        table(1);
        table(2);
        sameBytes();
    } else if (mode == "speed") {
        speed();
    } else if (mode == "budget" && argc > 3) {
        // The memory dotplan's check allows an image of ROWS x WIDTH dots, in MB.
        std::printf("%llu\n", static_cast<unsigned long long>(
                                  dotplan::halftoneBytesNeeded(std::strtoull(argv[2], nullptr, 10), std::strtoull(argv[3], nullptr, 10)) >> 20));
    } else if (mode == "write-photo" && argc > 2) {
        writeTiff(photograph(2400, 3600), argv[2]);
    } else if (mode == "write-images" && argc > 2) {
        const std::string dir = argv[2];
        writeTiff(hueRamp(720, 360), (dir + "/ramp.tif").c_str());
        writeTiff(photograph(600, 450), (dir + "/photo.tif").c_str());
        writeTiff(label(600, 400), (dir + "/label.tif").c_str());
        writeTiff(pastelTiles(72), (dir + "/tiles.tif").c_str());
    } else {
        std::fprintf(stderr, "usage: dotplan_print_quality [table | speed | budget ROWS WIDTH | write-photo FILE | write-images DIR]\n");
        return 2;
    }
    return 0;
}
