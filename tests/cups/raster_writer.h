// CUPS raster written by libcups's own raster writer from known pixels, and
// the filter run as the scheduler runs it: a child process with its raster
// on standard input or in a file, dot files on standard output and
// messages on standard error.
#pragma once

#include <cups/raster.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace dotplan::test {

// A page header as the PPD's resolutions ask for it: 8 bits per colour,
// chunky RGB, width x height pixels at xdpi x ydpi.
cups_page_header2_t rgbPageHeader(unsigned width, unsigned height, unsigned xdpi = 300, unsigned ydpi = 300);

struct RasterPage {
    cups_page_header2_t header{};
    Bytes pixels;  // header.cupsHeight rows of header.cupsBytesPerLine bytes
};

// The image as a 300x300 dpi page.
RasterPage pageOf(const RgbImage& image);
// The image as a 600x300 dpi page, every pixel laid twice across.
RasterPage pageDoubledAcross(const RgbImage& image);

// Writes pages through cupsRasterOpenIO/cupsRasterWriteHeader2/
// cupsRasterWritePixels in `mode` (CUPS_RASTER_WRITE,
// CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG). With `lastPageRows`
// set, the last page stops after that many rows.
Bytes rasterBytes(const std::vector<RasterPage>& pages, cups_mode_t mode = CUPS_RASTER_WRITE, long lastPageRows = -1);

// A label-like test image: white rows above and below, colour gradients,
// flat inks and dark blocks between.
RgbImage labelImage(int width, int height);

// The built filter, as a child process.
class FilterProcess {
public:
    // Starts the filter with arguments job, user, title, copies, options
    // and, when given, the file; the child's environment is this one's,
    // without PPD, plus `env`.
    // With `addressSpaceMb` above 0 the child runs under that address space
    // limit (ulimit -v).
    FilterProcess(const std::string& options, const std::string& file = "",
                  const std::vector<std::pair<std::string, std::string>>& env = {}, long addressSpaceMb = 0);
    ~FilterProcess();
    FilterProcess(const FilterProcess&) = delete;
    FilterProcess& operator=(const FilterProcess&) = delete;

    // Hands bytes to the filter's standard input (while reading what it
    // writes, so neither side blocks). False when the filter stopped reading.
    bool feed(const Bytes& bytes);
    void closeInput();
    // Reads standard output until it holds at least `size` bytes, the filter
    // closes it, or `seconds` pass. True when the size was reached.
    bool readOutputUntil(size_t size, double seconds);
    void signal(int number);
    // Waits up to `seconds` for the exit (standard input stays as it is); a filter still running then is
    // killed and the result is -2. The 8-bit exit status, or -3 for a death
    // by a signal.
    int wait(double seconds);

    const Bytes& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    void pump(int timeoutMs, bool untilWritable = false);

    pid_t pid_ = -1;
    int in_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    Bytes out_;
    std::string err_;
    int status_ = -1;
};

struct FilterRun {
    int status = -1;
    Bytes out;
    std::string err;
};

// Runs the filter to its end on `input` (standard input) or, with `file`
// set, on that file (standard input then stays empty).
FilterRun runFilter(const std::string& options, const Bytes& input, const std::string& file = "",
                    const std::vector<std::pair<std::string, std::string>>& env = {}, long addressSpaceMb = 0);

std::string filterExecutable();

}  // namespace dotplan::test
