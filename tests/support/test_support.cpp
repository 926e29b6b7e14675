/*
 * Creates scratch folders and files, starts child processes and collects what they print, and
 * writes small RGB images as TIFF through libtiff. Both process runners fork, point the child's
 * standard streams at descriptors opened beforehand, and read the parent's ends to their end
 * before reaping the child. The order matters: the parent drops its copies of the child's ends
 * before reading, since an open copy would hold back the end of the stream. Failures mostly come
 * back as a status, an empty result or false; only the folder code throws.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>


namespace dotplan::test {

TempDir::TempDir() {
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // six X's.
    char pattern[] = "/tmp/dotplan-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Both calls take an error_code, so a folder that is already gone or cannot be removed raises no
// exception from the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    // Restore write access first, so that tests that locked a folder clean up.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Folders count too; stat follows links, so a link to nothing counts as absent.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The iterator returns entries in no fixed order, hence the sort; it throws when the folder cannot
// be opened.
std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string dotplanExecutable() {
#ifdef DOTPLAN_EXECUTABLE
    return DOTPLAN_EXECUTABLE;
#else
    const char* env = std::getenv("DOTPLAN_EXECUTABLE");
    return env ? env : "dotplan";
#endif
}

// Standard input and standard error stay those of the calling process; only standard output is
// captured.
RunResult runExecutable(const std::vector<std::string>& args, const std::string& cwd) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {-2, ""};
    std::string exe = dotplanExecutable();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // _exit leaves without flushing stdio buffers copied from the parent, which would
        // otherwise be written twice.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(exe.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -2;
    return {status, out};
}

namespace {

// The parent's end (read from) and the child's end of one stream.
struct Channel {
    int parentFd = -1;
    int childFd = -1;
};

// For a file only childFd is set, so the parent has nothing to read. Every descriptor is
// close-on-exec; the copies dup2 makes in the child lose that flag, so they alone outlive the
// exec.
bool openChannel(const Stream& stream, Channel& channel) {
    if (stream.kind == Stream::kFile) {
        channel.childFd = open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return channel.childFd >= 0;
    }
    if (stream.kind == Stream::kPipe) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        channel = {fds[0], fds[1]};
        return true;
    }
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const char* name = ptsname(master);
    const int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) return false;
    // Without raw mode the terminal would turn each "\n" written by the child into "\r\n".
    cfmakeraw(&raw);
    if (tcsetattr(slave, TCSANOW, &raw) != 0) return false;
    channel = {master, slave};
    return true;
}

// Resetting to -1 makes a second call harmless and marks the channel as finished for the polling
// loop.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

StreamsRun runWithStreams(const std::vector<std::string>& args, Stream out, Stream err, const std::string& cwd,
                          const std::string& program) {
    Channel channels[2];
    if (!openChannel(out, channels[0]) || !openChannel(err, channels[1])) {
        // Channels not opened still hold -1 and are skipped; the result returned keeps its default
        // status of -2.
        for (Channel& c : channels) closeFd(c.parentFd), closeFd(c.childFd);
        return {};
    }
    std::string exe = program.empty() ? dotplanExecutable() : program;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child sees end of input at once instead of waiting on the caller's terminal.
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(channels[0].childFd, 1) < 0 || dup2(channels[1].childFd, 2) < 0)
            _exit(126);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(exe.data());
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(exe.c_str(), argv.data());
        _exit(127);
    }
    for (Channel& c : channels) closeFd(c.childFd);
    StreamsRun run;
    std::string* texts[2] = {&run.out, &run.err};
    constexpr int kLimitMs = 120000;
    int waitedMs = 0;
    // Until both ends close (a terminal's master reports EIO once the child
    // has closed its side).
    while ((channels[0].parentFd >= 0 || channels[1].parentFd >= 0) && waitedMs < kLimitMs) {
        struct pollfd fds[2];
        // poll ignores negative descriptors, so a finished channel or one going to a file can keep
        // its slot.
        for (int i = 0; i < 2; ++i) fds[i] = {channels[i].parentFd, POLLIN, 0};
        const int ready = poll(fds, 2, 100);
        // Only polls that time out count towards the limit: 1200 silent ones of 100 ms make
        // 120000.
        if (ready == 0) waitedMs += 100;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            // A hang-up alone also leads to a read, so bytes still buffered are taken before the
            // read that returns 0 or fails closes the channel.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                texts[i]->append(buffer, static_cast<size_t>(n));
            else
                closeFd(channels[i].parentFd);
        }
    }
    if (waitedMs >= kLimitMs) kill(pid, SIGKILL);
    for (Channel& c : channels) closeFd(c.parentFd);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -2;
    return run;
}

RgbImage RgbImage::filled(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = r;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = b;
    }
    return image;
}

// The caller keeps x and y inside the image. With width 4, pixel (1, 2) starts at (2 * 4 + 1) * 3
// = 27.
void RgbImage::set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    size_t at = (static_cast<size_t>(y) * width + x) * 3;
    pixels[at] = r;
    pixels[at + 1] = g;
    pixels[at + 2] = b;
}

bool writeTiff(const std::string& path, const RgbImage& image, const TiffLayout& layout) {
    // In libtiff's modes "b" and "l" after the "w" choose big-endian and little-endian byte order;
    // "b" does not mean binary.
    TIFF* tif = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    if (!tif) return false;
    const int samples = layout.extraSample ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.extraSample) {
        uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // At least 1, so that an image without rows still gets a nonzero strip height.
    int rowsPerStrip = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : std::max(image.height, 1);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip));
    std::vector<uint8_t> row(static_cast<size_t>(image.width) * samples);
    bool ok = true;
    for (int y = 0; y < image.height && ok; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* px = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 3];
            uint8_t* out = &row[static_cast<size_t>(x) * samples];
            out[0] = px[0];
            out[1] = px[1];
            out[2] = px[2];
            // The value changes from pixel to pixel, for example 0x59 at x = 1, y = 2, so a reader
            // that mistakes it for colour gives visibly different dots.
            if (samples == 4) out[3] = static_cast<uint8_t>(0x5A ^ x ^ y);  // must be ignored
        }
        ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) >= 0;
    }
    // Closed after a failed row as well; the partly written file then stays on disk.
    TIFFClose(tif);
    return ok;
}

}  // namespace dotplan::test
