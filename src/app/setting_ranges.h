// The accepted values of every setting, in one table that the library's
// check, its range query and the command line's option scan all read.
//
// The names of each setting. The option letter, the C member, Python's
// keyword and the driver's PPD keyword are what callers use; the
// RunSettings field is the conversion's own; inside the stages a setting
// goes by the field's words (TrimSettings::header for opt_TrimHeader,
// ToneTables::inkPercent for opt_InkPercent, ...) or by what the stage
// makes of it.
//
//   option  RunSettings     C member      Python       PPD             in the stages
//   -D      opt_Resolution  resolution    dpi          Resolution      dpi600 (the 600-dpi switch),
//                                                                      DotFileFormat::dpi600,
//                                                                      Conditioning::doubled
//   -C      opt_Compress    compression   compression  DotCompression  the compression mode
//                                                                      (DotFileFormat::mode)
//   -H      opt_TrimHeader  trim_header   keep_top     TrimTop         TrimSettings::header
//   -F      opt_TrimFooter  trim_footer   keep_bottom  TrimBottom      TrimSettings::footer
//   -P      opt_InkPercent  ink_percent   ink_percent  InkPercent      ToneTables::inkPercent
//   -B      opt_MakeBlack   make_black    make_black   MakeBlack       Conditioning::makeBlack,
//                                                                      ::threshold
//   -W      opt_AddWhite    add_white     add_white    AddWhite        ToneTables::addWhite
//   -G      opt_AdjGamma    gamma         gamma        DotGamma        ToneTables::gamma
//                                                      (Gamma read too)
//   -Q      opt_Quality     quality       quality      cupsPrintQuality HalftoneOptions::method
//   -       halftoneThreads threads       threads      -               HalftoneOptions::threads
#pragma once

#include "dotplan/dotplan.h"

namespace dotplan {

struct SettingRange {
    dotplan_setting id;
    const char* name;     // the member of dotplan_settings
    char option;          // dotplan's option letter, 0 for none
    bool integer;
    double minimum;
    double maximum;
    double step;          // values minimum + k * step; 0 for any value between
    double defaultValue;  // what a run without the option uses
};

// In the order of the ids, the first of them 1.
inline constexpr SettingRange kSettingRanges[] = {
    {DOTPLAN_SETTING_RESOLUTION, "resolution", 'D', true, 300, 600, 300, 300},
    {DOTPLAN_SETTING_COMPRESSION, "compression", 'C', true, 1, 2, 1, 1},
    {DOTPLAN_SETTING_TRIM_HEADER, "trim_header", 'H', true, 0, 2000, 1, 0},
    {DOTPLAN_SETTING_TRIM_FOOTER, "trim_footer", 'F', true, 0, 2000, 1, 0},
    {DOTPLAN_SETTING_INK_PERCENT, "ink_percent", 'P', true, 10, 100, 1, 100},
    {DOTPLAN_SETTING_MAKE_BLACK, "make_black", 'B', true, 0, 100, 1, 0},
    {DOTPLAN_SETTING_ADD_WHITE, "add_white", 'W', true, 0, 200, 1, 0},
    {DOTPLAN_SETTING_GAMMA, "gamma", 'G', false, 1.0, 3.0, 0, 1.0},
    {DOTPLAN_SETTING_THREADS, "threads", 0, true, 0, 8, 1, 0},
    {DOTPLAN_SETTING_QUALITY, "quality", 'Q', true, 1, 2, 1, 1},
};
inline constexpr int kSettingCount = sizeof kSettingRanges / sizeof kSettingRanges[0];

constexpr const SettingRange& settingRange(dotplan_setting id) { return kSettingRanges[id - 1]; }

// Whether an int value is one the setting accepts.
constexpr bool integerAccepted(const SettingRange& range, long long value) {
    if (value < range.minimum || value > range.maximum) return false;
    const long long step = static_cast<long long>(range.step);
    return step <= 1 || (value - static_cast<long long>(range.minimum)) % step == 0;
}

// Whether a float value is one the setting accepts; not a number never is.
constexpr bool floatAccepted(const SettingRange& range, float value) {
    return value >= static_cast<float>(range.minimum) && value <= static_cast<float>(range.maximum);
}

}  // namespace dotplan
