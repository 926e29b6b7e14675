// Where dotview's preview goes and what it may cost: a target that is not a
// file is refused and left alone, a failed write removes only dotview's own
// file, and a preview is bounded in size (a pixel limit) and in memory (one
// row, whatever the height).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dot_file_maker.h"
#include "dot_view.h"
#include "png_reading.h"

namespace dotplan {
namespace {

using test::Bytes;
using test::LabelDots;

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space:
// no limit can be set on a sanitized dotview.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

struct Limits {
    long addressSpaceMb = 0;   // RLIMIT_AS; 0: none
    long fileSizeBytes = 0;    // RLIMIT_FSIZE, SIGXFSZ ignored; 0: none
    unsigned seconds = 60;     // the run is killed (SIGALRM) after this long
};

struct ViewRun {
    int status = -2;  // exit status; -2 when it did not exit
    int signal = 0;
    std::string out;
};

struct StartedView {
    pid_t pid = -1;
    int outFd = -1;
};

// Starts the built dotview in folder `cwd` (its standard error is dropped).
StartedView startDotview(const std::vector<std::string>& args, const std::string& cwd, const Limits& limits) {
    int outPipe[2];
    if (pipe(outPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        close(outPipe[0]);
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 2);
        if (limits.addressSpaceMb > 0) {
            const rlim_t bytes = static_cast<rlim_t>(limits.addressSpaceMb) << 20;
            const rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        if (limits.fileSizeBytes > 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit = {static_cast<rlim_t>(limits.fileSizeBytes), static_cast<rlim_t>(limits.fileSizeBytes)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        alarm(limits.seconds);
        std::string exe = DOTVIEW_EXECUTABLE;
        std::vector<char*> argv{exe.data()};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    return {pid, outPipe[0]};
}

ViewRun finishDotview(StartedView view) {
    ViewRun result;
    if (view.pid < 0) return result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(view.outFd, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(got));
    close(view.outFd);
    int status = 0;
    waitpid(view.pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ViewRun runDotview(const std::vector<std::string>& args, const std::string& cwd, const Limits& limits = {}) {
    return finishDotview(startDotview(args, cwd, limits));
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PreviewTarget : public testing::Test {
protected:
    void SetUp() override {
        LabelDots label = LabelDots::blank(40, 6, '1', 300);
        label.set(0, 3, 2);
        test::writeFileBytes(dir.file("label.cmy"), test::makeDotFile(label));
    }
    test::TempDir dir;
};

// A device that fails every write (/dev/full's numbers), a pipe and a
// directory: refused before anything is written, and still there after.
TEST_F(PreviewTarget, ATargetThatIsNotAFileIsRefusedAndLeftAlone) {
    std::filesystem::create_directory(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const bool device = mknod(dir.file("node").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
    struct Case {
        std::string target;
        std::string problem;
        mode_t type;
    };
    std::vector<Case> cases = {
        {"pipe", "pipe is a device, pipe or socket, not a file; it was left unchanged", S_IFIFO},
        {"folder", "folder is a directory, not a file; it was left unchanged", S_IFDIR},
        {"folder/", "the preview file name folder/ ends in \"/\": it names a directory, not a file", S_IFDIR},
    };
    if (device) cases.push_back({"node", "node is a device, pipe or socket, not a file; it was left unchanged", S_IFCHR});
    const std::vector<std::string> before = test::listDir(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const ViewRun r = runDotview({"label.cmy", "-o", c.target}, dir.path());
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(contains(r.out, "no preview written: " + c.problem + "\n")) << r.out;
        struct stat st;
        ASSERT_EQ(lstat(dir.file(c.target).c_str(), &st), 0) << "the target was removed";
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
        EXPECT_EQ(test::listDir(dir.path()), before);
    }
    if (!device) GTEST_SKIP() << "no right to make a device node: the device case was not run";
}

// The write fails half-way (a file size limit, as a full disk): the old
// preview keeps its bytes and dotview's own file is gone.
TEST_F(PreviewTarget, AFailedWriteKeepsTheOldPreviewAndLeavesNothing) {
    test::writeFileBytes(dir.file("big.cmy"), test::makeWhiteDotFile(4000, 3000, '1'));
    const Bytes old = {'o', 'l', 'd', 0x89, 'P', 'N', 'G'};
    test::writeFileBytes(dir.file("preview.png"), old);
    const std::vector<std::string> before = test::listDir(dir.path());
    Limits limits;
    limits.fileSizeBytes = 2048;
    const ViewRun r = runDotview({"big.cmy", "-o", "preview.png"}, dir.path(), limits);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "no preview written: ")) << r.out;
    EXPECT_EQ(test::readFileBytes(dir.file("preview.png")), old);
    EXPECT_EQ(test::listDir(dir.path()), before);

    // Without the limit the preview replaces the old one, and nothing else is left.
    const ViewRun done = runDotview({"label.cmy", "-o", "preview.png"}, dir.path());
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(test::readPng(dir.file("preview.png")).ok, 1);
    EXPECT_EQ(test::listDir(dir.path()), before);
}

// The address space a run may use: the dot file, which dotview holds whole,
// and this much besides (the program, its libraries, one row of work).
constexpr long kBesidesFileMb = 16;

long limitFor(const Bytes& file) { return static_cast<long>(file.size() >> 20) + kBesidesFileMb; }

// A valid file of 42 MB that claims 999,999 rows of 4,800 dots: a preview
// of 4.8 gigapixels is refused at once, with its size.
TEST_F(PreviewTarget, APreviewAboveThePixelLimitIsRefused) {
    const Bytes file = test::makeWhiteDotFile(4800, 999999, '2');
    test::writeFileBytes(dir.file("huge.cmy"), file);
    Limits limits;
    limits.addressSpaceMb = kSanitizerBuild ? 0 : limitFor(file);
    // A guard against a run that never ends; the sanitized checks of the
    // 999,999 rows take several times as long.
    limits.seconds = kSanitizerBuild ? 150 : 30;
    const ViewRun r = runDotview({"huge.cmy", "-o", "huge.png"}, dir.path(), limits);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "huge.cmy: valid dot file\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "no preview written: the preview would have 4800 x 999999 = 4799995200 pixels, "
                                "more than the 250000000 dotview writes\n"))
        << r.out;
    EXPECT_FALSE(test::fileExists(dir.file("huge.png")));
    EXPECT_EQ(test::listDir(dir.path()), (std::vector<std::string>{"huge.cmy", "label.cmy"}));
}

// A preview of 999,999 rows below the limit is written in the memory of a
// row: the same address space as for a short file suffices.
TEST_F(PreviewTarget, ATallPreviewIsWrittenInTheMemoryOfOneRow) {
    const Bytes file = test::makeWhiteDotFile(120, 999999, '2');
    test::writeFileBytes(dir.file("tall.cmy"), file);
    Limits limits;
    limits.addressSpaceMb = kSanitizerBuild ? 0 : limitFor(file);
    limits.seconds = kSanitizerBuild ? 250 : 120;
    const ViewRun r = runDotview({"tall.cmy", "-o", "tall.png"}, dir.path(), limits);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "preview written to tall.png (120 x 999999 pixels)\n")) << r.out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, dir.file("tall.png").c_str()));
    EXPECT_EQ(image.width, 120u);
    EXPECT_EQ(image.height, 999999u);
    png_image_free(&image);
}

// SIGTERM, SIGINT or SIGHUP while the preview is written: dotview ends by
// the signal, its own file is gone and the old preview keeps its bytes.
TEST_F(PreviewTarget, ASignalWhileWritingLeavesNothingBehind) {
    test::writeFileBytes(dir.file("tall.cmy"), test::makeWhiteDotFile(1000, 200000, '2'));
    const Bytes old = {'o', 'l', 'd'};
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        test::writeFileBytes(dir.file("tall.png"), old);
        const std::vector<std::string> before = test::listDir(dir.path());
        StartedView view = startDotview({"tall.cmy", "-o", "tall.png"}, dir.path(), {});
        ASSERT_GT(view.pid, 0);
        bool sent = false;
        for (int waited = 0; waited < 20000 && !sent; ++waited) {
            for (const std::string& name : test::listDir(dir.path()))
                if (name.rfind("tall.png.tmp.", 0) == 0 && kill(view.pid, signalNumber) == 0) sent = true;
            if (!sent) usleep(1000);
        }
        const ViewRun r = finishDotview(view);
        ASSERT_TRUE(sent) << "the preview file never appeared: " << r.out;
        if (r.status == 0) GTEST_SKIP() << "the preview was finished before the signal came";
        EXPECT_EQ(r.signal, signalNumber) << r.out;
        EXPECT_EQ(test::readFileBytes(dir.file("tall.png")), old);
        EXPECT_EQ(test::listDir(dir.path()), before);
    }
}

}  // namespace
}  // namespace dotplan
