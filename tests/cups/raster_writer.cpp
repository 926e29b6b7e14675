/*
 * Builds CUPS raster in memory from known pixels and runs the filter on it as a child process.
 * Images become pages with a header, libcups encodes the pages into a byte vector, and that vector
 * is fed to the child through a pipe. One poll step, shared by feeding, reading and waiting,
 * collects the child's output, so neither side blocks on a full pipe. The input must be closed
 * before waiting if the child is to see the end of its job.
 */
#include "raster_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dotplan::test {

cups_page_header2_t rgbPageHeader(unsigned width, unsigned height, unsigned xdpi, unsigned ydpi) {
    cups_page_header2_t h;
    // Fields not set below must be 0, not stack contents, because the whole structure goes into
    // the raster.
    std::memset(&h, 0, sizeof h);
    std::strcpy(h.MediaClass, "PwgRaster");
    h.HWResolution[0] = xdpi;
    h.HWResolution[1] = ydpi;
    // Page sizes are in points, 72 to the inch, rounded down: 101 pixels at 300 dpi and 202 at 600
    // dpi both give 24.
    h.PageSize[0] = width * 72 / xdpi;
    h.PageSize[1] = height * 72 / ydpi;
    h.cupsPageSize[0] = static_cast<float>(h.PageSize[0]);
    h.cupsPageSize[1] = static_cast<float>(h.PageSize[1]);
    h.NumCopies = 1;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = width * 3;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.cupsNumColors = 3;
    return h;
}

RasterPage pageOf(const RgbImage& image) {
    RasterPage page;
    page.header = rgbPageHeader(static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
    page.pixels = image.pixels;
    return page;
}

RasterPage pageDoubledAcross(const RgbImage& image) {
    RasterPage page;
    page.header = rgbPageHeader(static_cast<unsigned>(image.width) * 2, static_cast<unsigned>(image.height), 600, 300);
    page.pixels.reserve(image.pixels.size() * 2);
    // Steps by whole RGB pixels, so A B becomes A A B B. Rows stay in order and their number does
    // not change.
    for (size_t i = 0; i < image.pixels.size(); i += 3)
        for (int copy = 0; copy < 2; ++copy) page.pixels.insert(page.pixels.end(), &image.pixels[i], &image.pixels[i] + 3);
    return page;
}

namespace {

ssize_t appendBytes(void* context, unsigned char* buffer, size_t length) {
    auto& bytes = *static_cast<Bytes*>(context);
    bytes.insert(bytes.end(), buffer, buffer + length);
    // A count below length would tell libcups that the write failed.
    return static_cast<ssize_t>(length);
}

}  // namespace

Bytes rasterBytes(const std::vector<RasterPage>& pages, cups_mode_t mode, long lastPageRows) {
    Bytes bytes;
    cups_raster_t* raster = cupsRasterOpenIO(appendBytes, &bytes, mode);
    if (!raster) return {};
    for (size_t p = 0; p < pages.size(); ++p) {
        // libcups takes a non-const header pointer, so it gets a copy and the caller's page stays
        // const.
        cups_page_header2_t header = pages[p].header;
        if (!cupsRasterWriteHeader2(raster, &header)) {
            cupsRasterClose(raster);
            return {};
        }
        size_t length = pages[p].pixels.size();
        // A negative lastPageRows keeps the page whole; 0 leaves its header with no pixels after
        // it.
        if (p + 1 == pages.size() && lastPageRows >= 0)
            length = std::min(length, static_cast<size_t>(lastPageRows) * header.cupsBytesPerLine);
        if (length > 0) {
            Bytes pixels(pages[p].pixels.begin(), pages[p].pixels.begin() + static_cast<long>(length));
            cupsRasterWritePixels(raster, pixels.data(), static_cast<unsigned>(pixels.size()));
        }
    }
    cupsRasterClose(raster);
    return bytes;
}

RgbImage labelImage(int width, int height) {
    RgbImage image = RgbImage::filled(width, height, 255, 255, 255);
    const int top = height / 8;
    const int bottom = height - height / 6;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < width; ++x) {
            // Six bands across: with width 101, x = 16 gives 96 / 101 = 0, x = 17 gives 1 and x =
            // 100 gives 5.
            const int band = x * 6 / width;
            const auto ramp = static_cast<uint8_t>(255 * x / width);
            const auto down = static_cast<uint8_t>(255 * (y - top) / (bottom - top));
            switch (band) {
                case 0: image.set(x, y, ramp, down, static_cast<uint8_t>(255 - ramp)); break;
                case 1: image.set(x, y, 0, 160, 220); break;
                case 2: image.set(x, y, 230, 40, down); break;
                case 3: image.set(x, y, ramp, ramp, ramp); break;
                case 4: image.set(x, y, 20, 15, 25); break;
                default: image.set(x, y, 250, static_cast<uint8_t>(200 + (x ^ y) % 50), 120); break;
            }
        }
    return image;
}

std::string filterExecutable() { return RASTERTODOTPLAN_EXECUTABLE; }

FilterProcess::FilterProcess(const std::string& options, const std::string& file,
                             const std::vector<std::pair<std::string, std::string>>& env, long addressSpaceMb) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the filter; the dup2 copies on 0, 1 and 2
    // do not inherit the flag. A filter holding the write end of its own input would never see it
    // end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    const std::string exe = filterExecutable();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A PPD set in the environment of the test run would change the defaults; a test that
        // wants one passes it in env.
        unsetenv("PPD");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        ::signal(SIGPIPE, SIG_DFL);
        if (addressSpaceMb > 0) {
            // Shifting by 20 turns megabytes into bytes. Set after the fork, the limit binds the
            // child alone and lasts through execv.
            const rlimit limit{static_cast<rlim_t>(addressSpaceMb) << 20, static_cast<rlim_t>(addressSpaceMb) << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        // The first string is argv[0], where CUPS puts the printer name; job id, user, title,
        // copies and options follow.
        std::vector<std::string> args = {"label", "42", "tester", "label test", "1", options};
        if (!file.empty()) args.push_back(file);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only if execv fails; _exit leaves the buffers copied from the test process
        // unflushed.
        _exit(127);
    }
    // While the parent held the child's ends of the output pipes, reading them would never report
    // the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    // A full pipe then makes write fail with EAGAIN, and feed can drain output instead of
    // blocking.
    fcntl(in_, F_SETFL, O_NONBLOCK);
}

FilterProcess::~FilterProcess() {
    closeInput();
    if (status_ == -1 && pid_ > 0) wait(30);
    for (int fd : {in_, outFd_, errFd_})
        if (fd >= 0) close(fd);
}

void FilterProcess::pump(int timeoutMs, bool untilWritable) {
    // Waits for output, or for room in the input pipe when feeding.
    pollfd fds[3] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {untilWritable ? in_ : -1, POLLOUT, 0}};
    // poll skips negative descriptors, so closed streams drop out; with none left it simply sleeps
    // for the timeout.
    if (poll(fds, 3, timeoutMs) <= 0) return;
    char buffer[65536];
    // A hang-up sets revents too; read then returns 0 and the stream is closed.
    if (fds[0].revents) {
        const ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n > 0) {
            out_.insert(out_.end(), buffer, buffer + n);
        } else {
            close(outFd_);
            outFd_ = -1;
        }
    }
    if (fds[1].revents) {
        const ssize_t n = read(errFd_, buffer, sizeof buffer);
        if (n > 0) {
            err_.append(buffer, static_cast<size_t>(n));
        } else {
            close(errFd_);
            errFd_ = -1;
        }
    }
}

bool FilterProcess::feed(const Bytes& bytes) {
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A filter that stopped reading must not make the test hang: SIGPIPE is
    // ignored while feeding, so a write to a closed pipe fails instead.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            // The pipe is full or the call was interrupted: collect output until there is room,
            // for at most a second at a time.
            pump(1000, true);
        }
    }
    sigaction(SIGPIPE, &previous, nullptr);
    return done == bytes.size();
}

void FilterProcess::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

bool FilterProcess::readOutputUntil(size_t size, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out_.size() < size && outFd_ >= 0 && std::chrono::steady_clock::now() < deadline) pump(20);
    return out_.size() >= size;
}

void FilterProcess::signal(int number) {
    // Once the child has been reaped its pid may belong to another process, so no signal is sent.
    if (pid_ > 0 && status_ == -1) kill(pid_, number);
}

// Returns the exit status, -2 after a timeout and kill, or -3 if a signal ended the child. The
// result is kept, since a child can be reaped only once; -1 means not waited for yet.
int FilterProcess::wait(double seconds) {
    if (status_ != -1) return status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int wstatus = 0;
    for (;;) {
        // Output is drained while waiting, because a child blocked on a full pipe would never
        // exit.
        pump(20);
        const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &wstatus, 0);
            status_ = -2;
            return status_;
        }
    }
    while (outFd_ >= 0 || errFd_ >= 0) pump(100);
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -3;
    return status_;
}

FilterRun runFilter(const std::string& options, const Bytes& input, const std::string& file,
                    const std::vector<std::pair<std::string, std::string>>& env, long addressSpaceMb) {
    FilterProcess filter(options, file, env, addressSpaceMb);
    // A short feed is not a failure here: a filter that refuses a page may stop reading, and its
    // status and messages still tell the outcome.
    if (!input.empty()) filter.feed(input);
    filter.closeInput();
    FilterRun run;
    run.status = filter.wait(120);
    run.out = filter.out();
    run.err = filter.err();
    return run;
}

}  // namespace dotplan::test
