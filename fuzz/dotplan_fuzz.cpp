// Fuzz target: the fuzzer's bytes are the input TIFF of one whole
// conversion (directory, layout check, conditioning, halftoning, encoding,
// commit), written into a scratch folder. The last byte of the input picks
// the option set and the halftoner's thread count, so one input explores
// resolution, compression, trimming, the tone options and the parallel
// halftoning. Besides the sanitizers, every run is held to what the tool
// promises: a known exit status, no temporary file left behind, an old
// output file untouched by a failed run, a finished dot file that the dot
// file checker accepts with the image's geometry, and with several threads
// the same dot file as with one.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "dotfile/dot_check.h"
#include "dotfile/dot_file.h"
#include "tiff/tiff_input.h"
#include "fuzz_files.h"

namespace {

// Images accepted by the layout check whose work exceeds this budget are
// passed over: they are valid and merely slow, and the fuzzer's time is
// better spent elsewhere. A row costs about as much as 64 dots (eleven row
// nodes and the fetch's buffers). Only a row stride of 0 or 1 byte
// (SamplesPerPixel 0 or 1) lets a small file describe a large image.
constexpr int64_t kWorkBudget = 1 << 18;
constexpr int64_t kRowCost = 64;

const uint8_t kOldOutput[] = {'o', 'l', 'd', 0x00, 0x0D, 0x0A, 0xFF};

std::string scratchDir;
std::string inputPath;
std::string outputPath;

void fail(const char* what) {
    std::fprintf(stderr, "dotplan_fuzz: %s\n", what);
    std::abort();
}

// Names in the scratch folder besides the input and the output: a run's
// temporary file (whatever its name) that was left behind.
std::vector<std::string> strayFiles() {
    std::vector<std::string> stray;
    DIR* dir = opendir(scratchDir.c_str());
    if (!dir) return stray;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "in.tif" && name != "out.cmy") stray.push_back(name);
    }
    closedir(dir);
    return stray;
}

void removeScratch() {
    std::remove(inputPath.c_str());
    std::remove(outputPath.c_str());
    for (const std::string& name : strayFiles()) std::remove((scratchDir + "/" + name).c_str());
    rmdir(scratchDir.c_str());
}

using fuzz::readFile;
using fuzz::writeFile;


// The command line for option set `pick`.
std::vector<std::string> commandLine(uint8_t pick) {
    std::vector<std::string> args = {"dotplan", "-I", inputPath, "-O", outputPath};
    if (pick & 1) args.insert(args.end(), {"-D", "600"});
    if (pick & 2) args.insert(args.end(), {"-C", "2"});
    else if (pick & 16) args.insert(args.end(), {"-C", "3"});
    // With -C 2 the bit of -C 3 asks for the second halftoning method.
    if ((pick & 18) == 18) args.insert(args.end(), {"-Q", "2"});
    if (pick & 4) args.insert(args.end(), {"-H", "1"});
    if (pick & 32) args.insert(args.end(), {"-F", "0"});
    if (pick & 8) args.insert(args.end(), {"-P", "60", "-B", "40", "-W", "20", "-G", "2.2"});
    return args;
}

// Halftoner threads for option set `pick`: 0 is the automatic choice,
// which takes one thread for images as small as these.
int threadsFor(uint8_t pick) {
    constexpr int kCounts[4] = {0, 2, 3, 8};
    return kCounts[pick >> 6];
}

struct Argv {
    explicit Argv(std::vector<std::string>& args) {
        for (std::string& a : args) pointers.push_back(a.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    char** argv() { return pointers.data(); }
    std::vector<char*> pointers;
};

// The work of the image as the run will see it (rows and dots, see
// kRowCost), or -1 when the option scan, the directory or the layout check
// refuses it (the run itself then refuses it as well).
// The image as the run will see it: its settings, rows and dots per row.
struct AcceptedImage {
    dotplan::RunSettings settings = dotplan::defaultRunSettings();
    int64_t rows = 0;
    int64_t dotsPerRow = 0;
    int64_t work = -1;
};

AcceptedImage acceptedImage(std::vector<std::string> args) {
    Argv argv(args);
    AcceptedImage image;
    if (dotplan::scanOptions(argv.argc(), argv.argv(), image.settings).end != dotplan::ScanEnd::kConvert) return image;
    const dotplan::RunSettings& s = image.settings;
    dotplan::TiffInput input;
    if (input.open(s.opt_InputFile.value).code != dotplan::TiffCode::kOk) return image;
    const dotplan::TiffLimits limits{dotplan::kMaxDotFileRows, s.dpi600() ? 2 : 1, dotplan::maxRowDots(s.opt_Compress.value)};
    if (dotplan::checkTiffLayout(input, limits).code != dotplan::TiffCode::kOk) return image;
    image.rows = input.directory().imageLength;
    image.dotsPerRow = static_cast<int64_t>(input.directory().imageWidth) * (s.dpi600() ? 2 : 1);
    image.work = image.rows * (image.dotsPerRow + kRowCost);
    return image;
}

int convert(std::vector<std::string> args, int threads) {
    Argv argv(args);
    dotplan::RunOptions options;
    options.halftoneThreads = threads;
    const int status = dotplan::runDotplan(argv.argc(), argv.argv(), options);
    std::fflush(stdout);
    return status;
}

void checkDotFile(const AcceptedImage& image) {
    const int64_t rows = image.rows;
    const int64_t dotsPerRow = image.dotsPerRow;
    const std::vector<uint8_t> bytes = readFile(outputPath);
    dotplan::DotFileSummary summary;
    dotplan::DotFault fault;
    const int64_t length = static_cast<int64_t>(bytes.size());
    if (!dotplan::checkDotFile(bytes.data(), length, length, summary, fault)) {
        std::fprintf(stderr, "dot file fault at %lld: expected %s, found %s\n", static_cast<long long>(fault.offset),
                     fault.expected.c_str(), fault.found.c_str());
        fail("the finished dot file is not valid");
    }
    if (summary.dotsPerRow != dotsPerRow) fail("dots per row differ from the image width");
    if (summary.rows > rows) fail("more rows written than the image has");
    if (!image.settings.opt_TrimHeader.given && !image.settings.opt_TrimFooter.given && summary.rows != rows)
        fail("rows lost without trimming");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/dev/shm/dotplan-fuzz-XXXXXX";
    char fallback[] = "/tmp/dotplan-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) dir = mkdtemp(fallback);
    if (!dir) fail("no scratch folder");
    scratchDir = dir;
    inputPath = scratchDir + "/in.tif";
    outputPath = scratchDir + "/out.cmy";
    std::atexit(removeScratch);
    // The tool's messages would slow the fuzzer down; its own reports go to
    // standard error.
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) fail("cannot silence standard output");
    close(devNull);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeFile(inputPath, data, size)) fail("cannot write the input file");
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    std::vector<std::string> args = commandLine(pick);

    const AcceptedImage image = acceptedImage(args);
    const int64_t work = image.work;
    if (work > kWorkBudget) return 0;

    if (!writeFile(outputPath, kOldOutput, sizeof kOldOutput)) fail("cannot write the old output file");
    const int threads = threadsFor(pick);
    const int status = convert(args, threads);

    if (!strayFiles().empty()) fail("a temporary file was left behind");
    if (status == 0) {
        checkDotFile(image);
        if (threads > 1) {
            const std::vector<uint8_t> parallel = readFile(outputPath);
            if (convert(args, 1) != 0) fail("one thread failed where several succeeded");
            if (readFile(outputPath) != parallel) fail("several threads wrote another dot file than one");
        }
    } else if (status == 1 || status == -1) {
        const std::vector<uint8_t> old = readFile(outputPath);
        if (old != std::vector<uint8_t>(kOldOutput, kOldOutput + sizeof kOldOutput))
            fail("a failed run changed the old output file");
        // An accepted image is refused later only for want of memory, and
        // the budget keeps every image small.
        if (status == 1 && work >= 0) fail("an accepted image was refused");
    } else {
        fail("unknown exit status");
    }
    return 0;
}
