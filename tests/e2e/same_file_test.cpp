// An output name that reaches the input file, by any path, is refused
// before anything is read or written: the artwork keeps every byte and no
// temporary file is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "test_support.h"

namespace dotplan::test {
namespace {

class SameFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("art").c_str(), 0777), 0);
        RgbImage image = RgbImage::filled(24, 6, 250, 250, 250);
        image.set(3, 2, 10, 200, 60);
        ASSERT_TRUE(writeTiff(dir.file("art/art.tif"), image));
        artwork = readFileBytes(dir.file("art/art.tif"));
        ASSERT_EQ(symlink("art", dir.file("linked").c_str()), 0);
    }

    // Runs in folder `cwd` of the scratch folder and checks that the
    // artwork is unchanged afterwards.
    RunResult run(const std::vector<std::string>& args, const std::string& cwd) {
        RunResult r = runExecutable(args, dir.file(cwd));
        EXPECT_EQ(readFileBytes(dir.file("art/art.tif")), artwork);
        return r;
    }

    TempDir dir;
    Bytes artwork;
};

TEST_F(SameFile, EveryPathToTheInputIsRefused) {
    const std::string absolute = dir.file("art/art.tif");
    ASSERT_EQ(link(absolute.c_str(), dir.file("art/hard.tif").c_str()), 0);
    struct Case {
        const char* title;
        std::string cwd;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"same relative name", "art", "art.tif", "art.tif"},
        {"dot-slash", "art", "art.tif", "./art.tif"},
        {"through the parent folder", "art", "art.tif", "../art/art.tif"},
        {"absolute output", "art", "art.tif", absolute},
        {"absolute input, relative output", "art", absolute, "art.tif"},
        {"output through a linked folder", "", absolute, dir.file("linked/art.tif")},
        {"input through a linked folder", "", "linked/art.tif", "art/art.tif"},
        {"hard link", "art", "art.tif", "hard.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-C", "2", "-D", "600"}}) {
            std::vector<std::string> args = {"-I", c.input, "-O", c.output};
            args.insert(args.end(), extra.begin(), extra.end());
            const RunResult r = run(args, c.cwd);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "error: the output file " + c.output + " is the input file " + c.input +
                                 "; nothing was written and the input was left unchanged\n");
            EXPECT_EQ(listDir(dir.file("art")), (std::vector<std::string>{"art.tif", "hard.tif"}));
        }
    }
}

// A symbolic link under the output name is replaced itself, as any output
// file is; the file it pointed at, the input here, stays as it was.
TEST_F(SameFile, LinkToTheInputIsReplacedNotFollowed) {
    ASSERT_EQ(symlink("art.tif", dir.file("art/link.cmy").c_str()), 0);
    const RunResult r = run({"-I", "art.tif", "-O", "link.cmy"}, "art");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "fileREv = 1\n");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("art/link.cmy").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(readFileBytes(dir.file("art/link.cmy")).size(), 256u);
}

// Other names in the same folder are converted as before.
TEST_F(SameFile, AnotherNameIsConverted) {
    const RunResult r = run({"-I", "art.tif", "-O", "art.cmy"}, "art");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "fileREv = 1\n");
    EXPECT_EQ(listDir(dir.file("art")), (std::vector<std::string>{"art.cmy", "art.tif"}));
}

}  // namespace
}  // namespace dotplan::test
