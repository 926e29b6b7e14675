// rastertodotplan run as the scheduler runs it, on CUPS raster written by
// libcups from known pixels; its dot files compared byte for byte with
// dotplan's for the same pixels in a TIFF written by libtiff.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "dotplan/dotplan.h"
#include "raster_writer.h"

namespace dotplan::test {
namespace {

// dotplan's dot file for the image with the given options.
Bytes dotplanBytes(const RgbImage& image, const std::vector<std::string>& options) {
    TempDir dir;
    const std::string tif = dir.file("in.tif");
    const std::string cmy = dir.file("out.cmy");
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns Bytes; after a failure the code goes on and the comparison in the
    // caller fails as well.
    EXPECT_TRUE(writeTiff(tif, image));
    std::vector<std::string> args = {"-I", tif, "-O", cmy};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult run = runExecutable(args);
    EXPECT_EQ(run.status, 0) << run.out;
    return readFileBytes(cmy);
}

Bytes concat(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The same settings said twice, once as the job options string the filter parses and once as
// dotplan's command line flags. A new case must keep both sides in step, or it compares two
// different jobs.
struct SameBytesCase {
    const char* name;
    bool doubled;  // the raster at 600x300 dpi with every pixel twice across
    const char* options;
    std::vector<std::string> dotplanOptions;
};

void PrintTo(const SameBytesCase& c, std::ostream* os) { *os << c.name; }

class SameBytesAsDotplan : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(SameBytesAsDotplan, OnStandardInput) {
    const SameBytesCase& c = GetParam();
    // The odd width of 101 becomes 202 in a doubled raster. dotplan gets the plain 101-pixel TIFF
    // with -D 600 instead, so equal bytes show that both routes reach the same dots.
    const RgbImage image = labelImage(101, 48);
    const RasterPage page = c.doubled ? pageDoubledAcross(image) : pageOf(image);
    const FilterRun run = runFilter(c.options, rasterBytes({page}));
    // A failed run stops here with the filter's messages, before its output is compared.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dotplanBytes(image, c.dotplanOptions));
    // The scheduler takes its page accounting from PAGE: lines, page number and then copies, so a
    // page reported twice is as wrong as one left out.
    EXPECT_EQ(countOf(run.err, "PAGE: 1 1\n"), 1) << run.err;
    EXPECT_EQ(countOf(run.err, "ERROR:"), 0) << run.err;
}

// The flags pair up as -C 2 for PackBits and -C 1 for Pairs, -P for InkPercent, -G for DotGamma,
// -B for MakeBlack, -W for AddWhite, -H for TrimTop, -F for TrimBottom and -Q for the print
// quality. PackBits is what a job without DotCompression gets. An Off or None leaves the flag out,
// whereas 0 is a real value and is passed on, as in TrimBottom=0 and -F 0. Pairs600x300 names no
// Resolution, so there the page header alone decides on -D 600.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameBytesAsDotplan,
    ::testing::Values(
        SameBytesCase{"Defaults300", false, "", {"-C", "2"}},
        SameBytesCase{"Pairs300", false, "DotCompression=Pairs", {"-C", "1"}},
        SameBytesCase{"PackBits600x300", true, "Resolution=600x300dpi DotCompression=PackBits", {"-D", "600", "-C", "2"}},
        SameBytesCase{"Pairs600x300", true, "DotCompression=Pairs", {"-D", "600", "-C", "1"}},
        SameBytesCase{"ToneAndTrim", false,
                      "InkPercent=50 DotGamma=1.8 MakeBlack=40 AddWhite=20 TrimTop=10 TrimBottom=0",
                      {"-C", "2", "-P", "50", "-G", "1.8", "-B", "40", "-W", "20", "-H", "10", "-F", "0"}},
        SameBytesCase{"ToneAndTrim600x300", true, "DotCompression=Pairs InkPercent=100 DotGamma=3.0 TrimBottom=20",
                      {"-D", "600", "-C", "1", "-P", "100", "-G", "3.0", "-F", "20"}},
        SameBytesCase{"ValuesBetweenThePpdChoices", false, "InkPercent=35 DotGamma=2.05 AddWhite=7 TrimTop=3",
                      {"-C", "2", "-P", "35", "-G", "2.05", "-W", "7", "-H", "3"}},
        SameBytesCase{"OffIsNotGiven", false, "InkPercent=Off DotGamma=off MakeBlack=None AddWhite=Off TrimTop=Off",
                      {"-C", "2"}},
        SameBytesCase{"PrintQualityHigh", false, "cupsPrintQuality=High InkPercent=60", {"-C", "2", "-Q", "2", "-P", "60"}},
        SameBytesCase{"PrintQualityHigh600x300", true, "Resolution=600x300dpi cupsPrintQuality=high",
                      {"-D", "600", "-C", "2", "-Q", "2"}},
        SameBytesCase{"PrintQualityDraft", false, "cupsPrintQuality=Draft", {"-C", "2", "-Q", "1"}},
        SameBytesCase{"PrintQualityNormal", false, "cupsPrintQuality=Normal", {"-C", "2", "-Q", "1"}},
        SameBytesCase{"IppPrintQualityHighAlone", false, "print-quality=5", {"-C", "2", "-Q", "2"}},
        SameBytesCase{"IppPrintQualityNormalAlone", false, "print-quality=4", {"-C", "2", "-Q", "1"}},
        // The name the option had before, as jobs for older queues give it.
        SameBytesCase{"FormerGammaName", false, "Gamma=2.2", {"-C", "2", "-G", "2.2"}},
        SameBytesCase{"DotGammaOverFormerName", false, "Gamma=3.0 DotGamma=1.5", {"-C", "2", "-G", "1.5"}},
        // CUPS's own image gamma, in thousandths, and other values not ours
        // under that name are left to CUPS.
        SameBytesCase{"CupsGammaLeftToCups", false, "gamma=1800 InkPercent=70", {"-C", "2", "-P", "70"}},
        SameBytesCase{"FormerNameOutOfRangeLeftToCups", false, "Gamma=0.5", {"-C", "2"}},
        SameBytesCase{"KeepNoRows", false, "TrimTop=0 TrimBottom=0 MakeBlack=100", {"-C", "2", "-H", "0", "-F", "0", "-B", "100"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Filter, ReadsTheFileArgumentAndEveryRasterKind) {
    const RgbImage image = labelImage(64, 40);
    // Computed once, because the way the raster is packed must not show in the dots: all three
    // kinds have to give these same bytes.
    const Bytes expected = dotplanBytes(image, {"-C", "2"});
    TempDir dir;
    for (const cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG}) {
        SCOPED_TRACE(mode);
        RasterPage page = pageOf(image);
        // PWG Raster describes its colours as sRGB, so this pass also covers the second colour
        // space the filter accepts besides plain RGB.
        if (mode == CUPS_RASTER_WRITE_PWG) page.header.cupsColorSpace = CUPS_CSPACE_SRGB;
        const std::string file = dir.file("job.ras");
        writeFileBytes(file, rasterBytes({page}, mode));
        // Standard input is left empty, so the page can come from nowhere but the file argument.
        const FilterRun run = runFilter("", {}, file);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }
}

TEST(Filter, WritesOneDotFilePerPageInOrder) {
    const RgbImage first = labelImage(80, 30);
    const RgbImage second = labelImage(45, 52);
    // The middle page is at 600x300 dpi between two at 300x300, so resolution and size have to be
    // taken from each page's own header and not kept from the first one.
    const FilterRun run =
        runFilter("DotCompression=Pairs", rasterBytes({pageOf(first), pageDoubledAcross(second), pageOf(second)}));
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes firstDots = dotplanBytes(first, {"-C", "1"});
    // The expected stream is three complete dot files end to end, with nothing between them. The
    // last two show the same picture, yet differ because of their resolutions.
    EXPECT_EQ(run.out, concat(concat(firstDots, dotplanBytes(second, {"-D", "600", "-C", "1"})),
                              dotplanBytes(second, {"-C", "1"})));
    EXPECT_NE(run.err.find("PAGE: 1 1\n"), std::string::npos);
    EXPECT_NE(run.err.find("PAGE: 2 1\n"), std::string::npos);
    EXPECT_NE(run.err.find("PAGE: 3 1\n"), std::string::npos);
}

// dotplan.ppd with each `from` replaced by its `to` (every occurrence).
std::string changedPpd(const std::vector<std::pair<std::string, std::string>>& changes) {
    std::ifstream in(std::string(DOTPLAN_SOURCE_DIR) + "/cups/dotplan.ppd");
    std::stringstream text;
    text << in.rdbuf();
    std::string ppd = text.str();
    // The changes are applied in turn to the same text, so a later pair can match what an earlier
    // one produced. No `from` may be empty, as an empty one is found at every position and the
    // loop would not end.
    for (const auto& [from, to] : changes) {
        size_t at = ppd.find(from);
        // Without this check a reworded PPD would pass through unchanged, and the test using it
        // would no longer test what it says.
        EXPECT_NE(at, std::string::npos) << from;
        // The search goes on behind the inserted text, so a `to` that contains its own `from` is
        // not replaced again and again.
        for (; at != std::string::npos; at = ppd.find(from, at + to.size())) ppd.replace(at, from.size(), to);
    }
    return ppd;
}

// The queue's PPD gives the defaults; the job's options override them.
TEST(Filter, JobOptionsOverrideThePpdDefaults) {
    TempDir dir;
    const std::string ppdFile = dir.file("label.ppd");
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the filter opens it.
    std::ofstream(ppdFile) << changedPpd({{"*DefaultDotCompression: PackBits", "*DefaultDotCompression: Pairs"},
                                          {"*DefaultInkPercent: Off", "*DefaultInkPercent: 60"},
                                          {"*DefaultDotGamma: Off", "*DefaultDotGamma: 2.2"},
                                          {"*DefaultTrimTop: Off", "*DefaultTrimTop: 10"}});
    const RgbImage image = labelImage(70, 40);
    const Bytes raster = rasterBytes({pageOf(image)});

    FilterRun run = runFilter("", raster, "", {{"PPD", ppdFile}});
    ASSERT_EQ(run.status, 0) << run.err;
    // With an empty options string, all four changed defaults must come through from the PPD.
    EXPECT_EQ(run.out, dotplanBytes(image, {"-C", "1", "-P", "60", "-G", "2.2", "-H", "10"}));

    // Off in the job cancels a number from the PPD instead of counting as not given. TrimTop is
    // not mentioned, so its default of 10 still holds and -H 10 remains in the expected call.
    run = runFilter("DotCompression=PackBits InkPercent=Off DotGamma=Off", raster, "", {{"PPD", ppdFile}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dotplanBytes(image, {"-C", "2", "-H", "10"}));

    // A queue added with the PPD of before, whose keyword was Gamma.
    const std::string formerPpd = dir.file("former.ppd");
    // The order matters: "*DefaultGamma: Off" exists only once the first pair has turned DotGamma
    // into Gamma throughout the file.
    std::ofstream(formerPpd) << changedPpd({{"DotGamma", "Gamma"}, {"*DefaultGamma: Off", "*DefaultGamma: 1.5"}});
    run = runFilter("", raster, "", {{"PPD", formerPpd}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dotplanBytes(image, {"-C", "2", "-G", "1.5"}));
    // The job uses the present name while the PPD uses the former one; both mean the same setting,
    // and the job wins with 3.0 over 1.5.
    run = runFilter("DotGamma=3.0", raster, "", {{"PPD", formerPpd}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dotplanBytes(image, {"-C", "2", "-G", "3.0"}));
    // As a PPD default, a former Gamma out of range is an error, unlike Gamma=0.5 among the job
    // options, which is passed over as meant for CUPS. The message names the keyword as the PPD
    // spells it, not DotGamma.
    std::ofstream(formerPpd) << changedPpd({{"DotGamma", "Gamma"}, {"*DefaultGamma: Off", "*DefaultGamma: 4.0"}});
    run = runFilter("", raster, "", {{"PPD", formerPpd}});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERROR: Gamma=4.0 cannot be used: Gamma is Off or a number from 1.0 to 3.0\n"),
              std::string::npos)
        << run.err;

    // A PPD that is named but missing ends the job; falling back to built-in defaults would print
    // with settings the queue did not ask for.
    run = runFilter("", raster, "", {{"PPD", dir.file("missing.ppd")}});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("ERROR: The PPD file"), std::string::npos) << run.err;
}

// A PPD that is not a regular file is refused at once: a FIFO would
// otherwise hold the filter until something writes into it.
TEST(Filter, RefusesAPpdThatIsNotARegularFile) {
    TempDir dir;
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would never
    // return.
    ASSERT_EQ(mkfifo(dir.file("fifo.ppd").c_str(), 0600), 0);
    for (const auto& [ppd, kind] : std::vector<std::pair<std::string, std::string>>{
             {dir.file("fifo.ppd"), "a FIFO (named pipe)"}, {dir.path(), "a folder"}, {"/dev/null", "a character device"}}) {
        FilterProcess filter("", "", {{"PPD", ppd}});
        // The result of feed is not checked, because the filter may have refused the PPD and gone
        // before it takes any of the raster.
        filter.feed(rasterBytes({pageOf(labelImage(20, 10))}));
        filter.closeInput();
        EXPECT_EQ(filter.wait(30), 1) << ppd;
        EXPECT_TRUE(filter.out().empty()) << ppd;
        // The message has to name both the path and the kind of file, so that whoever reads the
        // log can see what the queue points to.
        EXPECT_NE(filter.err().find("ERROR: The PPD file " + ppd + " could not be read: it is " + kind +
                                    ", not a regular file\n"),
                  std::string::npos)
            << filter.err();
    }
}

TEST(Filter, RefusesOptionValuesItCannotUse) {
    // The raster itself is good, so the option value is the sole reason for a refusal and the
    // empty output shows that options are checked before any page is written.
    const Bytes raster = rasterBytes({pageOf(labelImage(20, 10))});
    // Most values lie just past a limit or are not numbers in the expected form: 101 for
    // MakeBlack, -1 for AddWhite, a comma in 1,5. Where the message goes on to state the accepted
    // range, its wording is part of the test; the shorter ones check just the start.
    for (const auto& [options, message] : std::vector<std::pair<std::string, std::string>>{
             {"DotCompression=Zip", "ERROR: DotCompression=Zip cannot be used: DotCompression is PackBits or Pairs\n"},
             {"InkPercent=5", "ERROR: InkPercent=5 cannot be used: InkPercent is Off or a whole number from 10 to 100\n"},
             {"DotGamma=3.5", "ERROR: DotGamma=3.5 cannot be used: DotGamma is Off or a number from 1.0 to 3.0\n"},
             {"DotGamma=1,5", "ERROR: DotGamma=1,5 cannot be used"},
             {"MakeBlack=101", "ERROR: MakeBlack=101 cannot be used"},
             {"AddWhite=-1", "ERROR: AddWhite=-1 cannot be used: AddWhite is Off or a whole number from 0 to 200\n"},
             {"TrimTop=ten", "ERROR: TrimTop=ten cannot be used"},
             {"TrimBottom=2001", "ERROR: TrimBottom=2001 cannot be used"},
             {"cupsPrintQuality=Best", "ERROR: cupsPrintQuality=Best cannot be used: cupsPrintQuality is Normal or High\n"}}) {
        SCOPED_TRACE(options);
        const FilterRun run = runFilter(options, raster);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty());
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
}

// One way to spoil the header of a page that is otherwise good. The message is the part between
// "Page 2 cannot be printed: " and the closing full stop, both of which the test adds.
struct RefusalCase {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing; each changes the
    // header in place.
    void (*change)(cups_page_header2_t&);
    // Matters for the width cases, since the two encodings have different limits and the message
    // depends on the one chosen.
    const char* compression;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Stores a number in an enum field of a header as a stream holds it,
// whether or not it is one of the enum's values.
template <typename Field>
void setPlainValue(Field& field, unsigned value) {
    // The copy below would write past the field, or fill just part of it, if the enum were not as
    // wide as unsigned.
    static_assert(sizeof(Field) == sizeof value);
    // Copying the bytes avoids a cast, which has undefined behaviour in C++ for a number outside
    // the range of an enum without a fixed underlying type.
    std::memcpy(&field, &value, sizeof value);
}

class RefusedPage : public ::testing::TestWithParam<RefusalCase> {};

// A refused page is an ERROR: line naming what the header holds and a
// non-zero exit; the pages before it stay written, nothing of it follows.
TEST_P(RefusedPage, AfterAGoodPage) {
    const RefusalCase& c = GetParam();
    const RgbImage image = labelImage(30, 12);
    RasterPage bad = pageOf(image);
    // The change comes before the pixels are sized, because it may alter the line length.
    c.change(bad.header);
    // The pixel data follows the changed header, so the stream stays well formed and the header is
    // the cause of the refusal. SixteenBits, for example, has 30 * 6 = 180 bytes per line and 12
    // rows, 2160 bytes. The cast makes the product size_t from the start.
    bad.pixels.assign(static_cast<size_t>(bad.header.cupsBytesPerLine) * bad.header.cupsHeight, 200);
    const std::string options = std::string("DotCompression=") + c.compression;
    const FilterRun run = runFilter(options, rasterBytes({pageOf(image), bad}));
    EXPECT_EQ(run.status, 1);
    // The good page is encoded with the case's own compression, so the reference needs the
    // matching -C.
    EXPECT_EQ(run.out, dotplanBytes(image, {"-C", std::string(c.compression) == "Pairs" ? "1" : "2"}));
    EXPECT_NE(run.err.find(std::string("ERROR: Page 2 cannot be printed: ") + c.message + ".\n"), std::string::npos)
        << run.err;
    // Page 1 alone is reported, so the refused page is not counted as printed.
    EXPECT_EQ(countOf(run.err, "PAGE: "), 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPage,
    ::testing::Values(
        RefusalCase{"SixteenBits",
                    [](cups_page_header2_t& h) {
                        // Depth, pixel size and line length change together to keep the header
                        // consistent: three colours of 16 bits are 48 bits, or 6 bytes a pixel.
                        h.cupsBitsPerColor = 16;
                        h.cupsBitsPerPixel = 48;
                        h.cupsBytesPerLine = h.cupsWidth * 6;
                    },
                    "PackBits", "16 bits per colour; only 8-bit RGB can be printed"},
        RefusalCase{"Cmyk",
                    [](cups_page_header2_t& h) {
                        // Four inks of 8 bits make 32 bits, or 4 bytes a pixel, so the colour
                        // space is what the filter has to object to.
                        h.cupsColorSpace = CUPS_CSPACE_CMYK;
                        h.cupsBitsPerPixel = 32;
                        h.cupsBytesPerLine = h.cupsWidth * 4;
                    },
                    "PackBits", "colour space 6 (CMYK); only RGB (1) or sRGB (19) can be printed"},
        RefusalCase{"Grey", [](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_SW; }, "PackBits",
                    "colour space 18 (sW, grey); only RGB (1) or sRGB (19) can be printed"},
        RefusalCase{"Banded", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }, "PackBits",
                    "colour order 1 (banded); only chunky pixels (colour order 0) can be printed"},
        RefusalCase{"Planar", [](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; }, "Pairs",
                    "colour order 2 (planar); only chunky pixels (colour order 0) can be printed"},
        // Numbers that are none of the enum's values, as a stream may hold.
        RefusalCase{"ColourOrder4", [](cups_page_header2_t& h) { setPlainValue(h.cupsColorOrder, 4); }, "PackBits",
                    "colour order 4 (unknown); only chunky pixels (colour order 0) can be printed"},
        RefusalCase{"ColourOrderAllOnes",
                    [](cups_page_header2_t& h) { setPlainValue(h.cupsColorOrder, 0xFFFFFFFF); }, "Pairs",
                    "colour order 4294967295 (unknown); only chunky pixels (colour order 0) can be printed"},
        RefusalCase{"ColourSpace1200", [](cups_page_header2_t& h) { setPlainValue(h.cupsColorSpace, 1200); },
                    "PackBits", "colour space 1200 (unknown); only RGB (1) or sRGB (19) can be printed"},
        RefusalCase{"Resolution600x600",
                    [](cups_page_header2_t& h) { h.HWResolution[0] = h.HWResolution[1] = 600; }, "PackBits",
                    "a resolution of 600x600 dpi; only 300x300 and 600x300 dpi can be printed"},
        RefusalCase{"Resolution300x600", [](cups_page_header2_t& h) { h.HWResolution[1] = 600; }, "PackBits",
                    "a resolution of 300x600 dpi; only 300x300 and 600x300 dpi can be printed"},
        RefusalCase{"Resolution200", [](cups_page_header2_t& h) { h.HWResolution[0] = h.HWResolution[1] = 200; },
                    "Pairs", "a resolution of 200x200 dpi; only 300x300 and 600x300 dpi can be printed"},
        RefusalCase{"TooWideForPairs",
                    [](cups_page_header2_t& h) {
                        // One dot more than a Pairs row can hold. The message also gives the way
                        // out, since a PackBits row has room for this width.
                        h.cupsWidth = 19201;
                        h.cupsBytesPerLine = 19201 * 3;
                    },
                    "Pairs",
                    "19201 dots across; a row of count and value pairs holds at most 19200 dots "
                    "(DotCompression=PackBits takes 38096)"},
        RefusalCase{"TooWideForPackBits",
                    [](cups_page_header2_t& h) {
                        // One dot over the larger limit; no other encoding takes more, so this
                        // message offers no alternative.
                        h.cupsWidth = 38097;
                        h.cupsBytesPerLine = 38097 * 3;
                    },
                    "PackBits", "38097 dots across; a PackBits row holds at most 38096 dots"},
        RefusalCase{"TooWideAt600ForPairs",
                    [](cups_page_header2_t& h) {
                        // At 600 dpi an odd width is rounded up to a whole pair of dots before the
                        // limit is checked, which is why the message says 19202 for a header that
                        // says 19201.
                        h.HWResolution[0] = 600;
                        h.cupsWidth = 19201;
                        h.cupsBytesPerLine = 19201 * 3;
                    },
                    "Pairs",
                    "19202 dots across; a row of count and value pairs holds at most 19200 dots "
                    "(DotCompression=PackBits takes 38096)"}),
    [](const auto& info) { return std::string(info.param.name); });

// libcups itself refuses a header with no bytes per line or no rows; the
// job does not end there as if complete.
TEST(Filter, HeadersLibcupsRefusesAreErrors) {
    const RgbImage image = labelImage(30, 12);
    struct Case {
        cups_mode_t mode;
        bool noWidth;  // else no rows
        bool last;     // else a good page follows
    };
    for (const Case c : {Case{CUPS_RASTER_WRITE, true, true}, Case{CUPS_RASTER_WRITE, false, false},
                         Case{CUPS_RASTER_WRITE_COMPRESSED, true, false}, Case{CUPS_RASTER_WRITE_COMPRESSED, false, true},
                         Case{CUPS_RASTER_WRITE_COMPRESSED, true, true}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.noWidth ? ", width 0" : ", height 0")
                                        << (c.last ? ", last page" : ", a page after it"));
        RasterPage bad = pageOf(image);
        if (c.noWidth) {
            // The line length goes to zero along with the width, as no pixels make no bytes.
            bad.header.cupsWidth = 0;
            bad.header.cupsBytesPerLine = 0;
        } else {
            bad.header.cupsHeight = 0;
        }
        // A page without columns or rows has no pixel data; bytes left here would be taken for the
        // start of whatever follows the header.
        bad.pixels.clear();
        std::vector<RasterPage> pages = {pageOf(image), bad};
        // With a good page behind the bad one, the output must still end after page 1: the filter
        // does not skip ahead and carry on.
        if (!c.last) pages.push_back(pageOf(image));
        const FilterRun run = runFilter("", rasterBytes(pages, c.mode));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, dotplanBytes(image, {"-C", "2"}));
        // The same zeros are expected in both kinds of case, although just one of width and height
        // was set to zero: the numbers are not those of the header that was written.
        EXPECT_NE(run.err.find("ERROR: Page 2 cannot be printed: libcups cannot read its page header (0 bytes "
                               "per line, 0 rows,"),
                  std::string::npos)
            << run.err;
    }
}

// The widest rows each encoding takes are printed.
TEST(Filter, PrintsRowsAtTheEncodersLimits) {
    // Each width is exactly one below the one refused in the cases above, so together they pin
    // both limits from either side.
    for (const auto& [width, compression] : std::vector<std::pair<int, std::string>>{{19200, "Pairs"}, {38096, "PackBits"}}) {
        SCOPED_TRACE(compression);
        const RgbImage image = labelImage(width, 2);
        const FilterRun run = runFilter("DotCompression=" + compression, rasterBytes({pageOf(image)}));
        ASSERT_EQ(run.status, 0) << run.err;
        dotplan_dot_file_info info{};
        // The library's own checker reads the output back, so the file has to be valid as a whole
        // and not merely start with the right width.
        ASSERT_EQ(dotplan_check_dot_file(run.out.data(), run.out.size(), &info, nullptr), DOTPLAN_OK);
        EXPECT_EQ(info.dots_per_row, width);
    }
}

// Planes too large for a revision-1 header (Pairs) are refused with the
// way out; PackBits prints the same page.
TEST(Filter, PlanesOverTheRevisionOneFieldsAreRefusedWithTheWayOut) {
    // Noise 19,200 dots across: about 4,800 pair-encoded bytes a row, so 220
    // rows make planes of over a million bytes.
    RgbImage noise = RgbImage::filled(19200, 220, 0, 0, 0);
    // The seed is fixed, so the noise and with it the stream sizes are the same on every run.
    uint32_t state = 12345;
    for (auto& byte : noise.pixels) {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition, so the
        // overflow is intended.
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps, and regular data would encode too small to reach the limit.
        byte = static_cast<uint8_t>(state >> 24);
    }
    const Bytes raster = rasterBytes({pageOf(noise)});
    FilterRun run = runFilter("DotCompression=Pairs", raster);
    EXPECT_EQ(run.status, 1);
    // How large a plane gets is known only after encoding, so the empty output shows that nothing
    // is sent before the sizes have been checked.
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("ERROR: Page 1 cannot be printed: error: the cyan stream size "), std::string::npos)
        << run.err;
    // The size itself stands between the two searched parts and is left out, so the test does not
    // depend on the exact byte count.
    EXPECT_NE(run.err.find(" does not fit its 6-character header field (at most 999999); DotCompression=PackBits "
                           "writes a revision-2 header, whose size fields hold up to 99999999.\n"),
              std::string::npos)
        << run.err;
    run = runFilter("DotCompression=PackBits", raster);
    EXPECT_EQ(run.status, 0) << run.err;
    dotplan_dot_file_info info{};
    ASSERT_EQ(dotplan_check_dot_file(run.out.data(), run.out.size(), &info, nullptr), DOTPLAN_OK);
    // The revision-2 header has the wider size fields this page needs.
    EXPECT_EQ(info.revision, 2);
    EXPECT_EQ(info.rows, 220);
}

// At 600 dpi a row holds pairs of dots: a page of odd width gets one white
// pixel more on the right.
TEST(Filter, OddWidthAt600GetsOneWhitePixelMore) {
    RgbImage wide = labelImage(57, 20);
    RasterPage page = pageOf(wide);
    // Index 0 is the resolution across and index 1 the one down, so the page becomes 600x300 dpi
    // while keeping its 57 pixels.
    page.header.HWResolution[0] = 600;
    const FilterRun run = runFilter("", rasterBytes({page}));
    ASSERT_EQ(run.status, 0) << run.err;
    dotplan_dot_file_info info{};
    ASSERT_EQ(dotplan_check_dot_file(run.out.data(), run.out.size(), &info, nullptr), DOTPLAN_OK);
    EXPECT_EQ(info.horizontal_dpi, 600);
    // 57 is odd, so one pixel is added to fill the last pair: 58 dots. The number of rows is not
    // affected.
    EXPECT_EQ(info.dots_per_row, 58);
    EXPECT_EQ(info.rows, 20);
}

// A page that this process's memory cannot hold is refused from its header,
// before its pixels are read; one it can hold is printed under the same limit.
TEST(Filter, PageTooLargeForTheMemoryLimitIsRefusedBeforeItsPixels) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
    constexpr long kLimitMb = 60;
    // 4000 x 4000 pixels: 48 MB of pixels and 16 million dots.
    RasterPage big = pageOf(RgbImage::filled(1, 1, 255, 255, 255));
    // The header now claims 4000 x 4000 while the pixels are still those of a 1 x 1 image; that
    // does no harm, as none of them are written to the stream.
    big.header = rgbPageHeader(4000, 4000);
    const RgbImage small = labelImage(200, 100);
    // The last argument is the number of rows written of the last page. With 0 the stream ends
    // right behind the big header, so a filter that tried to read the pixels first would report a
    // page cut short instead of the memory message.
    Bytes job = rasterBytes({pageOf(small), big}, CUPS_RASTER_WRITE, 0);
    FilterRun run = runFilter("", job, "", {}, kLimitMb);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, dotplanBytes(small, {"-C", "2"}));
    // The estimate and the limit are numbers within the message and are not compared, as they
    // depend on how the need is worked out.
    EXPECT_NE(run.err.find("ERROR: Page 2 cannot be printed: its halftoning needs about "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(" MB of memory, the address space limit (ulimit -v) is "), std::string::npos) << run.err;
}

TEST(Filter, CutShortPageLeavesNothingOfItself) {
    const RgbImage image = labelImage(40, 30);
    // The first page is complete and the second stops after 17 of its 30 rows.
    const FilterRun run = runFilter("", rasterBytes({pageOf(image), pageOf(image)}, CUPS_RASTER_WRITE, 17));
    EXPECT_EQ(run.status, 1);
    // Seventeen good rows had arrived, yet none may show: the dots of a page are held back until
    // its last row has been read.
    EXPECT_EQ(run.out, dotplanBytes(image, {"-C", "2"}));
    EXPECT_NE(run.err.find("ERROR: Page 2 ended after 17 of its 30 rows; nothing of it was printed.\n"),
              std::string::npos)
        << run.err;
}

TEST(Filter, InputWithoutPagesIsAnError) {
    // No bytes at all gets its own wording, so that an earlier filter that produced nothing can be
    // told from one that produced the wrong format.
    FilterRun run = runFilter("", {});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("ERROR: The input is not CUPS raster: it is empty"), std::string::npos) << run.err;

    // The opening of a PDF file, a likely input when a queue is set up without the step that turns
    // documents into raster.
    const Bytes notRaster = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    run = runFilter("", notRaster);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("ERROR: The input is not CUPS raster"), std::string::npos) << run.err;

    // This is a valid raster stream that holds no page, so the format is accepted and the
    // complaint is about the missing pages; a job that prints nothing must not end as a success.
    run = runFilter("", rasterBytes({}));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("ERROR: No pages found.\n"), std::string::npos) << run.err;

    TempDir dir;
    run = runFilter("", {}, dir.file("missing.ras"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("ERROR: The raster file " + dir.file("missing.ras") + " could not be opened"),
              std::string::npos)
        << run.err;
}

TEST(Filter, WrongArgumentCountPrintsUsage) {
    // Three arguments are too few, as five are required and the file is optional. popen passes on
    // standard output alone, so standard error is merged into it to catch the usage text wherever
    // it is written.
    const std::string command = filterExecutable() + " 1 2 3 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    EXPECT_STREQ(line, "Usage: rastertodotplan job-id user title copies options [file]\n");
    // pclose waits for the command and returns a wait status, from which WEXITSTATUS takes the
    // exit code.
    EXPECT_EQ(WEXITSTATUS(pclose(pipe)), 1);
}

// SIGTERM while a page is being read: that page is not written, the pages
// before it are, the exit is non-zero, and the filter stops without waiting
// for the rest of its input.
TEST(Filter, SigtermInMidPageStopsWithoutWritingThePage) {
    const RgbImage image = labelImage(90, 60);
    // Needed before the filter starts, as its size tells how much output to wait for.
    const Bytes firstDots = dotplanBytes(image, {"-C", "2"});
    // The second page stops after 30 of its 60 rows, which leaves the filter waiting in the middle
    // of it.
    const Bytes halfJob = rasterBytes({pageOf(image), pageOf(image)}, CUPS_RASTER_WRITE, 30);
    // A temporary folder of its own for the filter, so that anything it leaves behind can be seen
    // at the end.
    TempDir tmp;
    FilterProcess filter("", "", {{"TMPDIR", tmp.path()}});
    ASSERT_TRUE(filter.feed(halfJob));
    // The signal must not be sent before page 1 is out completely; otherwise it could fall into
    // that page, and the expected output would depend on timing.
    ASSERT_TRUE(filter.readOutputUntil(firstDots.size(), 60)) << filter.err();
    filter.signal(SIGTERM);
    // The input stays open: the filter must not wait for the rest of the page.
    const int status = filter.wait(30);
    EXPECT_EQ(status, 1) << filter.err();
    EXPECT_EQ(filter.out(), firstDots);
    EXPECT_EQ(countOf(filter.err(), "PAGE: "), 1) << filter.err();
    EXPECT_NE(filter.err().find("INFO: Job cancelled"), std::string::npos) << filter.err();
    // A cancelled job is the user's wish, so it is logged as INFO and must not look like a fault,
    // even though the exit status is 1.
    EXPECT_EQ(filter.err().find("ERROR:"), std::string::npos) << filter.err();
    // Temporary files have to be gone on this path too, where the filter ends by a signal and not
    // at the end of its input.
    EXPECT_TRUE(listDir(tmp.path()).empty());
}

}  // namespace
}  // namespace dotplan::test
