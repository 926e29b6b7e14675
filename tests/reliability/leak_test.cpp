// The sample label converted under a memory checker: no leak and no invalid
// access on the way to a finished dot file, nor on the ways out of a refused
// input or a failed write. The normal build runs the executable under
// valgrind; the sanitizer build's executable checks itself (AddressSanitizer
// with its leak check at exit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "child_run.h"
#include "e2e/dot_file_reader.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

constexpr int kCheckerFound = 99;

bool valgrindInstalled() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (access((std::string(dir) + "/valgrind").c_str(), X_OK) == 0) return true;
    return false;
}

// The memory checker around one run; its findings go to `log`.
ChildOptions checkedRun(const std::string& log) {
    ChildOptions options;
    if (kSanitizerBuild) {
        options.environment = {"ASAN_OPTIONS=detect_leaks=1:exitcode=" + std::to_string(kCheckerFound) +
                                   ":log_path=" + log,
                               "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=" + log};
    } else {
        options.wrapper = {"valgrind", "-q", "--error-exitcode=" + std::to_string(kCheckerFound), "--leak-check=full",
                           "--show-leak-kinds=all", "--errors-for-leak-kinds=all", "--log-file=" + log};
    }
    return options;
}

// Everything the checker wrote (the sanitizers add the process id to the
// log name).
std::string checkerLog(const TempDir& dir) {
    std::string text;
    for (const std::string& name : listDir(dir.path()))
        if (name.rfind("checker.log", 0) == 0) {
            const Bytes bytes = readFileBytes(dir.file(name));
            text.append(bytes.begin(), bytes.end());
        }
    return text;
}

struct LeakCase {
    const char* title;
    std::vector<std::string> options;
    const char* input;      // nullptr: the sample label
    bool fullDisk;  // writes past 1 KB fail
    int status;
    long rows;      // of a finished dot file
};

TEST(MemoryChecker, SampleLabelAndTheWaysOut) {
    if (kThreadSanitizerBuild) GTEST_SKIP() << "leaks are checked in the normal and the AddressSanitizer builds";
    if (!kSanitizerBuild && !valgrindInstalled()) GTEST_SKIP() << "valgrind is not installed";
    const LeakCase cases[] = {
        {"default options", {}, nullptr, false, 0, 320},
        // The label has 40 white rows above its artwork and 48 below.
        {"every option", {"-D", "600", "-C", "2", "-H", "4", "-F", "4", "-P", "80", "-B", "20", "-W", "10", "-G", "1.6"},
         nullptr, false, 0, 240},
        {"refused input", {}, "refused.tif", false, 1, 0},
        {"full disk", {"-C", "2"}, nullptr, true, 255, 0},
    };
    for (const LeakCase& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::string in = c.input ? dir.file(c.input) : DOTPLAN_SOURCE_DIR "/examples/label.tif";
        if (c.input) writeFileBytes(in, {'I', 'I', 42, 0, 8, 0, 0, 0});
        const std::string out = dir.file("label.cmy");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-I", in, "-O", out});

        ChildOptions options = checkedRun(dir.file("checker.log"));
        if (c.fullDisk) options.fileSizeLimitBytes = 1024;
        const ChildRun run = runDotplanChild(args, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_EQ(checkerLog(dir), "");
        if (c.status == 0) {
            const DecodedDotFile d = decodeDotFile(readFileBytes(out));
            EXPECT_EQ(d.error, "");
            EXPECT_EQ(d.rowCount, c.rows);
        }
    }
}

}  // namespace
}  // namespace dotplan::test
