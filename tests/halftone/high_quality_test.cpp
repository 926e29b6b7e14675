// HalftoneMethod::kHigh as a print: every flat tone prints dots and leaves
// paper at the coverage asked for, greys come out neutral, and the dots are
// the same whatever the thread count, processor path or row source.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "halftone_lists.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

DotPlanes highQuality(const RgbImage& image, bool dpi600, int threads = 1, CpuPath path = CpuPath::kBest) {
    const ImageRows rows(image, dpi600);
    HalftoneOptions options;
    options.method = HalftoneMethod::kHigh;
    options.dotsAcross = dpi600 ? 2 : 1;
    options.threads = threads;
    options.cpuPath = path;
    DotPlanes planes;
    EXPECT_EQ(halftoneImage(rows, image.height, rows.width(), options, planes).code, HalftoneCode::kOk);
    return planes;
}

// p % of ink is the channel value round(255 (1 - p / 100)).
uint8_t valueOf(int percent) { return static_cast<uint8_t>(std::lround(255.0 * (1.0 - percent / 100.0))); }

struct Series {
    const char* name;
    bool ink[3];
};
const Series kSeries[] = {{"grey", {true, true, true}},   {"cyan", {true, false, false}},
                          {"magenta", {false, true, false}}, {"yellow", {false, false, true}},
                          {"blue", {true, true, false}},   {"green", {true, false, true}},
                          {"red", {false, true, true}}};

RgbImage patch(const Series& s, int percent, int size) {
    const uint8_t v = valueOf(percent);
    return RgbImage::filled(size, size, s.ink[0] ? v : 255, s.ink[1] ? v : 255, s.ink[2] ? v : 255);
}

struct Printed {
    double coverage[3] = {0, 0, 0};  // share of positions with each ink
    bool anyDot = false;
    bool anyPaper = false;           // a position with no ink at all
};

Printed printedOf(const DotPlanes& planes) {
    Printed p;
    size_t inked[3] = {0, 0, 0};
    for (int32_t r = 0; r < planes.rows(); ++r)
        for (int32_t x = 0; x < planes.width(); ++x) {
            bool none = true;
            for (int i = 0; i < 3; ++i)
                if (planes.row(i, r)[x] != 0) {
                    ++inked[i];
                    none = false;
                }
            p.anyDot = p.anyDot || !none;
            p.anyPaper = p.anyPaper || none;
        }
    const double n = static_cast<double>(planes.rows()) * planes.width();
    for (int i = 0; i < 3; ++i) p.coverage[i] = inked[i] / n;
    return p;
}

// No tone from 1 to 99 % is lost to paper or to solid ink, and each ink's
// coverage is the one asked for within half a point; paper stays bare and
// full ink solid.
TEST(HighQuality, EveryFlatToneShowsDotsAndPaperAtItsCoverage) {
    for (bool dpi600 : {false, true})
        for (const Series& s : kSeries) {
            SCOPED_TRACE(testing::Message() << s.name << (dpi600 ? " at 600 dpi" : ""));
            EXPECT_FALSE(printedOf(highQuality(patch(s, 0, 64), dpi600)).anyDot);
            const Printed full = printedOf(highQuality(patch(s, 100, 64), dpi600));
            for (int i = 0; i < 3; ++i) EXPECT_EQ(full.coverage[i], s.ink[i] ? 1.0 : 0.0) << "ink " << i;
        }
    for (bool dpi600 : {false, true})
        for (const Series& s : kSeries)
            for (int percent : {1, 2, 5, 12, 35, 50, 65, 88, 95, 98, 99}) {
                SCOPED_TRACE(testing::Message() << s.name << " " << percent << " %" << (dpi600 ? " at 600 dpi" : ""));
                const RgbImage image = patch(s, percent, 256);
                const Printed p = printedOf(highQuality(image, dpi600));
                EXPECT_TRUE(p.anyDot);
                EXPECT_TRUE(p.anyPaper);
                const double asked = 1.0 - valueOf(percent) / 255.0;
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.coverage[i], s.ink[i] ? asked : 0.0, 0.005) << "ink " << i;
            }
}

// The mean colour of a grey patch, with ideal inks mixing in reflectance,
// through the sRGB primaries (D65) into CIELAB: a* and b* within 0.5.
TEST(HighQuality, GreysPrintNeutral) {
    const auto lab = [](const double rgb[3], double out[3]) {
        const double xyz[3] = {0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2],
                               0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2],
                               0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]};
        // White is paper: reflectance 1 in every channel.
        const double white[3] = {0.4124564 + 0.3575761 + 0.1804375, 0.2126729 + 0.7151522 + 0.0721750,
                                 0.0193339 + 0.1191920 + 0.9503041};
        double f[3];
        for (int i = 0; i < 3; ++i) {
            const double t = xyz[i] / white[i];
            f[i] = t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
        }
        out[0] = 116.0 * f[1] - 16.0;
        out[1] = 500.0 * (f[0] - f[1]);
        out[2] = 200.0 * (f[1] - f[2]);
    };
    for (int percent = 1; percent <= 99; percent += 7) {
        SCOPED_TRACE(testing::Message() << "grey " << percent << " %");
        const Printed p = printedOf(highQuality(patch(kSeries[0], percent, 256), false));
        // Ideal inks mix linearly: the mean reflectance of a channel is the
        // share of positions without its ink.
        const double reflectance[3] = {1.0 - p.coverage[0], 1.0 - p.coverage[1], 1.0 - p.coverage[2]};
        double mixed[3] = {0, 0, 0};
        lab(reflectance, mixed);
        EXPECT_LE(std::fabs(mixed[1]), 0.5);
        EXPECT_LE(std::fabs(mixed[2]), 0.5);
    }
}

// The pass is the same on every thread count and processor path, and from
// conditioned rows as from rows separated by hand.
TEST(HighQuality, SameDotsOnAnyThreadCountCodePathAndRowSource) {
    for (bool dpi600 : {false, true}) {
        SCOPED_TRACE(dpi600 ? "600 dpi" : "300 dpi");
        RgbImage image = RgbImage::filled(97, 61, 255, 255, 255);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                image.set(x, y, static_cast<uint8_t>((x * 67 + y * 29) % 256), static_cast<uint8_t>((x * 31 + y * 83 + 90) % 256),
                          static_cast<uint8_t>((x / 9 + y / 7) % 2 ? 255 : (x * 13 + y * 57) % 256));
        const std::vector<uint8_t> expected = planeBytes(highQuality(image, dpi600));
        for (CpuPath path : {CpuPath::kBaseline, CpuPath::kAvx2, CpuPath::kAvx512}) {
            if (!cpuHas(path)) continue;
            for (int threads : {0, 1, 2, 8}) {
                SCOPED_TRACE(testing::Message() << "code path " << static_cast<int>(path) << ", " << threads << " threads");
                EXPECT_TRUE(planeBytes(highQuality(image, dpi600, threads, path)) == expected);
            }
        }
        const int factor = dpi600 ? 2 : 1;
        HandBuiltLists lists(image.width * factor, image.height, [&](int x, int y) {
            const uint8_t* p = &image.pixels[3 * (static_cast<size_t>(y) * image.width + x / factor)];
            return Rgb{p[0], p[1], p[2]};
        });
        HalftoneOptions options;
        options.method = HalftoneMethod::kHigh;
        options.dotsAcross = factor;
        DotPlanes planes;
        ASSERT_EQ(halftoneSeparated(lists, image.height, image.width * factor, options, planes).code, HalftoneCode::kOk);
        EXPECT_TRUE(planeBytes(planes) == expected);
    }
}

}  // namespace
}  // namespace dotplan::test
