// The job options of the printer application into conversion settings.
#include "job_settings.h"

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <string>
#include <vector>

namespace dotplan::printer {
namespace {

// Owns a CUPS option array built from name and value pairs. A JobRequest in the tests below only
// points at list, so the Options object is declared before the request and outlives the call that
// reads it.
struct Options {
    int count = 0;
    cups_option_t* list = nullptr;
    explicit Options(const std::vector<std::pair<const char*, const char*>>& pairs) {
        // cupsAddOption may move the array, hence the address of list, and returns the new length,
        // which goes back in as count for the next pair. A repeated name replaces the earlier
        // value and leaves count as it was.
        for (const auto& [name, value] : pairs) count = cupsAddOption(name, value, count, &list);
    }
    ~Options() { cupsFreeOptions(count, list); }
};

// The two levels are added, limited to 0 to 100, and mapped to 10 + 0.9 x level, rounded. A sum of
// 100 or more gives 0 instead of a percentage.
TEST(DarknessMapping, TenToHundredPercentInkOverTheLevels) {
    struct Case {
        int configured, darkness, ink;
    } cases[] = {
        {100, 0, 0},      // full ink: no ink table
        {100, 50, 0},     // no darker than full
        {100, -1, 99},    // 99 of 100: 10 + 89.1, rounded
        {100, -50, 55},   // 10 + 45
        {100, -100, 10},  // the lightest
        {0, 0, 10},
        {30, 40, 73},     // 70: 10 + 63
        {0, -100, 10},    // limited to 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(inkPercentForDarkness(c.configured, c.darkness), c.ink) << c.configured << " " << c.darkness;
    // Each of the levels below full ink is a percentage of its own.
    for (int level = 0; level < 100; ++level) {
        // Level 0 gives 10 and level 99 gives 99, so 0 stays free to mean full ink.
        EXPECT_GE(inkPercentForDarkness(level, 0), 10);
        EXPECT_LE(inkPercentForDarkness(level, 0), 99);
        if (level > 0) {
            // Equal neighbours are allowed: 100 levels share the 90 percentages from 10 to 99, so
            // some of them must coincide.
            EXPECT_GE(inkPercentForDarkness(level, 0), inkPercentForDarkness(level - 1, 0));
        }
    }
}

// No vendor attribute is set, and the untouched darkness levels come to full ink, so no ink
// percentage is given either.
TEST(JobSettings, DefaultsAreThoseOfThePpd) {
    JobRequest request;
    dotplan_settings settings;
    std::string error;
    ASSERT_TRUE(settingsForJob(request, settings, error)) << error;
    EXPECT_EQ(settings.compression, 2);
    EXPECT_EQ(settings.ink_percent_given, 0);
    EXPECT_EQ(settings.make_black_given, 0);
    EXPECT_EQ(settings.add_white_given, 0);
    EXPECT_EQ(settings.gamma_given, 0);
    EXPECT_EQ(settings.trim_header_given, 0);
    EXPECT_EQ(settings.trim_footer_given, 0);
    EXPECT_EQ(settings.quality, 1);
}

// The numbers are the IPP print-quality values: draft (3) and normal (4) share method 1, and only
// high (5) selects method 2.
TEST(JobSettings, HighPrintQualityIsTheSecondMethod) {
    const struct {
        int printQuality, quality;
    } cases[] = {{3, 1}, {4, 1}, {5, 2}};
    for (const auto& c : cases) {
        JobRequest request;
        request.quality = c.printQuality;
        dotplan_settings settings;
        std::string error;
        ASSERT_TRUE(settingsForJob(request, settings, error)) << error;
        EXPECT_EQ(settings.quality, c.quality) << "print-quality " << c.printQuality;
    }
}

TEST(JobSettings, VendorAttributesSetTheirSettings) {
    const Options options({{"dot-compression", "pairs"},
                           {"dot-make-black", "40"},
                           {"dot-add-white", "200"},
                           {"dot-gamma", "180"},
                           {"dot-trim", "true"},
                           {"dot-trim-bottom", "10"}});
    JobRequest request;
    request.darkness = -30;
    request.numVendor = options.count;
    request.vendor = options.list;
    dotplan_settings settings;
    std::string error;
    ASSERT_TRUE(settingsForJob(request, settings, error)) << error;
    EXPECT_EQ(settings.compression, 1);
    EXPECT_EQ(settings.ink_percent_given, 1);
    // The request's own configured level is 100, so -30 leaves 70: 10 + 63 = 73.
    EXPECT_EQ(settings.ink_percent, 73);
    EXPECT_EQ(settings.make_black_given, 1);
    EXPECT_EQ(settings.make_black, 40);
    EXPECT_EQ(settings.add_white_given, 1);
    EXPECT_EQ(settings.add_white, 200);
    EXPECT_EQ(settings.gamma_given, 1);
    // The attribute counts in hundredths, 180 for 1.8. The comparison is exact, so the conversion
    // has to end on this very float.
    EXPECT_EQ(settings.gamma, 1.8f);  // as atof("1.8") narrowed
    EXPECT_EQ(settings.trim_header_given, 1);
    // dot-trim switches on both ends. dot-trim-top is not among the options, so the header trim is
    // given with 0.
    EXPECT_EQ(settings.trim_header, 0);
    EXPECT_EQ(settings.trim_footer_given, 1);
    EXPECT_EQ(settings.trim_footer, 10);
    EXPECT_EQ(dotplan_settings_check(&settings, nullptr), DOTPLAN_OK);
}

// Each tone step has a neutral value that counts as not given: 0 for black and white, 100 (a gamma
// of 1.0) for gamma. With dot-trim false, the 20 for the top is accepted but has no effect.
TEST(JobSettings, OffValuesLeaveTheToneStepsOut) {
    const Options options({{"dot-make-black", "0"}, {"dot-add-white", "0"}, {"dot-gamma", "100"}, {"dot-trim", "false"},
                           {"dot-trim-top", "20"}});
    JobRequest request;
    request.numVendor = options.count;
    request.vendor = options.list;
    dotplan_settings settings;
    std::string error;
    ASSERT_TRUE(settingsForJob(request, settings, error)) << error;
    EXPECT_EQ(settings.make_black_given + settings.add_white_given + settings.gamma_given + settings.trim_header_given +
                  settings.trim_footer_given,
              0);
}

// Each value is tried alone: unknown keywords, numbers just outside their range, and text that is
// not wholly an integer. The trim lengths are refused although dot-trim is not set, so they are
// checked even when trimming is off.
TEST(JobSettings, BadValuesAreRefusedByName) {
    const std::pair<const char*, const char*> cases[] = {
        {"dot-compression", "lzw"}, {"dot-make-black", "101"}, {"dot-make-black", "-1"}, {"dot-add-white", "ten"},
        {"dot-gamma", "99"},        {"dot-gamma", "1.8"},      {"dot-gamma", "301"},     {"dot-trim", "yes"},
        {"dot-trim-top", "2001"},   {"dot-trim-bottom", "5x"},
    };
    for (const auto& [name, value] : cases) {
        const Options options(std::vector<std::pair<const char*, const char*>>{{name, value}});
        JobRequest request;
        request.numVendor = options.count;
        request.vendor = options.list;
        dotplan_settings settings;
        std::string error;
        EXPECT_FALSE(settingsForJob(request, settings, error)) << name << "=" << value;
        // The message must quote the option as the user would write it, such as dot-gamma=99.
        EXPECT_NE(error.find(std::string(name) + "=" + value), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace dotplan::printer
