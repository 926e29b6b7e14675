// Faults on the output side, through the whole executable: a full disk, a
// folder that cannot be written, an output name that is a folder, and a run
// killed while it writes. None of them may cost the old output file a byte.
//
// Where the test process may mount file systems (root with the right to
// make a private mount namespace), the full disk is a small tmpfs and the
// unwritable folder a read-only one; the mounts live in this process's own
// namespace and vanish with it. Elsewhere the full disk is /dev/full behind
// the temporary file's name, and the unwritable folder one without write
// permission, which stops every user but root.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "child_run.h"
#include "e2e/dot_file_reader.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

const Bytes kOldOutput = {'o', 'l', 'd', 0x00, 0x0D, 0x0A, 0x1B, 0xFF};

// True once this process has a mount namespace of its own.
bool privateMountNamespace() {
    static const bool ready = [] {
        if (unshare(CLONE_NEWNS) != 0) return false;
        return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return ready;
}

// A tmpfs mounted on a new folder, unmounted when the object goes (before
// the scratch folder that holds it is removed).
class ScratchMount {
public:
    ScratchMount(const std::string& path, const char* options) : path_(path) {
        std::filesystem::create_directory(path);
        mounted_ = privateMountNamespace() && mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~ScratchMount() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool mounted() const { return mounted_; }
    bool makeReadOnly() const {
        return mounted_ && mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string path_;
    bool mounted_ = false;
};

// Coloured noise: its dots hardly compress, so the dot file is about as
// large as its packed planes.
RgbImage noise(int width, int height) {
    std::mt19937 generator(7);
    RgbImage image = RgbImage::filled(width, height, 0, 0, 0);
    for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(generator());
    return image;
}

std::string noiseFile(const TempDir& dir, int width, int height) {
    const std::string in = dir.file("noise.tif");
    EXPECT_TRUE(writeTiff(in, noise(width, height)));
    return in;
}

std::string removedMessage(const std::string& out) {
    return "error: " + out + ".tmp was removed; the output file " + out + " was left unchanged\n";
}

TEST(OutputFault, FullDisk) {
    TempDir dir;
    // 4096 by 128 pixels of noise: about 190 KB of dot file.
    const std::string in = noiseFile(dir, 4096, 128);
    ScratchMount small(dir.file("small"), "size=64k");
    const std::string out = dir.file("small/out.cmy");
    const std::string temp = out + ".tmp";
    writeFileBytes(out, kOldOutput);
    ChildOptions options;
    int expectedError = ENOSPC;
    if (small.mounted()) {
        RecordProperty("full_disk", "tmpfs of 64 KB");
    } else {
        // Without the right to mount, a file size limit fails the writes.
        RecordProperty("full_disk", "file size limit of 64 KB");
        std::filesystem::create_directory(dir.file("small"));
        writeFileBytes(out, kOldOutput);
        options.fileSizeLimitBytes = 64 * 1024;
        expectedError = EFBIG;
    }

    const ChildRun run = runDotplanChild({"-C", "2", "-I", in, "-O", out}, options);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "fileREv = 2\nerror: can't write output file " + temp + ": " + std::strerror(expectedError) +
                           "\n" + removedMessage(out));
    ASSERT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_EQ(readFileBytes(out), kOldOutput);
    EXPECT_EQ(listDir(dir.file("small")), std::vector<std::string>{"out.cmy"});
}

TEST(OutputFault, FolderThatCannotBeWritten) {
    TempDir dir;
    const std::string in = noiseFile(dir, 16, 4);
    ScratchMount locked(dir.file("locked"), "size=64k");
    const std::string out = dir.file("locked/out.cmy");
    writeFileBytes(out, kOldOutput);
    if (locked.mounted()) {
        ASSERT_TRUE(locked.makeReadOnly()) << std::strerror(errno);
        RecordProperty("unwritable_folder", "read-only tmpfs");
    } else if (geteuid() != 0) {
        ASSERT_EQ(chmod(dir.file("locked").c_str(), 0555), 0);
        RecordProperty("unwritable_folder", "folder without write permission");
    } else {
        GTEST_SKIP() << "running as root without the right to mount: no folder permission stops root";
    }

    const ChildRun run = runDotplanChild({"-I", in, "-O", out});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "error: can't open output file " + out + ".tmp\n");
    EXPECT_EQ(readFileBytes(out), kOldOutput);
    EXPECT_EQ(listDir(dir.file("locked")), std::vector<std::string>{"out.cmy"});
}

TEST(OutputFault, OutputNameIsAFolder) {
    TempDir dir;
    const std::string in = noiseFile(dir, 16, 4);
    const std::string out = dir.file("out.cmy");
    std::filesystem::create_directory(out);
    writeFileBytes(out + "/keep", kOldOutput);

    const ChildRun run = runDotplanChild({"-I", in, "-O", out});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "error: the output file " + out + " is a directory, not a file; it was left unchanged\n");
    EXPECT_EQ(listDir(out), std::vector<std::string>{"keep"});
    EXPECT_EQ(readFileBytes(out + "/keep"), kOldOutput);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"noise.tif", "out.cmy"}));
}

// Kills a conversion once the file it writes has grown past the first
// buffer of output, while it is still shorter than the finished file of
// finishedBytes. Returns false when the run ended first.
bool killWhileWriting(const std::vector<std::string>& args, const std::string& dir, long finishedBytes) {
    RunningChild child = startDotplanChild(args, withShim({kSlowWrites}));
    if (child.pid < 0) return false;
    if (stopWhileHoldingFileIn(child.pid, dir, 4096, 20000, finishedBytes)) kill(child.pid, SIGKILL);
    return finishDotplanChild(child).signal == SIGKILL;
}

TEST(OutputFault, KilledWhileWriting) {
    TempDir dir;
    // 4096 by 1024 pixels of noise: about 1.5 MB of dot file.
    const std::string in = noiseFile(dir, 4096, 1024);
    // The output gets a folder of its own, apart from the input the run holds open.
    const std::string outDir = dir.file("o");
    std::filesystem::create_directory(outDir);
    const std::string out = outDir + "/out.cmy";
    const std::vector<std::string> args = {"-C", "2", "-I", in, "-O", out};
    const std::string reference = dir.file("reference.cmy");
    ASSERT_EQ(runDotplanChild({"-C", "2", "-I", in, "-O", reference}).status, 0);
    const long finishedBytes = static_cast<long>(std::filesystem::file_size(reference));
    writeFileBytes(out, kOldOutput);

    bool killed = false;
    for (int attempt = 0; attempt < 3 && !killed; ++attempt) {
        // A run that ended before it was caught replaced the output.
        writeFileBytes(out, kOldOutput);
        killed = killWhileWriting(args, outDir, finishedBytes);
    }
    ASSERT_TRUE(killed) << "every run finished before it could be killed while writing";
    EXPECT_EQ(readFileBytes(out), kOldOutput);
    // The file had no name yet: the killed run leaves nothing behind.
    EXPECT_EQ(listDir(outDir), std::vector<std::string>{"out.cmy"});

    const ChildRun next = runDotplanChild(args);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.out, "fileREv = 2\n");
    const DecodedDotFile d = decodeDotFile(readFileBytes(out));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.rowCount, 1024);
    EXPECT_EQ(listDir(outDir), std::vector<std::string>{"out.cmy"});
}

}  // namespace
}  // namespace dotplan::test
