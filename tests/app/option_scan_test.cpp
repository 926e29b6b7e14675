#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace dotplan {
namespace {

const std::string kError = "\nCommand Line Error:";

// The usage text as users see it: the text itself, then one more newline.
const std::string kUsageOutput =
    "\nDOTPLAN.EXE rev 3.3, 04-24-2020\n"
    "  ?  gives version and info\n"
    "  -D sets output Xdpi, 300 or 600\n"
    "  -I input file name\n"
    "  -O output file name\n"
    "  -H trim header white space, keep N rows\n"
    "  -F trim footer white space, keep N rows\n"
    "  -P ink percentage to use (0..100)\n"
    "  -B add white / adjust brightness\n"
    "  -G adjust Gamma (1.0..3.0)\n"
    "  -C compression algo (1,2)\n"
    "  -Q print quality, 1 normal or 2 high (1,2)\n"
    "\n";

struct ScanOutcome {
    int goesOn;
    int exitStatus;
    std::string out;
    RunSettings settings;
};

ScanOutcome scan(std::vector<std::string> args) {
    RunSettings settings = defaultRunSettings();
    args.insert(args.begin(), "dotplan");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = 12345;
    testing::internal::CaptureStdout();
    int goesOn = scanOptions(static_cast<int>(args.size()), argv.data(), settings, &status);
    setResolutionSwitch(settings);
    std::fflush(stdout);
    return {goesOn, status, testing::internal::GetCapturedStdout(), settings};
}

struct ScanCase {
    const char* title;
    std::vector<std::string> args;
    std::string out;
    std::function<void(const RunSettings&)> check;
};

// Test listings show the case by name.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.title; }

class OptionScanTable : public testing::TestWithParam<ScanCase> {};

TEST_P(OptionScanTable, SettingsAndMessages) {
    const ScanCase& c = GetParam();
    ScanOutcome outcome = scan(c.args);
    EXPECT_EQ(outcome.goesOn, 1);
    EXPECT_EQ(outcome.out, c.out);
    c.check(outcome.settings);
}

const ScanCase kScanCases[] = {
    {"NoArguments", {}, "",
     [](const RunSettings& s) {
         EXPECT_STREQ(s.opt_InputFile.value, "zezozaz.tif");
         EXPECT_STREQ(s.opt_OutputFile.value, "zezozaz.cmy");
         EXPECT_EQ(s.opt_Resolution.value, 300);
         EXPECT_EQ(s.opt_Compress.value, 1);
         EXPECT_EQ(s.opt_InkPercent.value, 100);
         EXPECT_EQ(s.opt_AdjGamma.value, 1.0f);
         EXPECT_EQ(s.dpi600, 0);
         EXPECT_EQ(s.opt_InputFile.given + s.opt_OutputFile.given + s.opt_Resolution.given +
                       s.opt_TrimHeader.given + s.opt_TrimFooter.given + s.opt_InkPercent.given +
                       s.opt_MakeBlack.given + s.opt_AdjGamma.given + s.opt_AddWhite.given + s.opt_Compress.given,
                   0);
     }},
    {"LowerCaseResolution600", {"-d", "600"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Resolution.value, 600);
         EXPECT_EQ(s.opt_Resolution.given, 1);
         EXPECT_EQ(s.dpi600, 1);
     }},
    {"Resolution400ReportedAndKept", {"-D", "400"}, kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Resolution.value, 400);
         EXPECT_EQ(s.opt_Resolution.given, 1);
         EXPECT_EQ(s.dpi600, 0);
     }},
    {"JoinedOptionSkipped", {"-D600", "--D", "/D", "-X", "5"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Resolution.value, 300);
         EXPECT_EQ(s.opt_Resolution.given, 0);
     }},
    {"InputTakesOptionLookingValue", {"-I", "-O", "out.cmy"}, "",
     [](const RunSettings& s) {
         EXPECT_STREQ(s.opt_InputFile.value, "-O");
         EXPECT_EQ(s.opt_InputFile.given, 1);
         EXPECT_EQ(s.opt_OutputFile.given, 0);
         EXPECT_STREQ(s.opt_OutputFile.value, "zezozaz.cmy");
     }},
    {"QuestionMarkAsInputName", {"-i", "?"}, "",
     [](const RunSettings& s) { EXPECT_STREQ(s.opt_InputFile.value, "?"); }},
    {"SecondInputNameWins", {"-I", "a.tif", "-o", "x.cmy", "-I", "b.tif"}, "",
     [](const RunSettings& s) {
         EXPECT_STREQ(s.opt_InputFile.value, "b.tif");
         EXPECT_STREQ(s.opt_OutputFile.value, "x.cmy");
         EXPECT_EQ(s.opt_OutputFile.given, 1);
     }},
    {"InkPercentBelowRange", {"-P", "5"}, kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_InkPercent.value, 5);
         EXPECT_EQ(s.opt_InkPercent.given, 1);
     }},
    {"InkPercent100SetsFlag", {"-p", "100"}, "",
     [](const RunSettings& s) { EXPECT_EQ(s.opt_InkPercent.given, 1); }},
    {"AcceptedRangeEnds",
     {"-H", "0", "-F", "2000", "-P", "10", "-B", "100", "-W", "200", "-c", "2", "-l", "2000", "-g", "3"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_TrimHeader.value, 0);
         EXPECT_EQ(s.opt_TrimFooter.value, 2000);
         EXPECT_EQ(s.opt_InkPercent.value, 10);
         EXPECT_EQ(s.opt_MakeBlack.value, 100);
         EXPECT_EQ(s.opt_AddWhite.value, 200);
         EXPECT_EQ(s.opt_Compress.value, 2);
         EXPECT_EQ(s.opt_AdjGamma.value, 3.0f);
     }},
    {"JustOutsideEveryRange",
     {"-h", "2001", "-f", "-1", "-P", "101", "-b", "101", "-w", "-1", "-C", "3", "-L", "2001", "-G", "0.99"},
     kError + kError + kError + kError + kError + kError + kError + kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_TrimHeader.value, 2001);
         EXPECT_EQ(s.opt_TrimFooter.value, -1);
         EXPECT_EQ(s.opt_InkPercent.value, 101);
         EXPECT_EQ(s.opt_MakeBlack.value, 101);
         EXPECT_EQ(s.opt_AddWhite.value, -1);
         EXPECT_EQ(s.opt_Compress.value, 3);
         EXPECT_EQ(s.opt_AdjGamma.value, 0.99f);
         EXPECT_EQ(s.opt_TrimHeader.given & s.opt_TrimFooter.given & s.opt_InkPercent.given &
                       s.opt_MakeBlack.given & s.opt_AddWhite.given & s.opt_Compress.given & s.opt_AdjGamma.given,
                   1);
     }},
    {"GammaOneIsOne", {"-G", "1"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_AdjGamma.value, 1.0f);
         EXPECT_EQ(s.opt_AdjGamma.given, 1);
     }},
    {"GammaOutOfRangeKept", {"-G", "3.5"}, kError,
     [](const RunSettings& s) { EXPECT_EQ(s.opt_AdjGamma.value, 3.5f); }},
    {"GammaNotANumberGivesZero", {"-G", "bright"}, kError,
     [](const RunSettings& s) { EXPECT_EQ(s.opt_AdjGamma.value, 0.0f); }},
    {"GammaNanReported", {"-G", "nan"}, kError,
     [](const RunSettings& s) { EXPECT_TRUE(std::isnan(s.opt_AdjGamma.value)); }},
    {"GammaInfinityReported", {"-G", "inf"}, kError,
     [](const RunSettings& s) { EXPECT_TRUE(std::isinf(s.opt_AdjGamma.value)); }},
    {"GammaNarrowedToFloat", {"-G", "2.2"}, "",
     [](const RunSettings& s) { EXPECT_EQ(s.opt_AdjGamma.value, 2.2f); }},
    {"AtoiLikeConversion", {"-D", "  +600dpi", "-H", "12abc", "-F", "rows"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Resolution.value, 600);
         EXPECT_EQ(s.opt_TrimHeader.value, 12);
         EXPECT_EQ(s.opt_TrimFooter.value, 0);
         EXPECT_EQ(s.opt_TrimFooter.given, 1);
     }},
    {"HugeNumbersClampAndAreReported", {"-D", "4294967596", "-H", "-99999999999"}, kError + kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Resolution.value, INT32_MAX);
         EXPECT_EQ(s.opt_TrimHeader.value, INT32_MIN);
         EXPECT_EQ(s.dpi600, 0);
     }},
    {"LengthOptionHasNoEffect", {"-L", "5"}, "",
     [](const RunSettings& s) { EXPECT_EQ(s.opt_TrimHeader.given + s.opt_TrimFooter.given, 0); }},
    {"LengthOutOfRangeOnlyReported", {"-L", "3000"}, kError, [](const RunSettings&) {}},
    {"LengthConsumesNextOption", {"-L", "-D", "600"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Resolution.given, 0);
         EXPECT_EQ(s.dpi600, 0);
     }},
    {"NegativeTrimKept", {"-H", "-5"}, kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_TrimHeader.value, -5);
         EXPECT_EQ(s.opt_TrimHeader.given, 1);
     }},
    {"LastOptionWithoutValue", {"-P", "50", "-P"}, kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_InkPercent.value, 50);
         EXPECT_EQ(s.opt_InkPercent.given, 1);
     }},
    {"LoneOptionWithoutValueLeavesFlag", {"-C"}, kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Compress.value, 1);
         EXPECT_EQ(s.opt_Compress.given, 0);
     }},
    {"QualityHigh", {"-Q", "2"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Quality.value, 2);
         EXPECT_EQ(s.opt_Quality.given, 1);
     }},
    {"LowerCaseQualityBackToNormal", {"-q", "2", "-q", "1"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Quality.value, 1);
         EXPECT_EQ(s.opt_Quality.given, 1);
     }},
    {"QualityNormalByDefault", {"-D", "600"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Quality.value, 1);
         EXPECT_EQ(s.opt_Quality.given, 0);
     }},
    {"LongestNamesFit", {"-I", std::string(1023, 'i'), "-O", std::string(1019, 'o')}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(std::string(s.opt_InputFile.value), std::string(1023, 'i'));
         EXPECT_EQ(std::string(s.opt_OutputFile.value), std::string(1019, 'o'));
     }},
};

INSTANTIATE_TEST_SUITE_P(Scan, OptionScanTable, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& info) { return info.param.title; });

TEST(OptionScan, UsageTextByteForByte) {
    for (const char* spelling : {"?", "-?"}) {
        ScanOutcome outcome = scan({spelling});
        EXPECT_EQ(outcome.goesOn, 0);
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_EQ(outcome.out, kUsageOutput);
    }
}

TEST(OptionScan, UsageAfterEarlierOptionsAndNothingAfter) {
    ScanOutcome outcome = scan({"-D", "400", "-I", "art.tif", "?", "-P", "5", "-I", "other.tif"});
    EXPECT_EQ(outcome.goesOn, 0);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.out, kError + kUsageOutput);
    EXPECT_STREQ(outcome.settings.opt_InputFile.value, "art.tif");
    EXPECT_EQ(outcome.settings.opt_InkPercent.given, 0);
}

TEST(OptionScan, NamesTooLongAreRefusedNotCut) {
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* option;
    };
    const Case cases[] = {
        {{"-I", std::string(1024, 'a')}, 1, "-I"},
        {{"-i", std::string(5000, 'a')}, 1, "-i"},
        {{"-O", std::string(1020, 'b')}, -1, "-O"},
        {{"-o", std::string(1023, 'b')}, -1, "-o"},
    };
    for (const Case& c : cases) {
        ScanOutcome outcome = scan(c.args);
        EXPECT_EQ(outcome.goesOn, 0);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus);
        EXPECT_NE(outcome.out.find(std::string("given with ") + c.option), std::string::npos) << outcome.out;
        EXPECT_STREQ(outcome.settings.opt_InputFile.value, "zezozaz.tif");
        EXPECT_STREQ(outcome.settings.opt_OutputFile.value, "zezozaz.cmy");
    }
}

// A quality other than 1 or 2 ends the run at once with status 2, naming
// the option and the value; the options after it are not looked at.
TEST(OptionScan, QualityOtherThanOneOrTwoIsRefused) {
    const std::vector<std::string> values = {"0", "3", "-1", "", "1.5", "2x", " 2", "02", "high", "2147483649"};
    for (const std::string& value : values) {
        for (const char* spelling : {"-Q", "-q"}) {
            SCOPED_TRACE(std::string(spelling) + " \"" + value + "\"");
            ScanOutcome outcome = scan({"-I", "in.tif", spelling, value, "-O", "out.cmy"});
            EXPECT_EQ(outcome.goesOn, 0);
            EXPECT_EQ(outcome.exitStatus, 2);
            EXPECT_EQ(outcome.out, std::string("The value given with ") + spelling + " is \"" + value + "\"; it must be 1 or 2\n");
            EXPECT_STREQ(outcome.settings.opt_OutputFile.value, "zezozaz.cmy");
        }
    }
    ScanOutcome missing = scan({"-Q"});
    EXPECT_EQ(missing.goesOn, 0);
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_EQ(missing.out, "The option -Q needs a value: 1 or 2\n");
}

TEST(OptionScan, SettingsDumpLines) {
    ScanOutcome outcome = scan({"-d", "600", "-I", "in.tif", "-G", "2.5", "-W", "7", "-C", "2"});
    ASSERT_EQ(outcome.goesOn, 1);
    testing::internal::CaptureStdout();
    printSettingsDump(outcome.settings, 11);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nSetup:\n"
              "  argc           =11\n"
              "  opt_InputFile  =1, in.tif\n"
              "  opt_OutputFile =0, zezozaz.cmy\n"
              "  opt_Resolution =1, 600, 1\n"
              "  opt_TrimHeader =0, 0\n"
              "  opt_TrimFooter =0, 0\n"
              "  opt_InkPercent =0, 100\n"
              "  opt_MakeBlack  =0, 0\n"
              "  opt_AdjGamma   =1, 2.500000\n"
              "  opt_AddWhite   =1, 7\n"
              "  opt_Compress   =1, 2\n"
              "\n");
}

}  // namespace
}  // namespace dotplan
