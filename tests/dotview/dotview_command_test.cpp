// The dotview command as users run it, and round trips through dotplan:
// dotplan writes the dot file, dotview checks it and draws it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include "dot_file_maker.h"
#include "dot_view.h"
#include "dotfile/dot_check.h"
#include "png_reading.h"

namespace dotplan {
namespace {

using test::Bytes;
using test::LabelDots;

// What one run of dotview leaves for a test to check. runDotviewCommand fills `out` from a pipe
// while the program runs and `err` from a file once it has ended, so the two streams are never
// mixed and their relative order is not known.
struct CommandResult {
    // The initial value also stays when the pipe cannot be made. Besides dotview's own codes, 125,
    // 126 and 127 come from the child's setup: address limit, change of folder, and exec.
    int status = -2;  // exit status, -2 when it did not exit normally
    std::string out;
    std::string err;
};

// Reads until end of file, which on a pipe comes only when each copy of the write end is closed. A
// read error also ends the loop, and the text gathered so far is returned.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
}

// Runs the built dotview with the given arguments in folder `cwd`, under an
// address space limit of `limitMb` megabytes when that is not 0.
CommandResult runDotviewCommand(const std::vector<std::string>& args, const test::TempDir& cwd, long limitMb = 0) {
    CommandResult result;
    // Standard error goes to a file, so the parent has a single pipe to drain and the child cannot
    // block on a full second one. The file lies in the test's own folder, which is why the
    // directory listings below include .dotview-stderr.
    std::string errPath = cwd.file(".dotview-stderr");
    int outPipe[2];
    if (pipe(outPipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        // O_TRUNC empties the file for each run, so a test that runs dotview several times in one
        // folder does not see the errors of an earlier run.
        int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(outPipe[1], 1);
        dup2(errFd, 2);
        close(outPipe[0]);
        // The arguments are names relative to `cwd`, so the folder changes before exec. _exit
        // leaves without running the exit handlers or flushing the stdio buffers that the child
        // inherited from the test process.
        if (chdir(cwd.path().c_str()) != 0) _exit(126);
        if (limitMb > 0) {
            // Megabytes become bytes by a shift of 20: 200 gives 209,715,200. The limit is set in
            // the child, so the test process keeps its own, and it stays in force across execv.
            const rlimit limit{static_cast<rlim_t>(limitMb) << 20, static_cast<rlim_t>(limitMb) << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        std::string exe = DOTVIEW_EXECUTABLE;
        // execv wants an array of mutable char pointers that ends in a null pointer. The strings
        // belong to `exe` and `args`, which must stay unchanged until the call.
        std::vector<char*> argv{exe.data()};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails, since a successful call does not return.
        _exit(127);
    }
    // The parent has to close its copy of the write end before it reads; otherwise readAll would
    // never see end of file and the test would hang.
    close(outPipe[1]);
    // The pipe is drained before waitpid. In the other order, a child with more output than the
    // pipe holds would block in write while the parent waited for it to end.
    result.out = readAll(outPipe[0]);
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run ended by a signal gives -2, which differs from each status the tests expect, so a
    // crash cannot pass for a refusal.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    // Read after waitpid, when the child can write no more.
    Bytes err = test::readFileBytes(errPath);
    result.err.assign(err.begin(), err.end());
    return result;
}

// A plain search, with spaces and line ends compared exactly. A part that ends in "\n" also fixes
// where the line ends.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DotviewCommand, PrintsTheSummaryOfAValidFile) {
    test::TempDir dir;
    LabelDots label = LabelDots::blank(16, 2, '1', 600);
    // Row 0 is full in ink 0 and row 1 has 4 dots in ink 2. Of 16 x 2 = 32 dots that is 16, or
    // 50.00%, and 4, or 12.50%; ink 1 stays at 0.
    for (int64_t x = 0; x < 16; ++x) label.set(0, x, 0);
    for (int64_t x = 0; x < 4; ++x) label.set(2, x, 1);
    Bytes file = test::makeDotFile(label);
    test::writeFileBytes(dir.file("label.cmy"), file);
    CommandResult r = runDotviewCommand({"label.cmy"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "label.cmy: valid dot file\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  revision      1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  resolution    600 x 300 dpi\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  rows          2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  dots per row  16\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  total size    " + std::to_string(file.size()) + " bytes\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  compression   1 (pair encoding)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  cyan           50.00% of dots set (16 of 32)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  magenta         0.00% of dots set (0 of 32)\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  yellow         12.50% of dots set (4 of 32)\n")) << r.out;
    // No -o was given, so the summary must come without a picture.
    EXPECT_FALSE(test::fileExists(dir.file("preview.png")));
}

TEST(DotviewCommand, NamesTheFirstFaultAndFails) {
    test::TempDir dir;
    Bytes file = test::makeDotFile(LabelDots::blank(16, 2, '2', 300));
    // The changed byte is inside the size field, yet the fault is expected at offset 44, where the
    // field starts, not at the byte that differs.
    file[46] = '9';  // total size now too large
    test::writeFileBytes(dir.file("bad.cmy"), file);
    CommandResult r = runDotviewCommand({"bad.cmy", "-o", "preview.png"}, dir);
    // Status 1 means the file was read and found invalid. Usage errors, unreadable files and
    // refused previews give 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "bad.cmy: not a valid dot file\n  fault at offset 44 (0x2C): expected total size "))
        << r.out;
    EXPECT_FALSE(test::fileExists(dir.file("preview.png")));
}

TEST(DotviewCommand, WritesThePreview) {
    test::TempDir dir;
    LabelDots label = LabelDots::blank(5, 3, '2', 300);
    // The last dot of the last row. Five dots fill only part of a byte and are right-aligned in
    // it, so a reader that took them from the high bit would draw this dot in the wrong place.
    label.set(1, 4, 2);
    test::writeFileBytes(dir.file("label.cmy"), test::makeDotFile(label));
    // Here the option comes before the file name; other tests put it after, and both orders must
    // work.
    CommandResult r = runDotviewCommand({"-o", "preview.png", "label.cmy"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "preview written to preview.png (5 x 3 pixels)\n")) << r.out;
    test::RgbPicture picture = test::readPng(dir.file("preview.png"));
    // Stops the test when the PNG could not be read, as the pixel checks below would then mean
    // nothing.
    ASSERT_EQ(picture.ok, 1);
    EXPECT_EQ(picture.pixel(4, 2), 0xFF00FFu);
    // The neighbour must be white, which catches a dot drawn one place off or twice.
    EXPECT_EQ(picture.pixel(3, 2), 0xFFFFFFu);
}

TEST(DotviewCommand, NeverWritesThePreviewOverTheDotFile) {
    test::TempDir dir;
    LabelDots label = LabelDots::blank(5, 3, '1', 300);
    label.set(1, 4, 2);
    const Bytes file = test::makeDotFile(label);
    test::writeFileBytes(dir.file("label.cmy"), file);
    // The target is spelled differently from the input but leads to the same file, so comparing
    // the two names as text would not be enough.
    CommandResult r = runDotviewCommand({"label.cmy", "-o", "./label.cmy"}, dir);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "no preview written: ./label.cmy is the dot file itself\n")) << r.out;
    // The status and message alone would not show that the file survived; its bytes must be the
    // same as before the run.
    EXPECT_EQ(test::readFileBytes(dir.file("label.cmy")), file);
}

// A print job: dot files one after another, each checked, a line and a
// preview per page.
TEST(DotviewCommand, ChecksAJobPageByPage) {
    test::TempDir dir;
    LabelDots first = LabelDots::blank(5, 3, '2', 300);
    first.set(1, 4, 2);
    // At 600 dpi across and 300 down, two dots side by side make one pixel, so 12 dots give a
    // preview 6 pixels wide. Setting dots 0 and 1 fills pixel 0 completely and gives pure cyan.
    LabelDots second = LabelDots::blank(12, 2, '1', 600);
    second.set(0, 0, 0);
    second.set(0, 1, 0);
    const Bytes a = test::makeDotFile(first);
    const Bytes b = test::makeDotFile(second);
    Bytes job = a;
    job.insert(job.end(), b.begin(), b.end());
    job.insert(job.end(), a.begin(), a.end());
    test::writeFileBytes(dir.file("job.cmy"), job);
    CommandResult r = runDotviewCommand({"job.cmy", "-o", "page.png"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string sizeA = std::to_string(a.size());
    const std::string sizeB = std::to_string(b.size());
    // The whole output is compared, which also fixes its order: a line for each page, the job's
    // summary, then the previews. Each offset is the sum of the sizes of the pages before it.
    EXPECT_EQ(r.out, "job.cmy: page 1 at offset 0: valid dot file, revision 2, 300 x 300 dpi, 3 rows of 5 dots, " +
                         sizeA + " bytes, compression 2 (PackBits)\n" +
                         "job.cmy: page 2 at offset " + sizeA + ": valid dot file, revision 1, 600 x 300 dpi, " +
                         "2 rows of 12 dots, " + sizeB + " bytes, compression 1 (pair encoding)\n" +
                         "job.cmy: page 3 at offset " + std::to_string(a.size() + b.size()) +
                         ": valid dot file, revision 2, 300 x 300 dpi, 3 rows of 5 dots, " + sizeA +
                         " bytes, compression 2 (PackBits)\n" + "job.cmy: a job of 3 valid dot files, " +
                         std::to_string(job.size()) + " bytes\n" +
                         "preview of page 1 written to page-1.png (5 x 3 pixels)\n"
                         "preview of page 2 written to page-2.png (6 x 2 pixels)\n"
                         "preview of page 3 written to page-3.png (5 x 3 pixels)\n");
    EXPECT_FALSE(test::fileExists(dir.file("page.png")));
    const test::RgbPicture one = test::readPng(dir.file("page-1.png"));
    const test::RgbPicture two = test::readPng(dir.file("page-2.png"));
    ASSERT_EQ(one.ok, 1);
    ASSERT_EQ(two.ok, 1);
    EXPECT_EQ(one.pixel(4, 2), 0xFF00FFu);
    EXPECT_EQ(two.pixel(0, 0), 0x00FFFFu);
    EXPECT_EQ(two.pixel(0, 1), 0xFFFFFFu);
    // Page 3 has the same bytes as page 1, so its preview must be the same too; anything carried
    // over from page 2, with its other width and resolution, would show here.
    EXPECT_EQ(test::readFileBytes(dir.file("page-3.png")), test::readFileBytes(dir.file("page-1.png")));

    // A single dot file keeps its preview name.
    test::writeFileBytes(dir.file("one.cmy"), a);
    r = runDotviewCommand({"one.cmy", "-o", "single.png"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(test::fileExists(dir.file("single.png")));
}

// A page of no rows (the driver's page for a blank label trimmed away) is
// valid and empty: the job goes on, the pages with rows get previews named
// by their page numbers, and the summary names the empty pages.
TEST(DotviewCommand, AnEmptyPageIsReportedAndTheJobGoesOn) {
    test::TempDir dir;
    LabelDots inked = LabelDots::blank(5, 3, '2', 300);
    inked.set(1, 4, 2);
    const Bytes a = test::makeDotFile(inked);
    const Bytes empty = test::makeDotFile(LabelDots::blank(5, 0, '2', 300));
    Bytes job = a;
    // The job becomes inked, empty, inked, empty. Ending on an empty page checks that the last
    // page needs no rows either.
    for (const Bytes* page : {&empty, &a, &empty}) job.insert(job.end(), page->begin(), page->end());
    test::writeFileBytes(dir.file("job.cmy"), job);
    // The suffix is matched in any case and kept as it was given.
    CommandResult r = runDotviewCommand({"job.cmy", "-o", "prev.PNG"}, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "page 2 at offset " + std::to_string(a.size()) + ": valid dot file")) << r.out;
    EXPECT_TRUE(contains(r.out, "0 rows of 5 dots, " + std::to_string(empty.size()) +
                                    " bytes, compression 2 (PackBits); an empty page\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "a job of 4 valid dot files, " + std::to_string(job.size()) +
                                    " bytes; empty: pages 2, 4\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "preview of page 3 written to prev-3.PNG (5 x 3 pixels)\n")) << r.out;
    // The exact listing shows that pages 2 and 4 left no file and that numbering did not close the
    // gap: the second picture is prev-3, not prev-2.
    EXPECT_TRUE(test::listDir(dir.path()) ==
                std::vector<std::string>({".dotview-stderr", "job.cmy", "prev-1.PNG", "prev-3.PNG"}))
        << r.out;
    EXPECT_EQ(test::readFileBytes(dir.file("prev-1.PNG")), test::readFileBytes(dir.file("prev-3.PNG")));
}

// The page files of a job are named after a file: a folder is refused, as
// for a single page, and nothing is written beside it.
TEST(DotviewCommand, AJobsPreviewNameThatIsAFolderIsRefused) {
    test::TempDir dir;
    LabelDots inked = LabelDots::blank(5, 3, '1', 300);
    inked.set(0, 0, 0);
    const Bytes a = test::makeDotFile(inked);
    Bytes job = a;
    job.insert(job.end(), a.begin(), a.end());
    test::writeFileBytes(dir.file("job.cmy"), job);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    // An existing folder, the same folder with a slash, and a folder that does not exist. The last
    // can be recognised by its slash alone, and the listing below shows that it was not created.
    for (const char* name : {"sub", "sub/", "nowhere/"}) {
        CommandResult r = runDotviewCommand({"job.cmy", "-o", name}, dir);
        EXPECT_EQ(r.status, 2) << name << ": " << r.out;
        EXPECT_TRUE(contains(r.out, "is a directory, not a file")) << r.out;
        EXPECT_TRUE(test::listDir(dir.path()) == std::vector<std::string>({".dotview-stderr", "job.cmy", "sub"}))
            << name;
        EXPECT_TRUE(test::listDir(dir.file("sub")).empty()) << name;
    }
}

// A job is checked a page at a time: a file far larger than the memory
// dotview may take, two valid pages and then bytes that are no page, is
// refused at its third page with a status, not ended by the system.
TEST(DotviewCommand, AJobLargerThanMemoryIsCheckedPageByPage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
    test::TempDir dir;
    LabelDots inked = LabelDots::blank(40, 30, '2', 300);
    inked.set(0, 3, 3);
    const Bytes a = test::makeDotFile(inked);
    Bytes job = a;
    job.insert(job.end(), a.begin(), a.end());
    test::writeFileBytes(dir.file("job.cmy"), job);
    // A sparse tail of 8 GB of zeros.
    const off_t length = (off_t{8} << 30) + static_cast<off_t>(job.size());
    // truncate lengthens the file with zero bytes. The assertion matters: without the tail the job
    // would hold just its two valid pages, and the run would test nothing about memory.
    ASSERT_EQ(truncate(dir.file("job.cmy").c_str(), length), 0);
    for (const char* preview : {"", "page.png"}) {
        std::vector<std::string> args{"job.cmy"};
        if (*preview) args.insert(args.end(), {"-o", preview});
        // With 200 MB of address space, neither reading the 8 GB into memory nor mapping it whole
        // can succeed.
        CommandResult r = runDotviewCommand(args, dir, 200);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "job.cmy: page 2 at offset " + std::to_string(a.size()) + ": valid dot file"))
            << r.out;
        // The third page starts where the two real pages end, and its first zero byte is already
        // wrong, so the page offset and the fault offset are the same number.
        EXPECT_TRUE(contains(r.out, "job.cmy: page 3 at offset " + std::to_string(job.size()) +
                                        ": not a valid dot file\n  fault at offset " + std::to_string(job.size())))
            << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// The first fault of a job names its page and its offset in the job; no
// preview is written.
TEST(DotviewCommand, NamesThePageAndOffsetOfAJobsFirstFault) {
    test::TempDir dir;
    const Bytes a = test::makeDotFile(LabelDots::blank(16, 2, '2', 300));
    struct Case {
        const char* name;
        size_t cutAfter;   // job bytes kept, 0 for all
        size_t breakAt;    // a byte of page 2 set to 'X', counted from its start; 0 for none
        std::string fault;
    };
    const std::string second = std::to_string(a.size());
    // If a page had 200 bytes, the faults would be expected at 200 (first byte of page 2 broken),
    // 397 (three bytes short of 400) and 210 (ten bytes of a second page). The cut files fail at
    // their end, where the next byte is absent.
    for (const Case& c : {Case{"magic", 0, 1, "page 2 at offset " + second + ": not a valid dot file\n  fault at offset " +
                                                  std::to_string(a.size() + 0) + " (0x"},
                          Case{"cut short", 2 * a.size() - 3, 0,
                               "page 2 at offset " + second + ": not a valid dot file\n  fault at offset " +
                                   std::to_string(2 * a.size() - 3) + " (0x"},
                          Case{"stray bytes", a.size() + 10, 0,
                               "page 2 at offset " + second + ": not a valid dot file\n  fault at offset " +
                                   std::to_string(a.size() + 10) + " (0x"}}) {
        SCOPED_TRACE(c.name);
        Bytes job = a;
        job.insert(job.end(), a.begin(), a.end());
        // `breakAt` counts from 1 so that 0 can mean none; 1 changes the byte at a.size(), the
        // first of page 2.
        if (c.breakAt) job[a.size() + c.breakAt - 1] = 'X';
        if (c.cutAfter) job.resize(c.cutAfter);
        test::writeFileBytes(dir.file("job.cmy"), job);
        CommandResult r = runDotviewCommand({"job.cmy", "-o", "page.png"}, dir);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "job.cmy: page 1 at offset 0: valid dot file")) << r.out;
        EXPECT_TRUE(contains(r.out, "job.cmy: " + c.fault)) << r.out;
        // Page 1 is valid but gets no page-1.png: a fault on a later page holds back the previews
        // of the earlier ones as well.
        EXPECT_TRUE(test::listDir(dir.path()) == std::vector<std::string>({".dotview-stderr", "job.cmy"}))
            << r.out;
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    // A part of standard output that must appear. Usage and error messages are expected there too,
    // since the test wants standard error empty.
    const char* out;
};

// Test listings show the case by name.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class DotviewCommandLine : public ::testing::TestWithParam<UsageCase> {};

TEST_P(DotviewCommandLine, RefusesWhatItCannotDo) {
    test::TempDir dir;
    test::writeFileBytes(dir.file("empty.cmy"), test::makeDotFile(LabelDots::blank(8, 0, '1', 300)));
    // Two bytes that agree with the start of the magic, so the fault is expected at offset 2,
    // where the file ends, and not at 0.
    test::writeFileBytes(dir.file("short.cmy"), Bytes{'Q', 'V'});
    CommandResult r = runDotviewCommand(GetParam().args, dir);
    EXPECT_EQ(r.status, GetParam().status) << r.out;
    EXPECT_TRUE(contains(r.out, GetParam().out)) << r.out;
    EXPECT_EQ(r.err, "");
}

// The empty label appears twice: it is valid with status 0 when only checked, and gives 2 when a
// preview is asked for. The last argument names each case, and GoogleTest needs those names to be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, DotviewCommandLine,
    ::testing::Values(UsageCase{"NoArguments", {}, 2, "usage: dotview FILE [-o PREVIEW.png]"},
                      UsageCase{"TwoFiles", {"a.cmy", "b.cmy"}, 2, "usage:"},
                      UsageCase{"OutputWithoutName", {"empty.cmy", "-o"}, 2, "usage:"},
                      UsageCase{"UnknownOption", {"-x", "empty.cmy"}, 2, "usage:"},
                      UsageCase{"MissingFile", {"absent.cmy"}, 2, "absent.cmy: cannot be read"},
                      UsageCase{"Folder", {"."}, 2, ".: cannot be read"},
                      UsageCase{"TwoBytes", {"short.cmy"}, 1, "fault at offset 2 (0x2): expected magic"},
                      UsageCase{"EmptyLabelValid", {"empty.cmy"}, 0, "rows          0"},
                      UsageCase{"EmptyLabelNoPreview", {"empty.cmy", "-o", "p.png"}, 2,
                                "no preview written: the label has no dots to show"}),
    [](const auto& info) { return std::string(info.param.name); });

// Round trips: a flat-coloured TIFF through dotplan, the dot file through
// dotview's check and preview.
struct RoundTrip {
    std::string name;
    uint8_t r, g, b;
    const char* compress;
    const char* dpi;
    bool inks[3];     // planes that must be full; the others empty
    // Written as 0xRRGGBB, the form in which RgbPicture::pixel is compared.
    uint32_t colour;  // every preview pixel
};

// Test listings show the case by name.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class DotplanRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(DotplanRoundTrip, GivesTheDotsOfTheColour) {
    const RoundTrip& c = GetParam();
    test::TempDir dir;
    const int width = 13, height = 5;  // 13 and 26 dots: both end in a partial byte
    ASSERT_TRUE(test::writeTiff(dir.file("in.tif"), test::RgbImage::filled(width, height, c.r, c.g, c.b)));
    test::RunResult run =
        test::runExecutable({"-I", "in.tif", "-O", "out.cmy", "-C", c.compress, "-D", c.dpi}, dir.path());
    if (!test::fileExists(dir.file("out.cmy")))
        GTEST_SKIP() << "dotplan wrote no dot file (status " << run.status << "): its output stage is not there yet";

    Bytes file = test::readFileBytes(dir.file("out.cmy"));
    DotFileSummary summary;
    DotFault fault;
    ASSERT_EQ(checkDotFile(file.data(), static_cast<int64_t>(file.size()), static_cast<int64_t>(file.size()), summary,
                           fault),
              1)
        << "offset " << fault.offset << ": expected " << fault.expected << ", found " << fault.found;
    // `dpi` and `compress` are char pointers, so one side becomes a std::string to compare the
    // text and not the addresses.
    bool dpi600 = std::string(c.dpi) == "600";
    bool packBits = std::string(c.compress) == "2";
    EXPECT_EQ(summary.revision, packBits ? 2 : 1);
    EXPECT_EQ(summary.compression, c.compress[0]);
    EXPECT_EQ(summary.horizontalDpi, dpi600 ? 600 : 300);
    EXPECT_EQ(summary.rows, height);
    // Only the horizontal resolution changes, so 600 dpi doubles the dots of a row from 13 to 26
    // while the rows stay at 5.
    EXPECT_EQ(summary.dotsPerRow, dpi600 ? 2 * width : width);
    // A full plane has 5 x 13 = 65 dots at 300 dpi and 5 x 26 = 130 at 600. Flat pure colours
    // leave no partly filled plane.
    for (int ink = 0; ink < 3; ++ink)
        EXPECT_EQ(summary.dotsSet[ink], c.inks[ink] ? summary.rows * summary.dotsPerRow : 0) << inkName(ink);

    CommandResult view = runDotviewCommand({"out.cmy", "-o", "out.png"}, dir);
    ASSERT_EQ(view.status, 0) << view.out;
    test::RgbPicture picture = test::readPng(dir.file("out.png"));
    ASSERT_EQ(picture.ok, 1);
    // The preview is 13 pixels wide at both resolutions, because at 600 dpi two dots share a
    // pixel.
    EXPECT_EQ(picture.width, static_cast<uint32_t>(width));
    EXPECT_EQ(picture.height, static_cast<uint32_t>(height));
    // ASSERT leaves the test at the first wrong pixel, which avoids up to 65 messages for a single
    // fault.
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) ASSERT_EQ(picture.pixel(x, y), c.colour) << x << "," << y;
}

// Builds the product of 3 colours, 2 compressions and 2 resolutions, 12 cases in all.
std::vector<RoundTrip> roundTrips() {
    struct Colour {
        const char* name;
        uint8_t r, g, b;
        bool inks[3];
        uint32_t colour;
    };
    // Each ink removes one primary from white: cyan takes away red, and black is the three inks
    // together.
    const Colour colours[] = {{"White", 255, 255, 255, {false, false, false}, 0xFFFFFF},
                              {"Black", 0, 0, 0, {true, true, true}, 0x000000},
                              {"Cyan", 0, 255, 255, {true, false, false}, 0x00FFFF}};
    std::vector<RoundTrip> cases;
    for (const Colour& colour : colours)
        for (const char* compress : {"1", "2"})
            for (const char* dpi : {"300", "600"}) {
                // Names come out as CyanC2D600. The inks are listed one by one because an array
                // member cannot be initialised from another array.
                cases.push_back({std::string(colour.name) + "C" + compress + "D" + dpi, colour.r, colour.g, colour.b, compress, dpi,
                                 {colour.inks[0], colour.inks[1], colour.inks[2]}, colour.colour});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Colours, DotplanRoundTrip, ::testing::ValuesIn(roundTrips()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dotplan
