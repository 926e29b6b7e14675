// Whole runs that meet what a careless user, a busy print line or an
// attacker brings about: an input cut short while it is read, a file size
// limit, two runs on one output, signals, a failure right after the
// temporary file is made, and leftovers of killed runs. Every run writes only
// its own file, reports only what happened, and an old output survives every
// failure byte for byte.
//
// Runs on file systems without unnamed temporary files are brought about by
// a preloaded library (fault_shim.c) that makes O_TMPFILE fail; it also
// makes fdopen fail and cuts the input short at the first row read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

enum class Kind { kUnnamed, kNamed };

const char* kindName(Kind kind) { return kind == Kind::kNamed ? "named temporary file" : "unnamed temporary file"; }

ChildOptions optionsFor(Kind kind, std::vector<std::string> settings = {}) {
    if (kind == Kind::kNamed) settings.push_back("DOTPLAN_SHIM_NO_TMPFILE=1");
    return withShim(settings);
}

// A run to be caught while it writes: it writes for a while.
ChildOptions writingSlowly(Kind kind) { return optionsFor(kind, {kSlowWrites}); }

RgbImage noise(int width, int height, unsigned seed) {
    std::mt19937 generator(seed);
    RgbImage image = RgbImage::filled(width, height, 0, 0, 0);
    for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(generator());
    return image;
}

// An input folder and an output folder of its own: the output folder holds
// nothing but what the runs leave there.
class RunIsolation : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(outDir);
        writeFileBytes(out, kOldOutput);
    }
    std::string input(int width, int height, unsigned seed = 7) {
        const std::string path = dir.file("noise" + std::to_string(seed) + "-" + std::to_string(width) + ".tif");
        EXPECT_TRUE(writeTiff(path, noise(width, height, seed)));
        return path;
    }
    std::vector<std::string> outputFolder() const { return listDir(outDir); }
    TempDir dir;
    const std::string outDir = dir.file("o");
    const std::string out = outDir + "/out.cmy";
    const std::string temp = out + ".tmp";
};

TEST_F(RunIsolation, AnInputCutShortWhileReadFailsTheRun) {
    // 1000 rows of 1200 pixels from offset 8: the cut leaves rows 0 to 299.
    const std::string in = input(1200, 1000);
    const std::string cut = "DOTPLAN_SHIM_TRUNCATE=" + in + ":" + std::to_string(8 + 3 * 1200 * 300 + 17);
    const ChildRun run = runDotplanChild({"-C", "2", "-I", in, "-O", out}, withShim({cut}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Cannot read " + in +
                           ": image row 301 of 1000 could not be read; the file was cut short or could not be read\n");
    EXPECT_EQ(readFileBytes(out), kOldOutput);
    EXPECT_EQ(outputFolder(), std::vector<std::string>{"out.cmy"});
}

// A shell's "ulimit -f": the write the limit refuses fails like any other.
TEST_F(RunIsolation, AFileSizeLimitFailsTheWriteAndNothingElse) {
    const std::string in = input(1200, 1800 / 4);
    ChildOptions options;
    options.fileSizeLimitBytes = 8 * 1024;
    options.ignoreFileSizeSignal = false;
    const ChildRun run = runDotplanChild({"-I", in, "-O", out}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "fileREv = 1\nerror: can't write output file " + temp + ": " + std::strerror(EFBIG) +
                           "\nerror: " + temp + " was removed; the output file " + out + " was left unchanged\n");
    EXPECT_EQ(readFileBytes(out), kOldOutput);
    EXPECT_EQ(outputFolder(), std::vector<std::string>{"out.cmy"});
}

// Run A is stopped while its temporary file exists; run B on the same
// output fails half-way (a file size limit); A goes on. A's own complete
// file must be the output, and B must have touched nothing of A's.
TEST_F(RunIsolation, ARunStoppedWhileAnotherFailsOnTheSameOutputStillCommitsItsOwnFile) {
    const std::string inA = input(4096, 512, 7);
    const std::string inB = input(4096, 512, 8);
    const std::vector<std::string> argsA = {"-C", "2", "-I", inA, "-O", out};
    const std::string reference = dir.file("reference.cmy");
    ASSERT_EQ(runDotplanChild({"-C", "2", "-I", inA, "-O", reference}).status, 0);
    const Bytes expected = readFileBytes(reference);

    for (Kind kind : {Kind::kUnnamed, Kind::kNamed}) {
        SCOPED_TRACE(kindName(kind));
        writeFileBytes(out, kOldOutput);
        RunningChild a = startDotplanChild(argsA, writingSlowly(kind));
        ASSERT_GT(a.pid, 0);
        const bool writing = stopWhileHoldingFileIn(a.pid, outDir, 0, 20000, static_cast<long>(expected.size()));
        if (!writing) {
            kill(a.pid, SIGKILL);
            finishDotplanChild(a);
            FAIL() << "run A ended before it made its temporary file";
        }
        ChildOptions limited = optionsFor(kind);
        limited.fileSizeLimitBytes = 64 * 1024;
        const ChildRun b = runDotplanChild({"-C", "2", "-I", inB, "-O", out}, limited);
        EXPECT_EQ(b.status, 255) << b.out;
        EXPECT_EQ(readFileBytes(out), kOldOutput);
        kill(a.pid, SIGCONT);
        const ChildRun finishedA = finishDotplanChild(a);
        EXPECT_EQ(finishedA.status, 0) << finishedA.out;
        EXPECT_EQ(finishedA.out, "fileREv = 2\n");
        EXPECT_TRUE(readFileBytes(out) == expected) << "the output is not run A's file";
        EXPECT_EQ(outputFolder(), std::vector<std::string>{"out.cmy"});
    }
}

TEST_F(RunIsolation, SeveralRunsAtOnceEachCommitOnlyTheirOwnCompleteFile) {
    const std::string in = input(1500, 300);
    const Bytes before = kOldOutput;
    for (Kind kind : {Kind::kUnnamed, Kind::kNamed}) {
        SCOPED_TRACE(kindName(kind));
        std::vector<RunningChild> runs;
        for (int i = 0; i < 4; ++i) runs.push_back(startDotplanChild({"-I", in, "-O", out}, optionsFor(kind)));
        for (RunningChild& run : runs) {
            const ChildRun finished = finishDotplanChild(run);
            EXPECT_EQ(finished.status, 0);
            EXPECT_EQ(finished.out, "fileREv = 1\n");
        }
        const DecodedDotFile d = decodeDotFile(readFileBytes(out));
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.rowCount, 300);
        EXPECT_EQ(outputFolder(), std::vector<std::string>{"out.cmy"});
    }
}

TEST_F(RunIsolation, AFileThatLooksLikeATemporaryFileIsNotTheRunsToRemove) {
    // The input itself bears the output name plus ".tmp"; beside it, names
    // close to the ones the runs give their files.
    const std::string in = temp;
    ASSERT_TRUE(writeTiff(in, noise(40, 30, 3)));
    const Bytes inputBytes = readFileBytes(in);
    writeFileBytes(temp + ".x", kOldOutput);
    writeFileBytes(temp + ".ABCDEFGHIJK", kOldOutput);
    for (Kind kind : {Kind::kUnnamed, Kind::kNamed}) {
        SCOPED_TRACE(kindName(kind));
        const ChildRun run = runDotplanChild({"-I", in, "-O", out}, optionsFor(kind));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "fileREv = 1\n");
        EXPECT_EQ(readFileBytes(in), inputBytes);
        EXPECT_EQ(decodeDotFile(readFileBytes(out)).error, "");
        EXPECT_EQ(outputFolder(),
                  (std::vector<std::string>{"out.cmy", "out.cmy.tmp", "out.cmy.tmp.ABCDEFGHIJK", "out.cmy.tmp.x"}));
    }
}

// Each signal, while the dot file is being written: the process ends by
// that signal, nothing is left behind, the old output stays.
TEST_F(RunIsolation, TerminationSignalsLeaveNothingBehind) {
    const std::string in = input(4096, 1024);
    // A run is caught while its file is shorter than the finished one.
    const std::string reference = dir.file("reference.cmy");
    ASSERT_EQ(runDotplanChild({"-C", "2", "-I", in, "-O", reference}).status, 0);
    const long finishedBytes = static_cast<long>(std::filesystem::file_size(reference));
    std::filesystem::remove(reference);
    for (Kind kind : {Kind::kUnnamed, Kind::kNamed}) {
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << ", " << strsignal(signalNumber));
            bool sent = false;
            ChildRun run;
            for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
                // A run that ended before it was caught replaced the output.
                writeFileBytes(out, kOldOutput);
                RunningChild child = startDotplanChild({"-C", "2", "-I", in, "-O", out}, writingSlowly(kind));
                ASSERT_GT(child.pid, 0);
                sent = stopWhileHoldingFileIn(child.pid, outDir, 4096, 20000, finishedBytes) &&
                       kill(child.pid, signalNumber) == 0;
                kill(child.pid, SIGCONT);
                run = finishDotplanChild(child);
            }
            ASSERT_TRUE(sent) << "every run finished before the signal could be sent while it wrote";
            EXPECT_EQ(run.signal, signalNumber) << "status " << run.status << ": " << run.out;
            EXPECT_EQ(readFileBytes(out), kOldOutput);
            EXPECT_EQ(outputFolder(), std::vector<std::string>{"out.cmy"});
        }
    }
}

TEST_F(RunIsolation, AFailureRightAfterTheTemporaryFileIsMadeRemovesIt) {
    const std::string in = input(40, 30);
    for (Kind kind : {Kind::kUnnamed, Kind::kNamed}) {
        SCOPED_TRACE(kindName(kind));
        const ChildRun run =
            runDotplanChild({"-I", in, "-O", out}, optionsFor(kind, {"DOTPLAN_SHIM_FAIL_FDOPEN=1"}));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, "error: can't open output file " + temp + "\n");
        EXPECT_EQ(readFileBytes(out), kOldOutput);
        EXPECT_EQ(outputFolder(), std::vector<std::string>{"out.cmy"});
    }
}

// Without unnamed files, a run killed outright (SIGKILL) leaves its named
// file; the next run on the output removes it, since no live run holds it.
TEST_F(RunIsolation, LeftoversOfKilledRunsDoNotPileUp) {
    const std::string in = input(4096, 1024);
    const std::vector<std::string> args = {"-C", "2", "-I", in, "-O", out};
    for (int killedRuns = 0; killedRuns < 2;) {
        RunningChild child = startDotplanChild(args, writingSlowly(Kind::kNamed));
        ASSERT_GT(child.pid, 0);
        if (stopWhileHoldingFileIn(child.pid, outDir, 4096, 20000)) kill(child.pid, SIGKILL);
        const ChildRun finished = finishDotplanChild(child);
        // On a busy machine the run may have finished before the kill came.
        if (readFileBytes(out) != kOldOutput) {
            writeFileBytes(out, kOldOutput);
            continue;
        }
        if (finished.signal == SIGKILL) ++killedRuns;
        // At most the one leftover of the last killed run.
        ASSERT_LE(outputFolder().size(), 2u);
    }
    ASSERT_EQ(outputFolder().size(), 2u) << "the killed run left no file";
    EXPECT_EQ(readFileBytes(out), kOldOutput);
    const ChildRun next = runDotplanChild(args, optionsFor(Kind::kNamed));
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(outputFolder(), std::vector<std::string>{"out.cmy"});
}

TEST_F(RunIsolation, OutputNamesThatCannotBeAFileAreRefusedBeforeTheWork) {
    const std::string in = input(40, 30);
    std::filesystem::create_directory(dir.file("somedir"));
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {dir.file("somedir"),
         "error: the output file " + dir.file("somedir") + " is a directory, not a file; it was left unchanged\n"},
        {dir.file("somedir/"),
         "error: the output file name " + dir.file("somedir/") + " ends in \"/\": it names a directory, not a file\n"},
        {"", "error: the output file name is empty\n"},
    };
    ChildOptions inScratch;
    inScratch.cwd = dir.path();
    for (const auto& c : cases) {
        SCOPED_TRACE("-O \"" + c.name + "\"");
        const ChildRun run = runDotplanChild({"-I", in, "-O", c.name}, inScratch);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.out, c.message);
        EXPECT_TRUE(listDir(dir.file("somedir")).empty());
        EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"noise7-40.tif", "o", "somedir"}));
    }
}

}  // namespace
}  // namespace dotplan::test
