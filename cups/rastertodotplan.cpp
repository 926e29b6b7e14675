// rastertodotplan: the print system's filter for the dotplan label printer.
//
//   rastertodotplan job user title copies options [file]
//
// Reads CUPS raster pages (8-bit chunky RGB or sRGB, 300x300 or 600x300
// dpi) from the file or from standard input and writes one complete dot
// file per page to standard output, in page order. Messages go to standard
// error with the ERROR:, INFO: and DEBUG: prefixes the scheduler reads, and
// "PAGE: n 1" follows each page written. Each page's rows go to the
// library as they are read, which halftones them as they come and holds
// only the rows in flight and the coded planes; its dot file is written only
// once it is complete, so a refused, cut-short or cancelled page leaves
// nothing of itself on standard output. SIGTERM (the job cancelled) stops
// the reading at the next row and the halftoning within a group of rows,
// and the filter exits with 1.
#include <cups/cups.h>
#include <cups/raster.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "dotplan/dotplan.h"
#include "filter_options.h"
#include "raster_filter.h"
#include "raster_page.h"

namespace dotplan::cups {

namespace {

// The cancel request. A signal handler gets no context of its own, so this
// is the one piece of state the filter keeps in static storage: the flag,
// and the write end of a pipe whose read end wakes a read that is waiting
// for input when the request comes.
struct CancelRequest {
    volatile sig_atomic_t requested = 0;
    int wakeRead = -1;
    int wakeWrite = -1;
};
CancelRequest cancelRequest;

extern "C" void onTerminate(int) {
    const int saved = errno;
    cancelRequest.requested = 1;
    if (cancelRequest.wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(cancelRequest.wakeWrite, &byte, 1);
    }
    errno = saved;
}

bool cancelled() { return cancelRequest.requested != 0; }

// The library's progress callback: a conversion under way stops once the
// job is cancelled.
int stopWhenCancelled(void*, long long, long long) { return cancelled() ? 1 : 0; }

// How the memory bound reads in a message.
const char* boundWords(dotplan_memory_bound bound) {
    switch (bound) {
        case DOTPLAN_MEMORY_PHYSICAL: return "this machine has";
        case DOTPLAN_MEMORY_CGROUP: return "the memory limit of this process's control group (cgroup) is";
        case DOTPLAN_MEMORY_ADDRESS_SPACE: return "the address space limit (ulimit -v) is";
        case DOTPLAN_MEMORY_DATA_SIZE: return "the data size limit (ulimit -d) is";
        default: break;
    }
    return "there is";
}

// A stream given back however the page ends.
struct StreamHold {
    dotplan_stream* stream = nullptr;
    ~StreamHold() { dotplan_stream_abort(stream); }
};

bool installCancelHandler() {
    // The pipe is made once: a process that runs the filter again (the fuzz
    // target) keeps the one it has.
    int fds[2];
    if (cancelRequest.wakeRead < 0) {
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        cancelRequest.wakeRead = fds[0];
        cancelRequest.wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns
    if (sigaction(SIGTERM, &action, nullptr) != 0) return false;
    // A reader that went away is reported as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// The raster input: a file descriptor read through libcups's raster reader.
// A read waits for input or for the cancel request, whichever comes first.
struct RasterInput {
    int fd = 0;
    int error = 0;      // errno of a failed read
    long calls = 0;     // reads since the count was last cleared
    ssize_t last = -1;  // what the last of them returned (0: end of input)
};

ssize_t readRaster(void* context, unsigned char* buffer, size_t length) {
    auto& input = *static_cast<RasterInput*>(context);
    for (;;) {
        if (cancelled()) return -1;
        pollfd fds[2] = {{input.fd, POLLIN, 0}, {cancelRequest.wakeRead, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            input.error = errno;
            return -1;
        }
        if (fds[1].revents != 0) continue;
        const ssize_t got = read(input.fd, buffer, length);
        if (got >= 0) {
            ++input.calls;
            input.last = got;
            return got;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        input.error = errno;
        return -1;
    }
}

// Writes all of a finished dot file; a signal does not cut it short.
bool writeAll(int fd, const unsigned char* bytes, size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

struct DotFileBytes {
    dotplan_output output{};
    ~DotFileBytes() { dotplan_free(output.data); }
};

// What the conversion's text says about a refusal, on one line: its lines
// joined, without the revision line and without the notes that speak of
// dotplan's command line.
std::string refusalText(const char* message) {
    std::string text;
    const std::string all = message;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.starts_with("fileREv = ") || line.starts_with("note: ")) continue;
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

enum class PageEnd { kWritten, kCancelled, kFailed };

class Filter {
public:
    Filter(cups_raster_t* raster, RasterInput& input, const dotplan_settings& settings)
        : raster_(raster), input_(input), settings_(settings) {}

    // Reads, converts and writes the pages; returns the exit status.
    int run() {
        unsigned page = 0;
        cups_page_header2_t header;
        for (;;) {
            input_.calls = 0;
            if (cancelled() || !cupsRasterReadHeader2(raster_, &header)) break;
            ++page;
            const PageEnd end = convertPage(page, header);
            if (end == PageEnd::kFailed) return 1;
            if (end == PageEnd::kCancelled) break;
        }
        if (cancelled()) {
            std::fprintf(stderr, "INFO: Job cancelled; page %u was not printed.\n", pagesWritten_ + 1);
            return 1;
        }
        if (input_.error != 0) {
            std::fprintf(stderr, "ERROR: The raster input could not be read: %s\n", std::strerror(input_.error));
            return 1;
        }
        // libcups refuses some page headers itself and then reports no page,
        // as at the end of the input; the input has not ended when the
        // header was read without reaching its end.
        if (input_.calls == 0 || input_.last > 0) {
            std::fprintf(stderr,
                         "ERROR: Page %u cannot be printed: libcups cannot read its page header (0 bytes per line, "
                         "0 rows, over 16 bits per colour or 240 bits per pixel, or bytes per line that do not fit "
                         "the pixels).\n",
                         page + 1);
            return 1;
        }
        if (page == 0) {
            std::fputs("ERROR: No pages found.\n", stderr);
            return 1;
        }
        std::fputs("INFO: Ready to print.\n", stderr);
        return 0;
    }

private:
    PageEnd convertPage(unsigned page, const cups_page_header2_t& header) {
        std::fprintf(stderr, "DEBUG: Page %u: %s\n", page, describePageHeader(header).c_str());
        PageLayout layout;
        const std::string refusal = checkPageHeader(header, settings_.compression, layout);
        if (!refusal.empty()) {
            std::fprintf(stderr, "ERROR: Page %u cannot be printed: %s.\n", page, refusal.c_str());
            return PageEnd::kFailed;
        }
        std::fprintf(stderr, "INFO: Starting page %u.\n", page);

        dotplan_settings settings = settings_;
        settings.resolution = layout.resolution;
        settings.progress = stopWhenCancelled;
        const int dotsAcross = layout.resolution == 600 ? 1 : 0;
        // The page is refused from its header, before its rows are read, when
        // its halftoning needs more than this process may take.
        unsigned long long needed = 0, available = 0;
        dotplan_memory_bound bound = DOTPLAN_MEMORY_UNBOUNDED;
        constexpr unsigned long long kMegabyte = 1024 * 1024;
        if (dotplan_memory_needed(&settings, layout.dotsAcross, layout.height, dotsAcross, &needed) == DOTPLAN_OK &&
            dotplan_memory_available(&settings, &available, &bound) == DOTPLAN_OK && needed > available) {
            std::fprintf(stderr,
                         "ERROR: Page %u cannot be printed: its halftoning needs about %llu MB of memory, %s %llu MB.\n",
                         page, (needed + kMegabyte - 1) / kMegabyte, boundWords(bound), available / kMegabyte);
            return PageEnd::kFailed;
        }
        auto result = std::make_unique<dotplan_result>();
        result->struct_size = sizeof *result;
        StreamHold hold;
        dotplan_status status = dotplan_stream_begin(&settings, layout.dotsAcross, layout.height, 3, dotsAcross,
                                                     &hold.stream, result.get());
        // Each row as the raster gives it and, for a 600-dpi page of odd
        // width, one white pixel after it.
        const size_t stride = static_cast<size_t>(layout.dotsAcross) * 3;
        std::unique_ptr<unsigned char[]> row;
        if (status == DOTPLAN_OK) {
            row.reset(new (std::nothrow) unsigned char[stride]);
            if (!row) status = DOTPLAN_ERR_OUT_OF_MEMORY;
        }
        const size_t rows = static_cast<size_t>(layout.height);
        for (size_t y = 0; status == DOTPLAN_OK && y < rows; ++y) {
            if (stride > layout.bytesPerLine) std::memset(row.get() + layout.bytesPerLine, 255, stride - layout.bytesPerLine);
            const unsigned got = cupsRasterReadPixels(raster_, row.get(), static_cast<unsigned>(layout.bytesPerLine));
            if (cancelled()) return PageEnd::kCancelled;
            if (got != layout.bytesPerLine) {
                std::fprintf(stderr, "ERROR: Page %u ended after %zu of its %zu rows; nothing of it was printed.\n", page,
                             y, rows);
                return PageEnd::kFailed;
            }
            status = dotplan_stream_push(hold.stream, row.get(), 1, stride);
        }
        row.reset();
        DotFileBytes dots;
        if (hold.stream) {
            const dotplan_status ended = dotplan_stream_end(hold.stream, &dots.output, result.get());
            hold.stream = nullptr;
            if (status == DOTPLAN_OK || ended == DOTPLAN_ERR_CANCELLED) status = ended;
        }
        if (cancelled() || status == DOTPLAN_ERR_CANCELLED) return PageEnd::kCancelled;
        if (status != DOTPLAN_OK) {
            std::string reason = refusalText(result->message);
            if (reason.empty()) reason = dotplan_strerror(status);
            if (status == DOTPLAN_ERR_HEADER_FIELD && settings.compression == 1)
                reason += "; DotCompression=PackBits writes a revision-2 header, whose size fields hold up to "
                          "99999999";
            std::fprintf(stderr, "ERROR: Page %u cannot be printed: %s.\n", page, reason.c_str());
            return PageEnd::kFailed;
        }
        std::fprintf(stderr, "DEBUG: Page %u: a dot file of %zu bytes, revision %d, %d dpi across.\n", page,
                     dots.output.size, result->revision, layout.resolution);

        int error = 0;
        if (!writeAll(STDOUT_FILENO, dots.output.data, dots.output.size, error)) {
            std::fprintf(stderr, "ERROR: The dot file of page %u could not be written: %s\n", page, std::strerror(error));
            return PageEnd::kFailed;
        }
        ++pagesWritten_;
        std::fprintf(stderr, "PAGE: %u 1\n", page);
        return PageEnd::kWritten;
    }

    cups_raster_t* raster_;
    RasterInput& input_;
    const dotplan_settings settings_;
    unsigned pagesWritten_ = 0;
};

}  // namespace

int runFilter(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: rastertodotplan job-id user title copies options [file]\n", stderr);
        return 1;
    }
    if (!installCancelHandler()) {
        std::fprintf(stderr, "ERROR: The cancel handler could not be set up: %s\n", std::strerror(errno));
        return 1;
    }

    const char* ppd = std::getenv("PPD");
    dotplan_settings settings;
    std::string error;
    if (!readJobOptions(argv[5], ppd ? ppd : "", settings, error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr,
                 "DEBUG: Settings: compression %d, ink percent %d (%s), gamma %.2f (%s), make black %d (%s), "
                 "add white %d (%s), trim top %d (%s), trim bottom %d (%s)\n",
                 settings.compression, settings.ink_percent, settings.ink_percent_given ? "on" : "off",
                 static_cast<double>(settings.gamma), settings.gamma_given ? "on" : "off", settings.make_black,
                 settings.make_black_given ? "on" : "off", settings.add_white, settings.add_white_given ? "on" : "off",
                 settings.trim_header, settings.trim_header_given ? "on" : "off", settings.trim_footer,
                 settings.trim_footer_given ? "on" : "off");

    RasterInput input;
    if (argc == 7) {
        input.fd = open(argv[6], O_RDONLY | O_CLOEXEC);
        if (input.fd < 0) {
            std::fprintf(stderr, "ERROR: The raster file %s could not be opened: %s\n", argv[6], std::strerror(errno));
            return 1;
        }
    }
    cups_raster_t* raster = cupsRasterOpenIO(readRaster, &input, CUPS_RASTER_READ);
    if (!raster) {
        if (cancelled())
            std::fputs("INFO: Job cancelled before its first page.\n", stderr);
        else if (input.error != 0)
            std::fprintf(stderr, "ERROR: The raster input could not be read: %s\n", std::strerror(input.error));
        else
            std::fputs("ERROR: The input is not CUPS raster: it is empty or does not begin with a raster stream.\n",
                       stderr);
        if (argc == 7) close(input.fd);
        return 1;
    }
    const int status = Filter(raster, input, settings).run();
    cupsRasterClose(raster);
    if (argc == 7) close(input.fd);
    return status;
}

}  // namespace dotplan::cups
