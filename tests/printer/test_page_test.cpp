// The test page: every ink combination, the ramps and the caption are on
// the label, whatever its size.
#include "test_page.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace dotplan::printer {
namespace {

TEST(TestPage, ShowsTheEightCombinationsRampsAndText) {
    struct Case {
        int width, height, dpi;
    } cases[] = {{1200, 1800, 300}, {2400, 1800, 600}, {600, 300, 300}, {1200, 300, 600}};
    for (const Case& c : cases) {
        const TestPage page(c.width, c.height, c.dpi, "DOTPLAN_300DPI 4 X 6 IN");
        std::set<std::array<unsigned char, 3>> colours;
        std::set<int> greys;
        int blackRowsBelowRamps = 0;
        std::vector<unsigned char> row(static_cast<size_t>(c.width) * 3);
        for (int y = 0; y < c.height; ++y) {
            page.drawRow(y, row.data());
            bool black = false;
            for (int x = 0; x < c.width; ++x) {
                const std::array<unsigned char, 3> p{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
                colours.insert(p);
                if (p[0] == p[1] && p[1] == p[2]) greys.insert(p[0]);
                if (p[0] == 0 && p[1] == 0 && p[2] == 0) black = true;
            }
            if (y > c.height * 3 / 4 && black) ++blackRowsBelowRamps;
        }
        // The eight corners of the RGB cube: each ink combination.
        for (unsigned char r : {0, 255})
            for (unsigned char g : {0, 255})
                for (unsigned char b : {0, 255})
                    EXPECT_TRUE(colours.count({r, g, b})) << c.width << "x" << c.height << ": " << int(r) << "," << int(g) << "," << int(b);
        // Eleven greys from white to black, and each ink's own ramp.
        EXPECT_EQ(greys.size(), 11u) << c.width << "x" << c.height;
        EXPECT_TRUE(colours.count({127, 255, 255})) << "cyan at 50 %";
        EXPECT_TRUE(colours.count({255, 127, 255})) << "magenta at 50 %";
        EXPECT_TRUE(colours.count({255, 255, 127})) << "yellow at 50 %";
        // The caption, in black, below the ramps.
        EXPECT_GT(blackRowsBelowRamps, 0) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace dotplan::printer
