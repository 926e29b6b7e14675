// Fuzz target: the fuzzer's bytes, after the first, are the CUPS raster
// stream of one whole run of the print filter (page headers read by libcups
// and checked, pixels read, pages converted and written), from a file in a
// scratch folder. The first byte picks the job's options. Besides the
// sanitizers, every run is held to what the filter promises: exit status 0
// or 1, standard output holding only whole dot files one after another,
// every page of the stream written when the status is 0.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dotplan/dotplan.h"
#include "fuzz_files.h"
#include "raster_filter.h"

namespace {

// Streams whose pages hold more pixel bytes than this in all are passed
// over: compressed raster lets a few bytes describe a page of any size, and
// such pages are valid and merely slow.
constexpr uint64_t kPixelBudget = uint64_t{1} << 20;

// Messages of the target itself go here: the fuzzer closes standard error
// (-close_fd_mask=2) to keep the filter's messages from slowing it down.
int reportFd = -1;
std::string scratchDir;
std::string inputPath;
std::string outputPath;

[[noreturn]] void fail(const char* what) {
    if (reportFd >= 0) dprintf(reportFd, "raster_fuzz: %s\n", what);
    std::abort();
}

void removeScratch() {
    std::remove(inputPath.c_str());
    std::remove(outputPath.c_str());
    rmdir(scratchDir.c_str());
}

using fuzz::readFile;
using fuzz::writeFile;

struct Stream {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

ssize_t readStream(void* context, unsigned char* buffer, size_t length) {
    auto& s = *static_cast<Stream*>(context);
    const size_t n = std::min(length, s.size - s.at);
    std::memcpy(buffer, s.data + s.at, n);
    s.at += n;
    return static_cast<ssize_t>(n);
}

// The pages libcups reads from the stream, or -1 when they hold more
// pixels than the budget.
long pagesWithinBudget(const uint8_t* data, size_t size) {
    Stream stream{data, size};
    cups_raster_t* raster = cupsRasterOpenIO(readStream, &stream, CUPS_RASTER_READ);
    if (!raster) return 0;
    long pages = 0;
    uint64_t pixels = 0;
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    while (cupsRasterReadHeader2(raster, &header)) {
        const uint64_t bytes = uint64_t{header.cupsBytesPerLine} * header.cupsHeight;
        pixels += bytes;
        if (pixels > kPixelBudget) {
            pages = -1;
            break;
        }
        ++pages;
        row.resize(header.cupsBytesPerLine);
        unsigned y = 0;
        while (y < header.cupsHeight && cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) != 0) ++y;
        if (y < header.cupsHeight) break;
    }
    cupsRasterClose(raster);
    return pages;
}

// The job's options for option set `pick`.
std::string jobOptions(uint8_t pick) {
    std::string options = pick & 1 ? "DotCompression=Pairs" : "DotCompression=PackBits";
    if (pick & 2) options += " TrimTop=0 TrimBottom=1";
    if (pick & 4) options += " InkPercent=60 MakeBlack=40 AddWhite=20";
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    reportFd = dup(STDERR_FILENO);
    char pattern[] = "/dev/shm/raster-fuzz-XXXXXX";
    char fallback[] = "/tmp/raster-fuzz-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) dir = mkdtemp(fallback);
    if (!dir) fail("no scratch folder");
    scratchDir = dir;
    inputPath = scratchDir + "/job.ras";
    outputPath = scratchDir + "/job.cmy";
    std::atexit(removeScratch);
    // The filter's settings come from the job's options and the PPD's
    // defaults built in.
    unsetenv("PPD");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* stream = data + 1;
    const size_t streamSize = size - 1;
    const long pages = pagesWithinBudget(stream, streamSize);
    if (pages < 0) return 0;
    if (!writeFile(inputPath, stream, streamSize)) fail("cannot write the raster file");

    // Standard output, where the filter writes its dot files, into a file.
    const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int savedOut = dup(STDOUT_FILENO);
    if (out < 0 || savedOut < 0 || dup2(out, STDOUT_FILENO) < 0) fail("cannot take standard output");
    close(out);
    std::string options = jobOptions(data[0]);
    std::string arguments[] = {"rastertodotplan", "1", "fuzz", "job", "1", options, inputPath};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                    arguments[4].data(), arguments[5].data(), arguments[6].data(), nullptr};
    const int status = dotplan::cups::runFilter(7, argv);
    std::fflush(stdout);
    if (dup2(savedOut, STDOUT_FILENO) < 0) fail("cannot give standard output back");
    close(savedOut);

    if (status != 0 && status != 1) fail("unknown exit status");
    const std::vector<uint8_t> written = readFile(outputPath);
    long files = 0;
    for (size_t at = 0; at < written.size(); ++files) {
        long long pageSize = 0;
        if (dotplan_job_page_size(written.data() + at, written.size() - at, &pageSize, nullptr) != DOTPLAN_OK ||
            dotplan_check_job_page(written.data() + at, written.size() - at, nullptr, nullptr) != DOTPLAN_OK)
            fail("standard output holds a dot file that is not valid");
        at += static_cast<size_t>(pageSize);
    }
    if (files > pages) fail("more dot files written than the stream has pages");
    if (status == 0 && files != pages) fail("a page of a finished job was not written");
    return 0;
}
