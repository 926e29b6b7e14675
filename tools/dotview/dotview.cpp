// The dotview command: check a dot file, print what it holds, optionally
// write its preview.
//
// Exit status: 0 for a valid file (and the preview written, when asked for);
// 1 for a file that is not a valid dot file; 2 when the command line is
// wrong, the file cannot be read or the preview cannot be written.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dot_view.h"

namespace dotplan {

namespace {

constexpr int kValid = 0;
constexpr int kInvalid = 1;
constexpr int kCannot = 2;

const char kUsage[] =
    "usage: dotview FILE [-o PREVIEW.png]\n"
    "  checks every byte of the dot file FILE, prints what it holds and,\n"
    "  with -o, writes a PNG preview of the printed label\n";

struct DotviewArgs {
    const char* dotFile = nullptr;
    const char* preview = nullptr;
};

int scanArgs(int argc, char** argv, DotviewArgs& args) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0) {
            if (i + 1 >= argc || args.preview) return 0;
            args.preview = argv[++i];
        } else if (argv[i][0] == '-' || args.dotFile) {
            return 0;
        } else {
            args.dotFile = argv[i];
        }
    }
    return args.dotFile != nullptr;
}

// Reads the file, but never more than the largest dot file: a longer file is
// refused on its length alone.
int readDotFile(const char* path, std::vector<uint8_t>& bytes, int64_t& fileLength) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return 0;
    int ok = fseeko(file, 0, SEEK_END) == 0;
    fileLength = ok ? static_cast<int64_t>(ftello(file)) : -1;
    ok = ok && fileLength >= 0 && fseeko(file, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(static_cast<size_t>(std::min(fileLength, kLargestDotFile)));
        ok = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    return ok;
}

// True when the preview name is another name of the dot file itself, which
// writing the preview would destroy.
bool sameFile(const char* a, const char* b) {
    struct stat first;
    struct stat second;
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

const char* compressionName(char digit) { return digit == '2' ? "PackBits" : "pair encoding"; }

void printSummary(const char* path, const DotFileSummary& s) {
    std::printf("%s: valid dot file\n", path);
    std::printf("  revision      %d\n", s.revision);
    std::printf("  resolution    %d x %d dpi\n", s.horizontalDpi, s.verticalDpi);
    std::printf("  rows          %lld\n", static_cast<long long>(s.rows));
    std::printf("  dots per row  %lld\n", static_cast<long long>(s.dotsPerRow));
    std::printf("  total size    %lld bytes\n", static_cast<long long>(s.totalSize));
    std::printf("  stream sizes  cyan %lld, magenta %lld, yellow %lld bytes\n",
                static_cast<long long>(s.sizeField[kCyanInk]), static_cast<long long>(s.sizeField[kMagentaInk]),
                static_cast<long long>(s.sizeField[kYellowInk]));
    std::printf("  compression   %c (%s)\n", s.compression, compressionName(s.compression));
    int64_t dots = s.rows * s.dotsPerRow;
    for (int ink = 0; ink < kInkCount; ++ink) {
        double share = dots > 0 ? 100.0 * static_cast<double>(s.dotsSet[ink]) / static_cast<double>(dots) : 0.0;
        std::printf("  %-13s %6.2f%% of dots set (%lld of %lld)\n", inkName(ink), share,
                    static_cast<long long>(s.dotsSet[ink]), static_cast<long long>(dots));
    }
}

void printFault(const char* path, const DotFault& fault) {
    std::printf("%s: not a valid dot file\n", path);
    std::printf("  fault at offset %lld (0x%llX): expected %s, found %s\n", static_cast<long long>(fault.offset),
                static_cast<unsigned long long>(fault.offset), fault.expected.c_str(), fault.found.c_str());
}

int viewDotFile(const DotviewArgs& args) {
    std::vector<uint8_t> bytes;
    int64_t fileLength = 0;
    if (!readDotFile(args.dotFile, bytes, fileLength)) {
        std::printf("%s: cannot be read\n", args.dotFile);
        return kCannot;
    }
    DotFileSummary summary;
    DotFault fault;
    if (!checkDotFile(bytes.data(), static_cast<int64_t>(bytes.size()), fileLength, summary, fault)) {
        printFault(args.dotFile, fault);
        return kInvalid;
    }
    printSummary(args.dotFile, summary);
    if (!args.preview) return kValid;
    if (sameFile(args.dotFile, args.preview)) {
        std::printf("no preview written: %s is the dot file itself\n", args.preview);
        return kCannot;
    }
    std::string problem;
    if (!writePreviewPng(args.preview, bytes.data(), summary, problem)) {
        std::printf("no preview written: %s\n", problem.c_str());
        return kCannot;
    }
    std::printf("preview written to %s (%lld x %lld pixels)\n", args.preview,
                static_cast<long long>(previewWidth(summary)), static_cast<long long>(summary.rows));
    return kValid;
}

}  // namespace

int runDotview(int argc, char** argv) {
    DotviewArgs args;
    int status = kCannot;
    if (!scanArgs(argc, argv, args)) {
        std::printf("%s", kUsage);
    } else {
        status = viewDotFile(args);
    }
    std::fflush(stdout);
    return status;
}

}  // namespace dotplan
