// Whole runs under a low address space limit (ulimit -v), set in the child
// alone: an image the limit cannot hold is refused before its memory is
// taken, with what it needs and what there is; one it can hold converts.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "child_run.h"
#include "dotplan/dotplan.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

constexpr long kLimitMb = 40;

// The figure printed before " MB" after `words`, or -1.
long megabytesAfter(const std::string& out, const std::string& words) {
    const size_t at = out.find(words);
    if (at == std::string::npos) return -1;
    return std::stol(out.substr(at + words.size()));
}

TEST(AddressSpaceLimit, RefusesWhatItCannotHoldAndConvertsWhatItCan) {
    if (kSanitizerBuild) GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    TempDir dir;
    const std::string big = dir.file("big.tif");
    const std::string small = dir.file("small.tif");
    const std::string out = dir.file("out.cmy");
    // 2400 x 2400 pixels at 600 dpi: 11.5 million dots, about 50 MB.
    ASSERT_TRUE(writeTiff(big, RgbImage::filled(2400, 2400, 200, 100, 50)));
    ASSERT_TRUE(writeTiff(small, RgbImage::filled(600, 400, 200, 100, 50)));
    const Bytes old = {'o', 'l', 'd'};
    writeFileBytes(out, old);

    ChildOptions limited;
    limited.addressSpaceMb = kLimitMb;
    const ChildRun refused = runDotplanChild({"-I", big, "-O", out, "-D", "600", "-C", "2"}, limited);
    EXPECT_EQ(refused.signal, 0);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out.rfind("Image " + big + " is too large: halftoning it needs about ", 0), 0u) << refused.out;
    const long needed = megabytesAfter(refused.out, "needs about ");
    const long there = megabytesAfter(refused.out, "the address space limit (ulimit -v) is ");
    EXPECT_GT(needed, 45) << refused.out;
    EXPECT_LE(there, kLimitMb) << refused.out;
    EXPECT_GT(there, kLimitMb / 2) << refused.out;
    EXPECT_TRUE(refused.out.ends_with(" MB\n")) << refused.out;
    EXPECT_EQ(readFileBytes(out), old);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"big.tif", "out.cmy", "small.tif"}));

    // Without the limit the same run converts; under it a small image does.
    EXPECT_EQ(runDotplanChild({"-I", big, "-O", out, "-D", "600", "-C", "2"}).status, 0);
    const ChildRun converted = runDotplanChild({"-I", small, "-O", out, "-D", "600"}, limited);
    EXPECT_EQ(converted.status, 0) << converted.out;
    EXPECT_EQ(converted.out, "fileREv = 1\n");
}

// This process's address space now, in bytes (proc/self/statm).
uint64_t addressSpaceNow() {
    std::ifstream in("/proc/self/statm");
    uint64_t pages = 0;
    in >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
}

// Ramps across and down, and a pattern of every value.
RgbImage rampsImage(int width, int height) {
    RgbImage image = RgbImage::filled(width, height, 255, 255, 255);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.set(x, y, static_cast<uint8_t>(x * 255 / width), static_cast<uint8_t>(y * 255 / height),
                      static_cast<uint8_t>((x * 7 + y * 13) % 256));
    return image;
}

// How a sweep run takes the image: a TIFF file by name, its pixels in
// memory (with a progress callback, the pass runs on a thread of its own),
// or its pixels row by row.
enum class Input { kFile, kMemory, kMemoryWithProgress, kRowByRow };

int keepGoing(void*, long long, long long) { return 0; }

// Converts the image at 600 dpi with PackBits on `threads` halftoning
// threads in a child of this process whose address space may grow by
// `roomMb` beyond what it has (-1: no limit), the dot file going to
// `output`; returns the conversion's status (-1: the child did not exit).
int convertWithRoom(Input input, const std::string& tiff, const RgbImage& image, const std::string& output, int threads,
                    long roomMb) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (roomMb >= 0) {
            const rlim_t bytes = addressSpaceNow() + (static_cast<rlim_t>(roomMb) << 20);
            const rlimit limit = {bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
        }
        dotplan_settings settings;
        dotplan_settings_init(&settings, sizeof settings);
        settings.resolution = 600;
        settings.compression = 2;
        settings.threads = threads;
        if (input == Input::kFile) _exit(dotplan_convert_tiff_file(&settings, tiff.c_str(), output.c_str(), nullptr));
        const dotplan_image pixels = {image.pixels.data(), image.width, image.height,
                                      static_cast<size_t>(image.width) * 3, 3, 0};
        if (input == Input::kMemoryWithProgress) settings.progress = keepGoing;
        dotplan_output dots = {};
        dotplan_status status = DOTPLAN_OK;
        if (input == Input::kRowByRow) {
            dotplan_stream* stream = nullptr;
            status = dotplan_stream_begin(&settings, image.width, image.height, 3, 0, &stream, nullptr);
            for (int y = 0; status == DOTPLAN_OK && y < image.height; y += 100)
                status = dotplan_stream_push(stream, pixels.pixels + pixels.stride * static_cast<size_t>(y),
                                             std::min(100, image.height - y), pixels.stride);
            if (stream != nullptr) status = dotplan_stream_end(stream, &dots, nullptr);
        } else {
            status = dotplan_convert_image(&settings, &pixels, &dots, nullptr);
        }
        if (status == DOTPLAN_OK) {
            std::FILE* f = std::fopen(output.c_str(), "wb");
            if (!f || std::fwrite(dots.data, 1, dots.size, f) != dots.size || std::fclose(f) != 0) _exit(124);
        }
        _exit(status);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Whatever the limit, an image the memory check accepts converts, on every
// thread count asked (the threads give way to the memory there is), to the
// same bytes; one it refuses is refused on every thread count.
TEST(AddressSpaceLimit, WhatTheCheckAcceptsConvertsOnEveryThreadCount) {
    if (kSanitizerBuild) GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    TempDir dir;
    const std::string tiff = dir.file("label.tif");
    const std::string output = dir.file("out.cmy");
    // 2000 x 1000 pixels (4000 x 1000 dots): about 30 MB to halftone.
    const RgbImage image = rampsImage(2000, 1000);
    ASSERT_TRUE(writeTiff(tiff, image));
    ASSERT_EQ(convertWithRoom(Input::kFile, tiff, image, output, 1, -1), DOTPLAN_OK);
    const Bytes expected = readFileBytes(output);

    for (const Input input : {Input::kFile, Input::kMemory}) {
        SCOPED_TRACE(input == Input::kFile ? "a TIFF file" : "pixels in memory");
        std::ostringstream sweep;
        int refusedLimits = 0;
        int acceptedLimits = 0;
        for (long roomMb = 0; roomMb <= 80; ++roomMb) {
            std::remove(output.c_str());
            const int oneThread = convertWithRoom(input, tiff, image, output, 1, roomMb);
            ASSERT_TRUE(oneThread == DOTPLAN_OK || oneThread == DOTPLAN_ERR_IMAGE_TOO_LARGE) << roomMb << " MB: " << oneThread;
            (oneThread == DOTPLAN_OK ? acceptedLimits : refusedLimits) += 1;
            if (oneThread == DOTPLAN_OK) {
                EXPECT_EQ(readFileBytes(output), expected) << roomMb << " MB, 1 thread";
            }
            for (const int threads : {8, 0}) {
                std::remove(output.c_str());
                const int status = convertWithRoom(input, tiff, image, output, threads, roomMb);
                sweep << roomMb << " MB " << threads << " threads: " << status << "\n";
                EXPECT_EQ(status, oneThread) << roomMb << " MB of room, " << threads << " threads";
                if (status == DOTPLAN_OK) {
                    EXPECT_EQ(readFileBytes(output), expected) << roomMb << " MB, " << threads << " threads";
                }
            }
        }
        // The sweep reaches from limits that refuse the image to limits that
        // take it.
        EXPECT_GT(refusedLimits, 0) << sweep.str();
        EXPECT_GT(acceptedLimits, 10) << sweep.str();
    }
}

// A pass on a thread of its own (a progress callback, a conversion row by
// row) counts that thread too: its stack and the allocator arena it takes.
// The arena takes room only where the limit leaves it, for a large image.
TEST(AddressSpaceLimit, APassOnAThreadOfItsOwnConvertsWhatTheCheckAccepts) {
    if (kSanitizerBuild) GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
    TempDir dir;
    const std::string output = dir.file("out.cmy");
    // 6000 x 3000 pixels (12000 x 3000 dots): about 126 MB to halftone.
    const RgbImage image = rampsImage(6000, 3000);
    ASSERT_EQ(convertWithRoom(Input::kMemory, "", image, output, 1, -1), DOTPLAN_OK);
    const Bytes expected = readFileBytes(output);
    for (const Input input : {Input::kMemoryWithProgress, Input::kRowByRow}) {
        SCOPED_TRACE(input == Input::kRowByRow ? "row by row" : "with a progress callback");
        int accepted = 0;
        for (long roomMb = 0; roomMb <= 160; roomMb += 8) {
            std::remove(output.c_str());
            const int oneThread = convertWithRoom(input, "", image, output, 1, roomMb);
            ASSERT_TRUE(oneThread == DOTPLAN_OK || oneThread == DOTPLAN_ERR_IMAGE_TOO_LARGE) << roomMb << " MB: " << oneThread;
            accepted += oneThread == DOTPLAN_OK;
            std::remove(output.c_str());
            EXPECT_EQ(convertWithRoom(input, "", image, output, 8, roomMb), oneThread) << roomMb << " MB of room";
            if (oneThread == DOTPLAN_OK) {
                EXPECT_EQ(readFileBytes(output), expected) << roomMb << " MB of room";
            }
        }
        EXPECT_GT(accepted, 5);
    }
}

}  // namespace
}  // namespace dotplan::test
