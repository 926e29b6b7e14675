// The conversion's own refusals, before any image memory is taken.
#include <gtest/gtest.h>

#include <string>

#include "app/conversion.h"
#include "halftone/memory_limit.h"

namespace dotplan::test {
namespace {

// The pixels alone come to 19200 * 999999 * 3 = 57599942400 bytes, about 54931 MB, and the row
// records lift the total above 55000 MB. The bounds of 55000 and 56000 below therefore fail if
// either share is left out of the estimate.
TEST(Conversion, RefusesAnImageLargerThanTheMemoryItMayTake) {
    // The largest image the limits let through: 19200 dots x 999999 rows,
    // three bytes a dot and the row records, above 55000 MB. No pixel is read.
    const MemoryLimit limit = currentMemoryLimit(0);
    // This has to come before the conversion: where that much memory is allowed, convertImage
    // could pass the refusal and read 19200-dot rows from a buffer of 3 bytes.
    if (limit.bytes > (uint64_t{56000} << 20)) GTEST_SKIP() << "this process could hold the image";
    const uint8_t pixel[3] = {};
    ImageView image;
    image.pixels = pixel;
    image.width = kMaxPairRowWidth;
    image.height = kMaxDotFileRows;
    image.stride = 0;
    MemorySink sink;
    RunReport report;
    convertImage(defaultRunSettings(), image, "huge.tif", sink, report);
    const std::string out = formatReport(report);
    EXPECT_EQ(report.exitStatus, 1);
    EXPECT_EQ(report.outcome, RunOutcome::kImageTooLarge);
    EXPECT_EQ(out.rfind("Image huge.tif is too large: halftoning it needs about ", 0), 0u) << out;
    // The 6 skips "about " itself; stoull then stops at the first character that is no digit, so
    // the unit after the number does no harm.
    const size_t at = out.find("about ") + 6;
    EXPECT_GT(std::stoull(out.substr(at)), 55000u) << out;
    EXPECT_LT(std::stoull(out.substr(at)), 56000u) << out;
    // The limit read at the top must agree, in kind and in whole MB, with the one the conversion
    // reports.
    EXPECT_TRUE(out.ends_with(std::string(" of memory, ") + memoryLimitWords(limit.kind) + " " +
                              std::to_string(limit.bytes >> 20) + " MB\n"))
        << out;
    EXPECT_TRUE(sink.bytes().empty());
}

TEST(Conversion, ImagesBeyondTheLimitsAreRefusedWithTheirMessage) {
    const uint8_t pixel[3] = {};
    struct Case {
        int32_t width, height, mode;
        bool dpi600;
        const char* message;
    };
    // In the second case 19100 dots would pass as they are; at 600 dpi they double to 38200, which
    // is over 38096.
    const Case cases[] = {
        {19201, 1, 1, false,
         "Cannot read im: rows of 19201 dots, more than the 19200 dots of a pair-encoded row (\"-C 2\" allows 38096)\n"},
        {19100, 1, 2, true, "Cannot read im: rows of 38200 dots, more than the 38096 dots of a PackBits row\n"},
        {4, 1000000, 1, false, "Cannot read im: 1000000 rows, more than the 999999 rows a dot file can hold\n"},
    };
    for (const Case& c : cases) {
        RunSettings settings = defaultRunSettings();
        settings.opt_Compress.value = c.mode;
        settings.opt_Resolution.value = c.dpi600 ? 600 : 300;
        ImageView image;
        image.pixels = pixel;
        image.width = c.width;
        image.height = c.height;
        MemorySink sink;
        RunReport report;
        convertImage(settings, image, "im", sink, report);
        EXPECT_EQ(formatReport(report), c.message);
        EXPECT_EQ(report.exitStatus, 1);
    }
}

}  // namespace
}  // namespace dotplan::test
