// The printer application's job options, as IPP attributes, and the
// conversion settings they stand for.
#pragma once

#include <string>

#include "dotplan/dotplan.h"

namespace dotplan::printer {

// The vendor attributes of the drivers, with their ranges and defaults
// (the defaults are those of the print driver's PPD). Each name carries the
// "dot-" prefix so that none clashes with an IPP attribute.
struct VendorRange {
    const char* name;
    int low;
    int high;
    int fallback;  // the default
};
constexpr const char* kDotCompression = "dot-compression";  // keyword: packbits (default) or pairs
constexpr VendorRange kDotMakeBlack{"dot-make-black", 0, 100, 0};   // 0: off
constexpr VendorRange kDotAddWhite{"dot-add-white", 0, 200, 0};     // 0: off
constexpr VendorRange kDotGamma{"dot-gamma", 100, 300, 100};        // hundredths; 100 (1.00): off
constexpr const char* kDotTrim = "dot-trim";                        // boolean, default false
constexpr VendorRange kDotTrimTop{"dot-trim-top", 0, 2000, 0};      // white rows kept above
constexpr VendorRange kDotTrimBottom{"dot-trim-bottom", 0, 2000, 0};  // and below

// print-darkness: the levels, and the darkness configured by default (full
// ink, no ink table).
constexpr int kDarknessLevels = 91;
constexpr int kDarknessConfiguredDefault = 100;

// print-quality high halftones with the second method (quality 2); draft
// and normal with the default one.
constexpr int kPrintQualityHigh = 5;

// What a job asks for, as PAPPL hands it over.
struct JobRequest {
    int darknessConfigured = kDarknessConfiguredDefault;  // printer-darkness-configured, 0 to 100
    int darkness = 0;                                     // print-darkness, -100 to 100
    int quality = 4;                                      // print-quality: 3 draft, 4 normal, 5 high
    int numVendor = 0;                                    // the vendor options as name=value text
    const void* vendor = nullptr;                         // cups_option_t*
};

// The ink percentage for a darkness: the job's print-darkness added to the
// printer's printer-darkness-configured, limited to 0 to 100, then 10 % ink
// at 0 and 100 % at 100 in steps of 0.9 (rounded), so that each of the 91
// levels is one percent of ink. 100 is full ink: no ink table at all, as
// the PPD's default "Off". Returns 0 for that case.
int inkPercentForDarkness(int configured, int darkness);

// Fills `settings` (resolution 300: the page decides it) from the request,
// or returns false with the reason in `error`, naming the attribute, the
// value and what it takes.
bool settingsForJob(const JobRequest& request, dotplan_settings& settings, std::string& error);

}  // namespace dotplan::printer
