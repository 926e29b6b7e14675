// The labels the printer application offers: the label sizes of the
// print driver's PPD and the custom sizes up to what a dot file holds.
#pragma once

#include <string>

namespace dotplan::printer {

struct LabelSize {
    const char* pwgName;  // PWG self-describing name
    const char* label;    // the PPD's name for it
};

// The sizes of the PPD, in its order; 4 x 6 in (the PPD's default) first.
extern const LabelSize kLabelSizes[];
extern const int kLabelSizeCount;
constexpr int kDefaultLabelSize = 0;

// The smallest custom label, 0.25 in on either side (the PPD's 18 points).
constexpr int kMinLabelHundredthsMm = 635;

// The largest custom label at `dpiAcross` dots per inch across and 300 down
// (hundredths of millimetres): as wide as a PackBits row holds, as long as
// a dot file's row count.
int maxLabelWidth(int dpiAcross);
int maxLabelLength();

// "custom_min_..." and "custom_max_..." names for the media list.
std::string customMinName();
std::string customMaxName(int dpiAcross);

}  // namespace dotplan::printer
