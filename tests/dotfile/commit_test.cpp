// The commit through the temporary file: the output name is given only to a
// finished dot file, and every failure leaves the old output as it was.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <filesystem>

#include "dot_file_fixture.h"

namespace dotplan::test {
namespace {

// Dots that pack into AA 55 AA 55 ...: no two packed bytes alike, so the
// pair encoding doubles the row.
Bytes busyRow(int width) {
    Bytes dots(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) dots[static_cast<size_t>(x)] = ((x / 8) % 2 == x % 2) ? 0xFF : 0x00;
    return dots;
}

class Commit : public DotFileTest {
protected:
    // Cyan rows busy, magenta and yellow white.
    void setPlanesOf(int width, int rows) {
        setPlanes(DotRows(static_cast<size_t>(rows), busyRow(width)), DotRows(static_cast<size_t>(rows), whiteRow(width)),
                  DotRows(static_cast<size_t>(rows), whiteRow(width)));
    }
    static void expectFinishedDotFile(const std::string& path) {
        const Bytes file = readFileBytes(path);
        const DotFileView view = readDotFile(file);
        ASSERT_EQ(view.error, "") << path;
        EXPECT_EQ(headerNumber(view.header, 44, 8), static_cast<long>(file.size()));
    }
    const std::string out = dir.file("out.cmy");
    const std::string temp = out + ".tmp";
    const Bytes oldOutput = {'o', 'l', 'd', 0x00, 0x0A, 0xFF};
    const std::string leftUnchanged = "error: " + temp + " was removed; the output file " + out + " was left unchanged\n";
};

TEST_F(Commit, FinishedFileTakesTheOutputName) {
    for (bool oldPresent : {false, true}) {
        SCOPED_TRACE(oldPresent ? "old output present" : "no old output");
        if (oldPresent) writeFileBytes(out, oldOutput);
        setPlanesOf(16, 3);
        std::string console;
        EXPECT_EQ(commitTo(out, &console), 1);
        EXPECT_EQ(console, "fileREv = 1\n");
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.cmy"});
        expectFinishedDotFile(out);
    }
}

TEST_F(Commit, MissingFolderNamesTheTemporaryFile) {
    setPlanesOf(16, 3);
    const std::string missing = dir.file("no/such/out.cmy");
    std::string console;
    EXPECT_EQ(commitTo(missing, &console), 0);
    EXPECT_EQ(console, "error: can't open output file " + missing + ".tmp\n");
    EXPECT_TRUE(listDir(dir.path()).empty());
}

// Writes past a few hundred bytes fail with EFBIG while it lives, as on a
// full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_ = {};
    void (*oldHandler_)(int) = SIG_DFL;
};

TEST_F(Commit, FullDiskLeavesTheOldOutputAlone) {
    // A file of 1.5 KB stays in the stream's buffer and fails when the header
    // patch flushes it; one of 14 KB fails while the planes are written. The
    // limit leaves room for the captured console lines.
    const struct {
        int width;
        int rows;
    } sizes[] = {{16, 60}, {19200, 3}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " dots per row");
        writeFileBytes(out, oldOutput);
        setPlanesOf(size.width, size.rows);
        std::string console;
        {
            FileSizeLimit limit(1024);
            EXPECT_EQ(commitTo(out, &console), 0);
        }
        EXPECT_EQ(console, "fileREv = 1\nerror: can't write output file " + temp + ": " + std::strerror(EFBIG) +
                               "\n" + leftUnchanged);
        EXPECT_EQ(readFileBytes(out), oldOutput);
        EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.cmy"});
    }
}

TEST_F(Commit, OutputNamesThatCannotBeAFile) {
    std::filesystem::create_directory(out);
    writeFileBytes(out + "/keep", oldOutput);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {out, "error: the output file " + out + " is a directory, not a file; it was left unchanged\n"},
        {out + "/", "error: the output file name " + out + "/ ends in \"/\": it names a directory, not a file\n"},
        {dir.file("none/"), "error: the output file name " + dir.file("none/") +
                                " ends in \"/\": it names a directory, not a file\n"},
        {"", "error: the output file name is empty\n"},
        {dir.file("pipe"),
         "error: the output file " + dir.file("pipe") + " is a device, pipe or socket, not a file; it was left unchanged\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("output name \"" + c.name + "\"");
        setPlanesOf(16, 3);
        std::string console;
        EXPECT_EQ(commitTo(c.name, &console), 0);
        EXPECT_EQ(console, c.message);
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"out.cmy", "pipe"}));
        EXPECT_EQ(listDir(out), std::vector<std::string>{"keep"});
        EXPECT_EQ(readFileBytes(out + "/keep"), oldOutput);
    }
}

TEST_F(Commit, StreamTooLargeForItsSizeField) {
    // 209 rows of 4804 bytes: a cyan stream of 1,004,046 bytes, more than a
    // six-character field holds. PackBits in revision 2 carries it.
    const int width = 19200;
    const int rows = 209;
    writeFileBytes(out, oldOutput);
    setPlanesOf(width, rows);
    std::string console;
    EXPECT_EQ(commitTo(out, &console), 0);
    EXPECT_EQ(console,
              "fileREv = 1\n"
              "error: the cyan stream size 1004046 does not fit its 6-character header field (at most 999999)\n"
              "note: \"-C 2\" writes eight-character size fields (at most 99999999)\n" +
                  leftUnchanged);
    EXPECT_EQ(readFileBytes(out), oldOutput);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.cmy"});

    settings.opt_Compress.value = 2;
    setPlanesOf(width, rows);
    EXPECT_EQ(commitTo(out, &console), 1);
    EXPECT_EQ(console, "fileREv = 2\n");
    expectFinishedDotFile(out);
}

TEST_F(Commit, OutputNameWithoutRoomForTheEnding) {
    setPlanesOf(16, 3);
    const std::string name = dir.path() + "/" + std::string(kMaxOutputNameLength - dir.path().size(), 'o');
    ASSERT_EQ(name.size(), static_cast<size_t>(kMaxOutputNameLength) + 1);
    std::string console;
    EXPECT_EQ(commitTo(name, &console), 0);
    EXPECT_EQ(console, "error: output file name too long (at most 1019 characters)\n");
    EXPECT_TRUE(listDir(dir.path()).empty());
}

}  // namespace
}  // namespace dotplan::test

namespace dotplan::test {
namespace {

// Whatever bears the names a run might think of as its own (a link, a file
// under the output name plus ".tmp") is not the run's, and stays as it was.
TEST_F(Commit, LeavesWhatOthersMadeUnderTemporaryNamesAlone) {
    for (TemporaryKind kind : {TemporaryKind::kUnnamedFirst, TemporaryKind::kNamed}) {
        SCOPED_TRACE(kind == TemporaryKind::kNamed ? "named temporary file" : "unnamed temporary file");
        const std::string victim = dir.file("victim");
        writeFileBytes(victim, oldOutput);
        ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
        setPlanesOf(16, 3);
        std::string console;
        EXPECT_EQ(commitTo(out, &console, kind), 1);
        EXPECT_EQ(console, "fileREv = 1\n");
        EXPECT_EQ(readFileBytes(victim), oldOutput);
        EXPECT_TRUE(std::filesystem::is_symlink(temp));
        ASSERT_FALSE(std::filesystem::is_symlink(out));
        expectFinishedDotFile(out);
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"out.cmy", "out.cmy.tmp", "victim"}));
        std::filesystem::remove(temp);
        std::filesystem::remove(out);
    }
}

}  // namespace
}  // namespace dotplan::test
