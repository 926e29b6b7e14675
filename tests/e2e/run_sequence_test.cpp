// The run as users and scripts see it: messages, exit statuses and what is
// left on disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

// The help switch sits between two ordinary options, so the test shows that it wins wherever it
// stands: usage is printed, the status is 0 and the input named after it causes no complaint.
TEST(RunSequence, UsageFromTheExecutable) {
    RunResult run = runExecutable({"-D", "400", "-?", "-I", "never.tif"});
    EXPECT_EQ(run.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. With the suffix test below it pins both ends of the usage text and leaves the option
    // list between them unchecked.
    EXPECT_EQ(run.out.rfind("\nCommand Line Error:\nDOTPLAN.EXE rev 3.3, 04-24-2020\n", 0), 0u) << run.out;
    EXPECT_TRUE(run.out.ends_with("  -C compression algo (1,2)\n  -Q print quality, 1 normal or 2 high (1,2)\n\n")) << run.out;
}

TEST(RunSequence, DefaultNamesInTheWorkingFolder) {
    TempDir dir;
    // With no arguments the default names are relative, so the folder passed here decides where
    // they are looked up.
    RunResult missing = runExecutable({}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "File named zezozaz.tif cannot be opened\n");
    EXPECT_TRUE(listDir(dir.path()).empty());

    ASSERT_TRUE(writeTiff(dir.file("zezozaz.tif"), RgbImage::filled(20, 10, 90, 160, 220)));
    RunResult run = runExecutable({}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "fileREv = 1\n");
    // Comparing the whole listing also catches a leftover temporary file, which a check for the
    // output alone would miss.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"zezozaz.cmy", "zezozaz.tif"}));
}

TEST(RunSequence, ExitStatusesOfTheExecutable) {
    TempDir dir;
    std::string in = dir.file("in.tif");
    ASSERT_TRUE(writeTiff(in, RgbImage::filled(16, 4, 0, 0, 0)));
    ASSERT_TRUE(writeTiff(dir.file("lzw.tif"), RgbImage::filled(16, 4, 0, 0, 0), {false, 0, false, 5}));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // exact, or empty to skip
    };
    const std::string missingDir = dir.file("no/such/folder/out.cmy");
    // Input problems end with 1 and output problems with 255, which is how a status of -1 appears
    // in eight bits. The last output path is exactly 1020 characters: for a folder path of 20, 20
    // + 1 + 999. Adding ".tmp" brings it to 1024.
    const Case cases[] = {
        {{"-I", in, "-O", dir.file("a.cmy")}, 0, "fileREv = 1\n"},
        {{"-I", in, "-O", dir.file("a.cmy"), "-C", "2", "-P", "5"}, 0, "\nCommand Line Error:fileREv = 2\n"},
        {{"-I", dir.file("absent.tif"), "-O", dir.file("b.cmy")}, 1,
         "File named " + dir.file("absent.tif") + " cannot be opened\n"},
        {{"-I", dir.path(), "-O", dir.file("b.cmy")}, 1, "File named " + dir.path() + " cannot be opened\n"},
        {{"-I", dir.file("lzw.tif"), "-O", dir.file("b.cmy")}, 1,
         "Cannot read compressed file " + dir.file("lzw.tif") + "\n"},
        {{"-I", in, "-O", missingDir}, 255, "error: can't open output file " + missingDir + ".tmp\n"},
        {{"-I", std::string(1024, 'x')}, 1, ""},
        {{"-I", in, "-O", dir.path() + "/" + std::string(1020 - dir.path().size() - 1, 'o')}, 255, ""},
    };
    for (const Case& c : cases) {
        RunResult run = runExecutable(c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out);
        }
    }
    // Both successful cases write a.cmy, so it is listed once. The absence of b.cmy and of any
    // .tmp name shows that the failed cases left nothing behind.
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a.cmy", "in.tif", "lzw.tif"}));
}

TEST(RunSequence, RefusedInputLeavesTheOldOutputAlone) {
    TempDir dir;
    std::string out = dir.file("out.cmy");
    const Bytes old = {'o', 'l', 'd', 0, 1, 2};
    writeFileBytes(out, old);
    // These eight bytes are a complete little-endian TIFF header whose directory offset, 8, is
    // exactly the end of the file, so there is no directory to read.
    writeFileBytes(dir.file("short.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0});
    for (const std::string& input : {dir.file("short.tif"), dir.file("absent.tif")}) {
        RunResult run = runInProcess({"-I", input, "-O", out});
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_EQ(readFileBytes(out), old);
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"out.cmy", "short.tif"}));
}

TEST(RunSequence, DebugSwitchPrintsDumpAndRowReport) {
    TempDir dir;
    std::string in = dir.file("in.tif");
    std::string out = dir.file("out.cmy");
    RgbImage image = RgbImage::filled(10, 9, 255, 255, 255);
    // The single black dot makes row 4 both the first and last non-white row. Of the 9 rows, 0 to
    // 3 lie above it and 5 to 8 below, hence the heights (4,4) in the report.
    image.set(3, 4, 0, 0, 0);
    ASSERT_TRUE(writeTiff(in, image));
    RunResult run = runInProcess({"-I", in, "-O", out, "-H", "1"}, 1);
    EXPECT_EQ(run.status, 0);
    // The argument count is the six strings passed plus the program name. The first number after
    // an option is 1 when it was given and 0 when its default stands.
    const std::string expected = "DEBUGGING: dotplan\n"
                                 "\nSetup:\n"
                                 "  argc           =7\n"
                                 "  opt_InputFile  =1, " + in + "\n"
                                 "  opt_OutputFile =1, " + out + "\n"
                                 "  opt_Resolution =0, 300, 0\n"
                                 "  opt_TrimHeader =1, 1\n"
                                 "  opt_TrimFooter =0, 0\n"
                                 "  opt_InkPercent =0, 100\n"
                                 "  opt_MakeBlack  =0, 0\n"
                                 "  opt_AdjGamma   =0, 1.000000\n"
                                 "  opt_AddWhite   =0, 0\n"
                                 "  opt_Compress   =0, 1\n"
                                 "\n"
                                 "fileREv = 1\n"
                                 "\nNonWhiteRows (First,Last) = (4,4)"
                                 "\nHeights (Hdr,Ftr)         = (4,4)\n";
    EXPECT_EQ(run.out, expected);
}

}  // namespace
}  // namespace dotplan::test
