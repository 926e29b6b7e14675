// Job options into conversion settings.
#include "job_settings.h"

#include <cups/cups.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

namespace dotplan::printer {

namespace {

// Gives nullptr when the job didn't send the option, which callers treat as the default. The casts
// are needed because JobRequest keeps the options as a const void pointer while cupsGetOption
// wants a plain cups_option_t pointer.
const char* valueOf(const JobRequest& request, const char* name) {
    return cupsGetOption(name, request.numVendor, static_cast<cups_option_t*>(const_cast<void*>(request.vendor)));
}

// Sets `out` to the default first, so an absent option succeeds with it. `error` is written only
// on refusal.
bool readRange(const JobRequest& request, const VendorRange& range, int& out, std::string& error) {
    out = range.fallback;
    const char* text = valueOf(request, range.name);
    if (!text) return true;
    const char* end = text + std::strlen(text);
    int value = 0;
    const auto [next, ec] = std::from_chars(text, end, value);
    // The whole text must be the number: "12x" stops short of the end, an empty value has no
    // digits, and one too large for int sets ec instead of wrapping. All are refused, as
    // from_chars also refuses a leading space or plus sign.
    if (ec != std::errc() || next != end || value < range.low || value > range.high) {
        error = std::string(range.name) + "=" + text + " cannot be used: " + range.name + " is a whole number from " +
                std::to_string(range.low) + " to " + std::to_string(range.high);
        return false;
    }
    out = value;
    return true;
}

}  // namespace

int inkPercentForDarkness(int configured, int darkness) {
    const int level = std::clamp(configured + darkness, 0, 100);
    if (level >= 100) return 0;
    // Adding 5 before the division rounds to the nearest percent. Configured 50 with darkness 20
    // gives level 70, so 10 + 635 / 10 = 73; level 99 gives 99, so 100 is never returned here.
    return 10 + (level * 9 + 5) / 10;
}

bool settingsForJob(const JobRequest& request, dotplan_settings& settings, std::string& error) {
    // Must come first: every field not assigned below keeps what this call left in it.
    dotplan_settings_init(&settings, sizeof settings);

    const char* compression = valueOf(request, kDotCompression);
    if (!compression || std::strcmp(compression, "packbits") == 0) {
        settings.compression = 2;
    } else if (std::strcmp(compression, "pairs") == 0) {
        settings.compression = 1;
    } else {
        error = std::string(kDotCompression) + "=" + compression + " cannot be used: " + kDotCompression +
                " is packbits or pairs";
        return false;
    }

    settings.quality = request.quality == kPrintQualityHigh ? 2 : 1;

    if (const int ink = inkPercentForDarkness(request.darknessConfigured, request.darkness); ink != 0) {
        settings.ink_percent_given = 1;
        settings.ink_percent = ink;
    }

    int makeBlack = 0, addWhite = 0, gamma = 0, top = 0, bottom = 0;
    // The trim rows are checked even when dot-trim is off, so a bad dot-trim-top still refuses the
    // job. The first failing option stops the chain, and `error` names that one.
    if (!readRange(request, kDotMakeBlack, makeBlack, error) || !readRange(request, kDotAddWhite, addWhite, error) ||
        !readRange(request, kDotGamma, gamma, error) || !readRange(request, kDotTrimTop, top, error) ||
        !readRange(request, kDotTrimBottom, bottom, error))
        return false;
    // Each tone step at its default leaves every pixel as it is, so it is
    // left out, as the PPD's "Off".
    if (makeBlack != 0) {
        settings.make_black_given = 1;
        settings.make_black = makeBlack;
    }
    if (addWhite != 0) {
        settings.add_white_given = 1;
        settings.add_white = addWhite;
    }
    if (gamma != kDotGamma.fallback) {
        settings.gamma_given = 1;
        // As dotplan reads "-G 1.8": the decimal number in double precision,
        // narrowed to single precision.
        settings.gamma = static_cast<float>(gamma / 100.0);
    }

    // Absent or "false" leaves the trim fields alone, and the rows read above go unused. With
    // "true" both given flags are set even for 0 rows, because 0 is a real request here and not
    // "off" as it is for the tone steps.
    const char* trim = valueOf(request, kDotTrim);
    if (trim && std::strcmp(trim, "true") == 0) {
        settings.trim_header_given = 1;
        settings.trim_header = top;
        settings.trim_footer_given = 1;
        settings.trim_footer = bottom;
    } else if (trim && std::strcmp(trim, "false") != 0) {
        error = std::string(kDotTrim) + "=" + trim + " cannot be used: " + kDotTrim + " is true or false";
        return false;
    }
    return true;
}

}  // namespace dotplan::printer
