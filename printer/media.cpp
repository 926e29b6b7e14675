// Label sizes of the printer application.
#include "media.h"

#include <cstdio>

#include "dotplan/dotplan.h"

namespace dotplan::printer {

const LabelSize kLabelSizes[] = {
    {"na_index-4x6_4x6in", "4 x 6 in"},
    {"oe_2x1-label_2x1in", "2 x 1 in"},
    {"oe_3x2-label_3x2in", "3 x 2 in"},
    {"oe_4x2-label_4x2in", "4 x 2 in"},
    {"oe_4x3-label_4x3in", "4 x 3 in"},
    {"om_62x100-label_62x100mm", "62 x 100 mm"},
    {"om_100x150-label_100x150mm", "100 x 150 mm"},
};
const int kLabelSizeCount = static_cast<int>(sizeof kLabelSizes / sizeof kLabelSizes[0]);

namespace {
// Hundredths of millimetres that `dots` at `dpi` fill, rounded down so that
// the raster of the largest size never passes the limit.
int hundredthsFor(long long dots, int dpi) { return static_cast<int>(dots * 2540 / dpi); }

std::string name(const char* prefix, int width, int length) {
    char text[96];
    std::snprintf(text, sizeof text, "%s_%d.%02dx%d.%02dmm", prefix, width / 100, width % 100, length / 100,
                  length % 100);
    return text;
}
}  // namespace

int maxLabelWidth(int dpiAcross) { return hundredthsFor(DOTPLAN_MAX_ROW_DOTS_PACKBITS, dpiAcross); }
int maxLabelLength() { return hundredthsFor(DOTPLAN_MAX_ROWS, 300); }

std::string customMinName() { return name("custom_min", kMinLabelHundredthsMm, kMinLabelHundredthsMm); }
std::string customMaxName(int dpiAcross) { return name("custom_max", maxLabelWidth(dpiAcross), maxLabelLength()); }

}  // namespace dotplan::printer
