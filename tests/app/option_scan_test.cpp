/*
 * Tests how a command line becomes run settings: which values are taken, which are only reported,
 * which refuse the run, and what text and exit status come out. The scanning tests go through
 * scan(), which builds an argv, runs scanOptions on fresh default settings and packs the result
 * and the settings into one ScanOutcome. Command lines that lead on to a conversion sit mostly in
 * a table whose rows carry their own check function. Separate tests cover the other endings
 * (usage, help, version, refusal), the warnings, the layout of the help text and the settings
 * dump. The tests share constants only, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace dotplan {
namespace {

// There is no newline at the end, so several reports run straight on from each other; the tests
// expect that by adding kError once per reported value. It must stay defined above kScanCases,
// which copies it during initialisation, because objects in one source file are initialised in the
// order they are defined.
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
    "\n";

// What one scan left behind. The settings are included even when the run does not go on, so tests
// can check which values were taken before a refusal or a usage request.
struct ScanOutcome {
    // 1 only when the scan ended in ScanEnd::kConvert; usage, help, version and refusals all give
    // 0.
    int goesOn;
    int exitStatus;
    std::string out;
    RunSettings settings;
    ScanEnd end;
    // Kept apart from out: an argument that is passed over adds a warning here, while out stays
    // empty, as the JoinedOptionSkipped row shows.
    std::vector<std::string> warnings;
};

// Runs scanOptions as main would, with a program name put in front of the given arguments. The
// arguments are taken by value because argv needs writable characters.
ScanOutcome scan(std::vector<std::string> args) {
    RunSettings settings = defaultRunSettings();
    args.insert(args.begin(), "dotplan");
    std::vector<char*> argv;
    // The pointers are gathered only after the insert above, since inserting moves the strings and
    // would leave earlier pointers dangling.
    for (auto& a : args) argv.push_back(a.data());
    // argv ends in a null pointer as it does in main, and the count passed on leaves it out: for
    // {"-D", "400"} the count is 3 and argv holds 4 pointers.
    argv.push_back(nullptr);
    const ScanResult result = scanOptions(static_cast<int>(args.size()), argv.data(), settings);
    return {result.end == ScanEnd::kConvert ? 1 : 0, result.exitStatus, result.text, settings, result.end,
            result.warnings};
}

// One table row: the arguments, the exact text expected, and a check on the settings that result.
struct ScanCase {
    // Also becomes the test's name, so it must be unique and made of letters, digits and
    // underscores only, as GoogleTest requires.
    const char* title;
    std::vector<std::string> args;
    std::string out;
    std::function<void(const RunSettings&)> check;
};

// Test listings show the case by name.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.title; }

class OptionScanTable : public testing::TestWithParam<ScanCase> {};

// Each row must go on to the conversion, even one that expects kError: a number outside its range
// is reported but does not stop the run. Rows that should be refused or print the usage belong in
// the tests further down.
TEST_P(OptionScanTable, SettingsAndMessages) {
    const ScanCase& c = GetParam();
    ScanOutcome outcome = scan(c.args);
    EXPECT_EQ(outcome.goesOn, 1);
    EXPECT_EQ(outcome.out, c.out);
    c.check(outcome.settings);
}

// To add a case, add a row; the suite below picks it up. The third member holds one kError for
// each value reported, so a row with two bad values needs kError + kError.
const ScanCase kScanCases[] = {
    {"NoArguments", {}, "",
     [](const RunSettings& s) {
         EXPECT_STREQ(s.opt_InputFile.value, "zezozaz.tif");
         EXPECT_STREQ(s.opt_OutputFile.value, "zezozaz.cmy");
         EXPECT_EQ(s.opt_Resolution.value, 300);
         EXPECT_EQ(s.opt_Compress.value, 1);
         EXPECT_EQ(s.opt_InkPercent.value, 100);
         EXPECT_EQ(s.opt_AdjGamma.value, 1.0f);
         EXPECT_EQ(s.dpi600(), 0);
         // The flags are added up so that one comparison covers them: the sum is 0 only if none of
         // these options was marked as given.
         EXPECT_EQ(s.opt_InputFile.given + s.opt_OutputFile.given + s.opt_Resolution.given +
                       s.opt_TrimHeader.given + s.opt_TrimFooter.given + s.opt_InkPercent.given +
                       s.opt_MakeBlack.given + s.opt_AdjGamma.given + s.opt_AddWhite.given + s.opt_Compress.given,
                   0);
     }},
    {"LowerCaseResolution600", {"-d", "600"}, "",
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_Resolution.value, 600);
         EXPECT_EQ(s.opt_Resolution.given, 1);
         EXPECT_EQ(s.dpi600(), 1);
     }},
    {"Resolution400ReportedAndKept", {"-D", "400"}, kError,
     [](const RunSettings& s) {
         // The value is kept although it was reported, and dpi600() stays 0 because 400 is not
         // 600.
         EXPECT_EQ(s.opt_Resolution.value, 400);
         EXPECT_EQ(s.opt_Resolution.given, 1);
         EXPECT_EQ(s.dpi600(), 0);
     }},
    {"JoinedOptionSkipped", {"-D600", "--D", "/D", "-X", "5"}, "",
     [](const RunSettings& s) {
         // None of these spellings counts as -D. The 5 after the unknown -X is passed over too,
         // not taken as a value for anything.
         EXPECT_EQ(s.opt_Resolution.value, 300);
         EXPECT_EQ(s.opt_Resolution.given, 0);
     }},
    {"InputTakesOptionLookingValue", {"-I", "-O", "out.cmy"}, "",
     [](const RunSettings& s) {
         // -I takes the next argument whatever it looks like. "-O" is used up as the name, so it
         // never acts as an option, and out.cmy is left over as a plain argument.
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
         // Both ends of each range are allowed. The -l 2000 on this command line has no setting to
         // check; the empty output shows that it was accepted.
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
         // Each value is just past one end of its range. There are eight reports but only seven
         // values to check, because -L is tested against its range and stored nowhere.
         EXPECT_EQ(s.opt_TrimHeader.value, 2001);
         EXPECT_EQ(s.opt_TrimFooter.value, -1);
         EXPECT_EQ(s.opt_InkPercent.value, 101);
         EXPECT_EQ(s.opt_MakeBlack.value, 101);
         EXPECT_EQ(s.opt_AddWhite.value, -1);
         EXPECT_EQ(s.opt_Compress.value, 3);
         EXPECT_EQ(s.opt_AdjGamma.value, 0.99f);
         // The flags are joined with & so that a single option not marked as given turns the
         // result to 0.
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
    {"GammaNarrowedToFloat", {"-G", "2.2"}, "",
     [](const RunSettings& s) { EXPECT_EQ(s.opt_AdjGamma.value, 2.2f); }},
    {"NumbersWithSignsAndZeros", {"-D", "+600", "-H", "-0", "-F", "007", "-G", "+2."}, "",
     [](const RunSettings& s) {
         // A plus sign, a negative zero, leading zeros and a bare trailing point are all accepted;
         // "007" is read as decimal 7.
         EXPECT_EQ(s.dpi600(), 1);
         EXPECT_EQ(s.opt_TrimHeader.value, 0);
         EXPECT_EQ(s.opt_TrimFooter.value, 7);
         EXPECT_EQ(s.opt_AdjGamma.value, 2.0f);
     }},
    {"GammaBelowOneReportedAndKept", {"-G", ".5"}, kError,
     [](const RunSettings& s) { EXPECT_EQ(s.opt_AdjGamma.value, 0.5f); }},
    {"HugeNumbersClampAndAreReported", {"-D", "4294967596", "-H", "-99999999999"}, kError + kError,
     [](const RunSettings& s) {
         // 4294967596 is 2^32 + 300. Cut to 32 bits it would become 300, a valid resolution, and
         // slip through without a report; clamping it to INT32_MAX keeps it outside the range.
         EXPECT_EQ(s.opt_Resolution.value, INT32_MAX);
         EXPECT_EQ(s.opt_TrimHeader.value, INT32_MIN);
         EXPECT_EQ(s.dpi600(), 0);
     }},
    {"LengthOptionHasNoEffect", {"-L", "5"}, "",
     [](const RunSettings& s) { EXPECT_EQ(s.opt_TrimHeader.given + s.opt_TrimFooter.given, 0); }},
    {"LengthOutOfRangeOnlyReported", {"-L", "3000"}, kError, [](const RunSettings&) {}},
    {"NegativeTrimKept", {"-H", "-5"}, kError,
     [](const RunSettings& s) {
         EXPECT_EQ(s.opt_TrimHeader.value, -5);
         EXPECT_EQ(s.opt_TrimHeader.given, 1);
     }},
    {"LastOptionWithoutValue", {"-P", "50", "-P"}, kError,
     [](const RunSettings& s) {
         // The second -P has no value after it. That is reported, but the 50 from the first one
         // stays in force and the run goes on.
         EXPECT_EQ(s.opt_InkPercent.value, 50);
         EXPECT_EQ(s.opt_InkPercent.given, 1);
     }},
    {"LoneOptionWithoutValueLeavesFlag", {"-C"}, kError,
     [](const RunSettings& s) {
         // With no earlier -C, the missing value leaves both the default and the given flag
         // untouched.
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
         // These are the longest names accepted. The limit for the output name is 4 characters
         // shorter, and NamesTooLongAreRefusedNotCut tries one character more for each.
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

// The scan stops at "?". The report for -D 400 comes before the usage text, while -P 5, which
// would have added another report, and the second -I are not looked at.
TEST(OptionScan, UsageAfterEarlierOptionsAndNothingAfter) {
    ScanOutcome outcome = scan({"-D", "400", "-I", "art.tif", "?", "-P", "5", "-I", "other.tif"});
    EXPECT_EQ(outcome.goesOn, 0);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.out, kError + kUsageOutput);
    EXPECT_STREQ(outcome.settings.opt_InputFile.value, "art.tif");
    EXPECT_EQ(outcome.settings.opt_InkPercent.given, 0);
}

// Values that are no number in their option's form, and gammas at or
// below 0: the run is refused, naming the option and the value.
TEST(OptionScan, ValuesThatAreNoNumberAreRefused) {
    struct Case {
        const char* option;
        const char* value;
    };
    // Several of these are numbers to a general parser but not here: exponents, hexadecimal,
    // "inf", "nan" and blanks on either side are refused. "-0" is well formed but is not above 0.
    // In the last pair -L takes "-D" as its value.
    const Case cases[] = {
        {"-G", "abc"}, {"-G", "1,8"}, {"-g", "1e0"}, {"-G", "inf"}, {"-G", "nan"}, {"-G", ""},   {"-G", "0x10"},
        {"-G", " 2"},  {"-G", "2 "},  {"-G", "."},   {"-G", "+"},   {"-G", "0"},   {"-G", "-1.5"}, {"-G", "0.0"},
        {"-G", "-0"},  {"-D", "600dpi"}, {"-d", " 600"}, {"-C", "0x10"}, {"-H", "12x"}, {"-F", "1e3"}, {"-P", "50.5"},
        {"-p", "abc"}, {"-B", ""},    {"-W", "+"},   {"-L", "--5"}, {"-l", "inf"}, {"-L", "-D"},
    };
    for (const Case& c : cases) {
        ScanOutcome outcome = scan({"-I", "in.tif", c.option, c.value, "-O", "out.cmy"});
        EXPECT_EQ(outcome.end, ScanEnd::kRefused) << c.option << " " << c.value;
        EXPECT_EQ(outcome.exitStatus, 2);
        EXPECT_EQ(outcome.out.rfind("error: ", 0), 0u) << outcome.out;
        // The message has to repeat the option as it was typed, so "-g" must not turn into "-G".
        EXPECT_NE(outcome.out.find(std::string(c.option) + " takes "), std::string::npos) << outcome.out;
        // The value is searched for with its quotes, so an empty value must show up as "".
        EXPECT_NE(outcome.out.find(std::string(1, '"').append(c.value).append(1, '"')), std::string::npos) << outcome.out;
        // The scan went on to the end: a later name is still taken.
        EXPECT_STREQ(outcome.settings.opt_OutputFile.value, "out.cmy");
    }
}

TEST(OptionScan, EveryRefusalIsNamedAfterTheRangeMessages) {
    ScanOutcome outcome = scan({"-D", "400", "-P", "abc", "-G", "0", "-C", "3"});
    EXPECT_EQ(outcome.end, ScanEnd::kRefused);
    // Range reports come first and refusals after, whatever the order of the arguments: -C 3
    // stands last, yet its kError is printed before the refusal of -P abc. The added newline ends
    // the line that the reports left open.
    EXPECT_EQ(outcome.out, kError + kError + "\n" +
                               "error: -P takes a whole number (10 to 100), not \"abc\"; nothing was read or written\n"
                               "error: -G takes a gamma above 0 (1.0 to 3.0), not \"0\"; nothing was read or written\n");
}

// "?" wins wherever it stands as an option, and the arguments before it are
// scanned as they always were: numbers as far as they go, the messages of
// values outside their ranges, no refusal.
TEST(OptionScan, UsageKeepsTheOldScanBeforeIt) {
    // "  +600dpi" reads as 600 and "12abc" as 12, both in range and so silent. "bright" and "x"
    // read as 0, outside their ranges, which gives the two reports. The -G 0 after "?" is not
    // scanned, so the gamma of 0 checked below comes from "bright".
    ScanOutcome outcome = scan({"-D", "  +600dpi", "-H", "12abc", "-G", "bright", "--help", "-P", "x", "?", "-G", "0"});
    EXPECT_EQ(outcome.end, ScanEnd::kUsage);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(outcome.out, kError + kError + kUsageOutput);
    EXPECT_EQ(outcome.settings.opt_Resolution.value, 600);
    EXPECT_EQ(outcome.settings.opt_TrimHeader.value, 12);
    EXPECT_EQ(outcome.settings.opt_InkPercent.value, 0);
    EXPECT_EQ(outcome.settings.opt_AdjGamma.value, 0.0f);
}

TEST(OptionScan, WhichRequestWins) {
    struct Case {
        std::vector<std::string> args;
        ScanEnd end;
    };
    // Usage wins even after --help, and a --version placed before --help wins over it and over a
    // refused value. Near misses such as "-help" and "--Help" are no requests. In the last case -h
    // takes "--help" as its value, which is no number, so the run is refused.
    const Case cases[] = {
        {{"--help"}, ScanEnd::kHelp},
        {{"--version"}, ScanEnd::kVersion},
        {{"-G", "abc", "--version", "--help"}, ScanEnd::kVersion},
        {{"--help", "-?", "--version"}, ScanEnd::kUsage},
        {{"-I", "--help", "-O", "--version"}, ScanEnd::kConvert},  // values, not options
        {{"-i", "?", "-o", "-?"}, ScanEnd::kConvert},
        {{"-V", "-help", "--Help", "--help"}, ScanEnd::kHelp},
        {{"-h", "--help"}, ScanEnd::kRefused},
    };
    for (const Case& c : cases) {
        ScanOutcome outcome = scan(c.args);
        EXPECT_EQ(outcome.end, c.end) << testing::PrintToString(c.args);
        // Refusals are left out because their status is not 0, and kConvert because no status is
        // expected of it here.
        if (c.end != ScanEnd::kConvert && c.end != ScanEnd::kRefused) {
            EXPECT_EQ(outcome.exitStatus, 0);
        }
        if (c.end == ScanEnd::kHelp) {
            EXPECT_EQ(outcome.out, helpText());
        }
        if (c.end == ScanEnd::kVersion) {
            EXPECT_EQ(outcome.out, versionText());
        }
    }
    EXPECT_STREQ(scan({"-I", "--help"}).settings.opt_InputFile.value, "--help");
}

// What the scan passes over gets a warning naming it and what was probably
// meant (printed only for a person watching).
TEST(OptionScan, WarningsForIgnoredArguments) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> warnings;
    };
    // The file ending decides the advice, in either case of letters: b.TIFF is taken for an input
    // although -I was given. A joined value is split off, with or without "=", so "-d=600" gives
    // "write -d 600". An option without a value gets a placeholder such as X. The split value is
    // not checked: "-P-5" still gives "write -P -5".
    const Case cases[] = {
        {{"-I", "a.tif", "-O", "a.cmy", "-D", "600"}, {}},
        {{"photo.tif", "out.cmy"},
         {"dotplan: ignored photo.tif: name the input with -I", "dotplan: ignored out.cmy: name the output with -O"}},
        {{"-I", "a.tif", "b.TIFF", "label"},
         {"dotplan: ignored b.TIFF: name the input with -I",
          "dotplan: ignored label: name the input with -I or the output with -O"}},
        {{"label"}, {"dotplan: ignored label: name the input with -I"}},
        {{"-D600", "-d=600", "--G", "-G2.2", "-Iart.tif", "-o-", "-P-5"},
         {"dotplan: ignored -D600: write -D 600", "dotplan: ignored -d=600: write -d 600",
          "dotplan: ignored --G: write -G X", "dotplan: ignored -G2.2: write -G 2.2",
          "dotplan: ignored -Iart.tif: write -I art.tif", "dotplan: ignored -o-: write -o -",
          "dotplan: ignored -P-5: write -P -5"}},
        {{"-V", "-v", "-version", "--V", "-help", "--h", "--usage"},
         {"dotplan: ignored -V: write --version for the version", "dotplan: ignored -v: write --version for the version",
          "dotplan: ignored -version: write --version for the version",
          "dotplan: ignored --V: write --version for the version", "dotplan: ignored -help: write --help for the options",
          "dotplan: ignored --h: write --help for the options", "dotplan: ignored --usage: write --help for the options"}},
        {{"--input", "-x", "-", ""},
         {"dotplan: ignored --input: not an option of dotplan (dotplan --help lists them)",
          "dotplan: ignored -x: not an option of dotplan (dotplan --help lists them)",
          "dotplan: ignored -: write -O - for the dot file on standard output",
          "dotplan: ignored \"\": an empty argument"}},
        {{"-h"}, {"dotplan: ignored -h: it needs a value, -h N (--help prints the options)"}},
        {{"-I", "a.tif", "-O"}, {"dotplan: ignored -O: it needs a value, -O FILE"}},
    };
    for (const Case& c : cases) {
        ScanOutcome outcome = scan(c.args);
        // Ignored arguments, and even an -O with nothing after it, do not stop the run.
        EXPECT_EQ(outcome.end, ScanEnd::kConvert);
        // The vectors are compared whole, so the warnings must come in the order of the arguments,
        // with none extra.
        EXPECT_EQ(outcome.warnings, c.warnings) << testing::PrintToString(c.args);
    }
}

// The help lists every option with its spellings, accepted values and
// default, the exit statuses and an example, within 79 columns.
TEST(OptionScan, HelpListsEveryOption) {
    const std::string help = helpText();
    struct Entry {
        const char* spellings;
        const char* values;
        const char* byDefault;  // "" for none
    };
    const Entry entries[] = {
        {"-I, -i FILE", "at most 1023 characters", "default zezozaz.tif"},
        {"-O, -o FILE", "at most 1019 characters", "default zezozaz.cmy"},
        {"-D, -d N", "300 or 600", "default 300"},
        {"-C, -c N", "1 or 2", "default 1"},
        {"-H, -h N", "0 to 2000", "default no trimming"},
        {"-F, -f N", "0 to 2000", "default no trimming"},
        {"-P, -p N", "10 to 100", "default 100 (off)"},
        {"-B, -b N", "0 to 100", "default 0 (off)"},
        {"-W, -w N", "0 to 200", "default 0 (off)"},
        {"-G, -g X", "1.0 to 3.0", "default 1.0 (off)"},
        {"-L, -l N", "0 to 2000", ""},
        {"'?', -?", "usage", ""},
        {"--help", "help", ""},
        {"--version", "version", ""},
    };
    // Each option on one line, its continuation lines joined to it.
    std::string joined;
    // A continuation line starts with a newline and 15 blanks, 16 characters in all. Those are
    // replaced by one blank; i moves on by 15 and the loop's own ++i skips the last one.
    for (size_t i = 0; i < help.size(); ++i) {
        if (help.compare(i, 16, "\n               ") == 0) {
            joined += ' ';
            i += 15;
        } else {
            joined += help[i];
        }
    }
    for (const Entry& e : entries) {
        // The newline and two blanks in front tie the match to the start of an entry, so an option
        // mentioned inside another description is not found by mistake.
        const size_t at = joined.find(std::string("\n  ") + e.spellings + " ");
        ASSERT_NE(at, std::string::npos) << e.spellings;
        // The search for the end starts at at + 1, since at itself is the newline before the
        // entry. If no newline follows, substr simply takes the rest of the text.
        const std::string entry = joined.substr(at, joined.find('\n', at + 1) - at);
        EXPECT_NE(entry.find(e.values), std::string::npos) << entry;
        // For an entry with no default this looks for "", which is found in any string, so the
        // check passes.
        EXPECT_NE(entry.find(e.byDefault), std::string::npos) << entry;
    }
    // An exit status of -1, which a too long output name gives, reaches a POSIX shell as 255, so
    // the help has to list that number.
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  255 "}) EXPECT_NE(help.find(status), std::string::npos);
    EXPECT_NE(help.find("\n  dotplan -D 600 -C 2 -H 20 -F 20 -I art.tif -O art.cmy\n"), std::string::npos);
    size_t start = 0;
    // nl - start is the line's length without its newline, so a line of exactly 79 characters
    // passes.
    for (size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1)
        EXPECT_LE(nl - start, 79u) << help.substr(start, nl - start);
}

TEST(OptionScan, NamesTooLongAreRefusedNotCut) {
    struct Case {
        std::vector<std::string> args;
        int exitStatus;
        const char* option;
    };
    // The first and third names are one character over their limits. The last, at 1023, would
    // still fit as an input name but not as an output name. The two options also differ in exit
    // status, 1 for input and -1 for output.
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
        // A refused name must leave no trace: the default stays, not the first part of the long
        // name.
        EXPECT_STREQ(outcome.settings.opt_InputFile.value, "zezozaz.tif");
        EXPECT_STREQ(outcome.settings.opt_OutputFile.value, "zezozaz.cmy");
    }
}

// A quality other than 1 or 2 is refused with status 2 before anything is
// read, naming the option and the value; so is -Q with nothing after it.
TEST(OptionScan, QualityOtherThanOneOrTwoIsRefused) {
    // The check is on the exact text, stricter than for other whole numbers: "02" is refused here,
    // while -F accepts "007" as 7.
    const std::vector<std::string> values = {"0", "3", "-1", "", "1.5", "2x", " 2", "02", "high", "2147483649"};
    for (const std::string& value : values) {
        for (const char* spelling : {"-Q", "-q"}) {
            SCOPED_TRACE(std::string(spelling) + " \"" + value + "\"");
            ScanOutcome outcome = scan({"-I", "in.tif", spelling, value, "-O", "out.cmy"});
            EXPECT_EQ(outcome.end, ScanEnd::kRefused);
            EXPECT_EQ(outcome.exitStatus, 2);
            // The whole text is compared, so no range report may come with the refusal; the
            // message starts without a newline because no report stands before it.
            EXPECT_EQ(outcome.out, std::string("error: ") + spelling + " takes a print quality (1 or 2), not \"" + value +
                                       "\"; nothing was read or written\n");
            EXPECT_EQ(outcome.settings.opt_Quality.value, 1);
        }
    }
    // Unlike -C or -P without a value, which only print kError and let the run go on, a bare -Q
    // refuses it.
    ScanOutcome missing = scan({"-Q"});
    EXPECT_EQ(missing.end, ScanEnd::kRefused);
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_EQ(missing.out, "error: -Q needs a print quality (1 or 2); nothing was read or written\n");
    // Before "?" the usage text wins, as for every other value.
    ScanOutcome usage = scan({"-Q", "3", "?"});
    EXPECT_EQ(usage.end, ScanEnd::kUsage);
    EXPECT_EQ(usage.exitStatus, 0);
}

// The dump is compared as one string, so a line added, dropped or realigned breaks this test. The
// 11 is the argument count a real run would pass: the ten arguments above and the program name.
TEST(OptionScan, SettingsDumpLines) {
    ScanOutcome outcome = scan({"-d", "600", "-I", "in.tif", "-G", "2.5", "-W", "7", "-C", "2"});
    ASSERT_EQ(outcome.goesOn, 1);
    // The first number on each option line is its given flag, followed by the value. The gamma is
    // printed with six decimals; 2.5 is exact in binary, so rounding cannot change the digits.
    EXPECT_EQ(settingsDump(outcome.settings, 11),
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
