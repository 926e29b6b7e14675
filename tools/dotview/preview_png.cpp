// The PNG preview of a checked dot file.
//
// Paper is white; a cyan dot takes away red, a magenta dot green and a yellow
// dot blue, so all three make black. Pixels are square, 1/300 inch on a side:
// at 300 by 300 dpi one dot is one pixel; at 600 by 300 dpi the two dots of a
// pair across (dots 2x and 2x+1) make pixel x, and each channel shows the
// pair's average: 255 for no dot, 128 for one, 0 for two.
//
// With three levels per channel there are at most 27 colours, so the image
// is written with a palette: one byte per pixel instead of three, which
// keeps the compression of a large label short.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "dot_view.h"

namespace dotplan {

namespace {

constexpr int kPaletteSize = 27;                 // 9 * cyan + 3 * magenta + yellow level
constexpr png_uint_32 kPixelsPerMetre = 11811;   // 300 per inch
// A channel of the library's preview by the dots set in its pixel, out of
// two: 255 none, 128 one, 0 two.
constexpr uint8_t kLevel[3] = {255, 128, 0};

// The signals that end a run, held back while dotview's own file is made,
// renamed or removed, so that a handler never sees it half done.
constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

class HeldSignals {
public:
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kTerminationSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t old_;
};

// libpng reports through these instead of printing; errors end in a jump
// back to the setjmp in writeGuarded.
void onPngError(png_structp png, png_const_charp message) {
    auto* problem = static_cast<std::string*>(png_get_error_ptr(png));
    *problem = std::string("libpng: ") + message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void setPalette(png_structp png, png_infop info) {
    png_color palette[kPaletteSize];
    for (int entry = 0; entry < kPaletteSize; ++entry) {
        palette[entry].red = kLevel[entry / 9];
        palette[entry].green = kLevel[entry / 3 % 3];
        palette[entry].blue = kLevel[entry % 3];
    }
    png_set_PLTE(png, info, palette, kPaletteSize);
}

int levelOf(uint8_t channel) { return channel == 255 ? 0 : channel == 0 ? 2 : 1; }

struct PreviewJob {
    png_structp png;
    png_infop info;
    dotplan_preview* preview;
    dotplan_dot_file_info summary;
    std::vector<uint8_t> rgb;     // one row from the library
    std::vector<uint8_t> pixels;  // palette indices
};

void writeImage(PreviewJob* job) {
    const dotplan_dot_file_info& summary = job->summary;
    png_set_IHDR(job->png, job->info, static_cast<png_uint_32>(summary.preview_width),
                 static_cast<png_uint_32>(summary.rows), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    setPalette(job->png, job->info);
    png_set_pHYs(job->png, job->info, kPixelsPerMetre, kPixelsPerMetre, PNG_RESOLUTION_METER);
    // Labels are mostly flat colour: the fastest zlib level and the Up filter
    // keep a large label well under a second at little cost in size.
    png_set_compression_level(job->png, 1);
    png_set_filter(job->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(job->png, job->info);
    const size_t width = static_cast<size_t>(summary.preview_width);
    for (int64_t row = 0; row < summary.rows; ++row) {
        long long drawn = 0;
        dotplan_preview_rows(job->preview, 1, job->rgb.data(), job->rgb.size(), job->rgb.size(), &drawn);
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* px = job->rgb.data() + 3 * x;
            job->pixels[x] = static_cast<uint8_t>(9 * levelOf(px[0]) + 3 * levelOf(px[1]) + levelOf(px[2]));
        }
        png_write_row(job->png, job->pixels.data());
    }
    png_write_end(job->png, job->info);
}

// A libpng error jumps back here; nothing in between owns resources.
int writeGuarded(PreviewJob* job) {
    if (setjmp(png_jmpbuf(job->png))) return 0;
    writeImage(job);
    return 1;
}

std::string number(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

// A name that cannot become a PNG file: refused with the reason.
int previewTargetUsable(const char* path, std::string& problem) {
    const size_t length = std::strlen(path);
    if (length == 0) {
        problem = "the preview file name is empty";
        return 0;
    }
    if (path[length - 1] == '/') {
        problem = std::string("the preview file name ") + path + " ends in \"/\": it names a directory, not a file";
        return 0;
    }
    struct stat st;
    if (lstat(path, &st) != 0) return 1;
    if (S_ISDIR(st.st_mode)) {
        problem = std::string(path) + " is a directory, not a file; it was left unchanged";
        return 0;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        problem = std::string(path) + " is a device, pipe or socket, not a file; it was left unchanged";
        return 0;
    }
    return 1;
}

// What the signal handler needs to remove dotview's own file before the
// process ends; a handler reaches nothing but namespace-scope state. It is
// set and cleared only while the signals are held back.
volatile sig_atomic_t temporaryArmed = 0;
char temporaryName[4352];

extern "C" void removeTemporaryAndEnd(int signalNumber) {
    if (temporaryArmed) unlink(temporaryName);
    temporaryArmed = 0;
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);  // delivered once the handler returns: the process ends by it
}

// With the signals held: the three signals remove `name` first (a signal
// the process ignores stays ignored).
void armRemoval(const std::string& name) {
    if (name.size() >= sizeof temporaryName) return;
    std::memcpy(temporaryName, name.c_str(), name.size() + 1);
    for (int s : kTerminationSignals) {
        struct sigaction current;
        if (sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = removeTemporaryAndEnd;
        sigemptyset(&action.sa_mask);
        for (int t : kTerminationSignals) sigaddset(&action.sa_mask, t);
        sigaction(s, &action, nullptr);
    }
    temporaryArmed = 1;
}

// Removes dotview's own file (when `remove`) and disarms the handlers.
void endTemporary(const std::string& name, bool remove) {
    HeldSignals hold;
    if (remove) unlink(name.c_str());
    temporaryArmed = 0;
    for (int s : kTerminationSignals) {
        struct sigaction current;
        if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == removeTemporaryAndEnd) std::signal(s, SIG_DFL);
    }
}

// A new file of dotview's own beside `path`: <path>.tmp.XXXXXX (the name
// shortened where it would pass the longest file name), created so that
// nothing already there is opened. Returns its descriptor, or -1.
int createPreviewTemporary(const char* path, std::string& tempPath) {
    const char* slash = std::strrchr(path, '/');
    const size_t dirLength = slash ? static_cast<size_t>(slash - path + 1) : 0;
    const std::string base(path + dirLength);
    const size_t keep = std::min<size_t>(base.size(), 255 - 11);
    tempPath = std::string(path, dirLength) + base.substr(0, keep) + ".tmp.XXXXXX";
    std::vector<char> name(tempPath.begin(), tempPath.end());
    name.push_back('\0');
    HeldSignals hold;
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    tempPath = name.data();
    armRemoval(tempPath);
    // mkostemp makes the file private; a preview gets what any new file would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

}  // namespace

// The preview drawing of a checked file, given back however the writing ends.
struct PreviewHold {
    dotplan_preview* preview = nullptr;
    ~PreviewHold() { dotplan_preview_end(preview); }
};

int writePreviewPng(const char* path, const uint8_t* bytes, size_t size, std::string& problem) {
    PreviewHold hold;
    PreviewJob job{nullptr, nullptr, nullptr, {}, {}, {}};
    if (dotplan_preview_begin(bytes, size, &hold.preview, &job.summary) != DOTPLAN_OK) {
        problem = "not a valid dot file";
        return 0;
    }
    job.preview = hold.preview;
    const dotplan_dot_file_info& summary = job.summary;
    if (summary.preview_width == 0 || summary.rows == 0) {
        problem = "the label has no dots to show";
        return 0;
    }
    const int64_t pixels = summary.preview_width * summary.rows;
    if (pixels > kLargestPreviewPixels) {
        problem = "the preview would have " + number(summary.preview_width) + " x " + number(summary.rows) + " = " +
                  number(pixels) + " pixels, more than the " + number(kLargestPreviewPixels) + " dotview writes";
        return 0;
    }
    if (!previewTargetUsable(path, problem)) return 0;
    job.rgb.resize(3 * static_cast<size_t>(summary.preview_width));
    job.pixels.resize(static_cast<size_t>(summary.preview_width));

    std::string tempPath;
    const int fd = createPreviewTemporary(path, tempPath);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        problem = std::string("cannot create ") + path + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
            endTemporary(tempPath, true);
        }
        return 0;
    }
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &problem, onPngError, onPngWarning);
    job.info = job.png ? png_create_info_struct(job.png) : nullptr;
    int written = 0;
    if (!job.png || !job.info) {
        problem = "libpng: cannot set up the writer";
    } else {
        png_init_io(job.png, file);
        written = writeGuarded(&job);
    }
    png_destroy_write_struct(&job.png, &job.info);
    if (written && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
        problem = std::string("cannot finish writing ") + path + ": " + std::strerror(errno);
        written = 0;
    }
    if (std::fclose(file) != 0 && written) {
        problem = std::string("cannot finish writing ") + path + ": " + std::strerror(errno);
        written = 0;
    }
    {
        HeldSignals hold;
        if (written && std::rename(tempPath.c_str(), path) != 0) {
            problem = std::string("cannot rename ") + tempPath + " to " + path + ": " + std::strerror(errno);
            written = 0;
        }
        // Only the file dotview made itself is removed; `path` keeps what it held.
        endTemporary(tempPath, !written);
    }
    return written;
}

}  // namespace dotplan
