// Whole runs under a low address space limit (ulimit -v), set in the child
// alone: an image the limit cannot hold is refused before its memory is
// taken, with what it needs and what there is; one it can hold converts.
#include <gtest/gtest.h>

#include <string>

#include "child_run.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

constexpr long kLimitMb = 40;

// The figure printed before " MB" after `words`, or -1.
long megabytesAfter(const std::string& out, const std::string& words) {
    const size_t at = out.find(words);
    if (at == std::string::npos) return -1;
    return std::stol(out.substr(at + words.size()));
}

TEST(AddressSpaceLimit, RefusesWhatItCannotHoldAndConvertsWhatItCan) {
    if (kSanitizerBuild) GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    TempDir dir;
    const std::string big = dir.file("big.tif");
    const std::string small = dir.file("small.tif");
    const std::string out = dir.file("out.cmy");
    // 2400 x 2400 pixels at 600 dpi: 11.5 million dots, about 50 MB.
    ASSERT_TRUE(writeTiff(big, RgbImage::filled(2400, 2400, 200, 100, 50)));
    ASSERT_TRUE(writeTiff(small, RgbImage::filled(600, 400, 200, 100, 50)));
    const Bytes old = {'o', 'l', 'd'};
    writeFileBytes(out, old);

    ChildOptions limited;
    limited.addressSpaceMb = kLimitMb;
    const ChildRun refused = runDotplanChild({"-I", big, "-O", out, "-D", "600", "-C", "2"}, limited);
    EXPECT_EQ(refused.signal, 0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.rfind("Image " + big + " is too large: halftoning it needs about ", 0), 0u) << refused.out;
    const long needed = megabytesAfter(refused.out, "needs about ");
    const long there = megabytesAfter(refused.out, "the address space limit (ulimit -v) is ");
    EXPECT_GT(needed, 45) << refused.out;
    EXPECT_LE(there, kLimitMb) << refused.out;
    EXPECT_GT(there, kLimitMb / 2) << refused.out;
    EXPECT_TRUE(refused.out.ends_with(" MB\n")) << refused.out;
    EXPECT_EQ(readFileBytes(out), old);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"big.tif", "out.cmy", "small.tif"}));

    // Without the limit the same run converts; under it a small image does.
    EXPECT_EQ(runDotplanChild({"-I", big, "-O", out, "-D", "600", "-C", "2"}).status, 0);
    const ChildRun converted = runDotplanChild({"-I", small, "-O", out, "-D", "600"}, limited);
    EXPECT_EQ(converted.status, 0) << converted.out;
    EXPECT_EQ(converted.out, "fileREv = 1\n");
}

}  // namespace
}  // namespace dotplan::test
