// The dotview command: check a dot file, print what it holds, optionally
// write its preview. A file of several dot files one after another (a job,
// as the print driver writes it) is checked page by page, holding one page
// at a time whatever the file's size, with a line per page and a preview
// per page that has rows; a page of no rows (a blank page trimmed away) is
// reported as empty.
//
// Exit status: 0 for a valid file (and the preview written, when asked for);
// 1 for a file that is not a valid dot file; 2 when the command line is
// wrong, the file cannot be read or the preview cannot be written.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    "  with -o, writes a PNG preview of the printed label; a FILE of several\n"
    "  dot files one after another (a print job) gets a line and, with -o,\n"
    "  a preview PREVIEW-1.png, PREVIEW-2.png, ... per page that has rows\n";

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
        bytes.resize(static_cast<size_t>(std::min<int64_t>(fileLength, DOTPLAN_MAX_DOT_FILE_SIZE)));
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

const char* const kInkNames[3] = {"cyan", "magenta", "yellow"};

void printSummary(const char* path, const dotplan_dot_file_info& s) {
    std::printf("%s: valid dot file\n", path);
    std::printf("  revision      %d\n", s.revision);
    std::printf("  resolution    %d x %d dpi\n", s.horizontal_dpi, s.vertical_dpi);
    std::printf("  rows          %lld\n", s.rows);
    std::printf("  dots per row  %lld\n", s.dots_per_row);
    std::printf("  total size    %lld bytes\n", s.total_size);
    std::printf("  stream sizes  cyan %lld, magenta %lld, yellow %lld bytes\n", s.stream_size[0], s.stream_size[1],
                s.stream_size[2]);
    std::printf("  compression   %c (%s)\n", s.compression, compressionName(s.compression));
    const long long dots = s.rows * s.dots_per_row;
    for (int ink = 0; ink < 3; ++ink) {
        double share = dots > 0 ? 100.0 * static_cast<double>(s.dots_set[ink]) / static_cast<double>(dots) : 0.0;
        std::printf("  %-13s %6.2f%% of dots set (%lld of %lld)\n", kInkNames[ink], share, s.dots_set[ink], dots);
    }
}

void printFaultLine(long long offset, const char* expected, const char* found) {
    std::printf("  fault at offset %lld (0x%llX): expected %s, found %s\n", offset,
                static_cast<unsigned long long>(offset), expected, found);
}

void printFault(const char* path, const dotplan_dot_fault& fault) {
    std::printf("%s: not a valid dot file\n", path);
    printFaultLine(fault.offset, fault.expected, fault.found);
}

// The file of a job, read one page at a time.
class JobFile {
public:
    ~JobFile() {
        if (fd_ >= 0) close(fd_);
    }
    bool open(const char* path) {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
        length_ = static_cast<int64_t>(st.st_size);
        return true;
    }
    int64_t length() const { return length_; }
    // Reads up to `count` bytes at `offset` (fewer at the end of the file)
    // into `bytes`. False when the file cannot be read.
    bool read(int64_t offset, int64_t count, std::vector<uint8_t>& bytes) {
        count = std::max<int64_t>(0, std::min(count, length_ - offset));
        bytes.resize(static_cast<size_t>(count));
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) +
                                                                                         static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
    // Reads the page at `offset`: its header, then as many bytes as the
    // header says the page has. Returns 1 with the page in `bytes`, 0 for
    // a header that is not valid (fault filled), -1 when the file cannot be
    // read.
    int readPage(int64_t offset, std::vector<uint8_t>& bytes, dotplan_dot_fault& fault) {
        if (!read(offset, DOTPLAN_DOT_HEADER_SIZE, bytes)) return -1;
        long long size = 0;
        if (dotplan_job_page_size(bytes.data(), bytes.size(), &size, &fault) != DOTPLAN_OK) return 0;
        return read(offset, std::max<long long>(size, DOTPLAN_DOT_HEADER_SIZE), bytes) ? 1 : -1;
    }

private:
    int fd_ = -1;
    int64_t length_ = 0;
};

// The empty pages a summary names; the rest are counted.
constexpr size_t kEmptyPagesNamed = 20;

std::string emptyPagesText(const std::vector<int64_t>& named, int64_t count) {
    std::string text = count == 1 ? "page " : "pages ";
    for (size_t i = 0; i < named.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(named[i]);
    if (count > static_cast<int64_t>(named.size()))
        text += " and " + std::to_string(count - static_cast<int64_t>(named.size())) + " more";
    return text;
}

// A preview name that no page's file can take, as a single page's is
// refused: returns false after saying why.
bool jobPreviewNameUsable(const char* preview) {
    const size_t length = std::strlen(preview);
    struct stat st;
    if (length == 0) {
        std::printf("no preview written: the preview file name is empty\n");
        return false;
    }
    if (preview[length - 1] == '/' || (stat(preview, &st) == 0 && S_ISDIR(st.st_mode))) {
        std::printf("no preview written: %s is a directory, not a file; the pages' previews are named after a "
                    "file name\n",
                    preview);
        return false;
    }
    return true;
}

// A job: dot files one after another, each checked in turn, one page in
// memory at a time; then, when all are valid, the previews of the pages
// that have rows, each page read again.
int viewJob(const DotviewArgs& args) {
    JobFile job;
    if (!job.open(args.dotFile)) {
        std::printf("%s: cannot be read\n", args.dotFile);
        return kCannot;
    }
    const int64_t size = job.length();
    std::vector<uint8_t> page;
    int64_t pages = 0, emptyPages = 0;
    std::vector<int64_t> emptyNamed;
    for (int64_t at = 0; at < size;) {
        const int64_t number = pages + 1;
        dotplan_dot_fault fault{};
        dotplan_dot_file_info s{};
        const int read = job.readPage(at, page, fault);
        if (read < 0) {
            std::printf("%s: cannot be read\n", args.dotFile);
            return kCannot;
        }
        if (read == 0 || dotplan_check_job_page(page.data(), page.size(), &s, &fault) != DOTPLAN_OK) {
            std::printf("%s: page %lld at offset %lld: not a valid dot file\n", args.dotFile,
                        static_cast<long long>(number), static_cast<long long>(at));
            printFaultLine(static_cast<long long>(at) + fault.offset, fault.expected, fault.found);
            return kInvalid;
        }
        std::printf("%s: page %lld at offset %lld: valid dot file, revision %d, %d x %d dpi, %lld rows of %lld dots, "
                    "%lld bytes, compression %c (%s)%s\n",
                    args.dotFile, static_cast<long long>(number), static_cast<long long>(at), s.revision,
                    s.horizontal_dpi, s.vertical_dpi, s.rows, s.dots_per_row, s.total_size, s.compression,
                    compressionName(s.compression), s.rows == 0 || s.preview_width == 0 ? "; an empty page" : "");
        if (s.rows == 0 || s.preview_width == 0) {
            ++emptyPages;
            if (emptyNamed.size() < kEmptyPagesNamed) emptyNamed.push_back(number);
        }
        at += s.total_size;
        ++pages;
    }
    std::printf("%s: a job of %lld valid dot files, %lld bytes", args.dotFile, static_cast<long long>(pages),
                static_cast<long long>(size));
    if (emptyPages > 0) std::printf("; empty: %s", emptyPagesText(emptyNamed, emptyPages).c_str());
    std::printf("\n");
    if (!args.preview) return kValid;
    if (!jobPreviewNameUsable(args.preview)) return kCannot;
    int64_t number = 0;
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(page.size())) {
        ++number;
        dotplan_dot_fault fault{};
        dotplan_dot_file_info s{};
        if (job.readPage(at, page, fault) <= 0 ||
            dotplan_check_job_page(page.data(), page.size(), &s, &fault) != DOTPLAN_OK) {
            std::printf("%s: cannot be read\n", args.dotFile);  // the file changed since it was checked
            return kCannot;
        }
        page.resize(static_cast<size_t>(s.total_size));
        if (s.rows == 0 || s.preview_width == 0) continue;
        const std::string name = pagePreviewName(args.preview, number);
        if (sameFile(args.dotFile, name.c_str())) {
            std::printf("no preview written: %s is the dot file itself\n", name.c_str());
            return kCannot;
        }
        std::string problem;
        if (!writePreviewPng(name.c_str(), page.data(), page.size(), problem)) {
            std::printf("no preview written: %s\n", problem.c_str());
            return kCannot;
        }
        std::printf("preview of page %lld written to %s (%lld x %lld pixels)\n", static_cast<long long>(number),
                    name.c_str(), s.preview_width, s.rows);
    }
    return kValid;
}

// True when the bytes start with a whole valid dot file that more bytes
// follow: a job of several.
bool startsAJob(const std::vector<uint8_t>& bytes, int64_t fileLength) {
    dotplan_dot_file_info first{};
    return dotplan_check_job_page(bytes.data(), bytes.size(), &first, nullptr) == DOTPLAN_OK &&
           first.total_size < fileLength;
}

int viewDotFile(const DotviewArgs& args) {
    std::vector<uint8_t> bytes;
    int64_t fileLength = 0;
    if (!readDotFile(args.dotFile, bytes, fileLength)) {
        std::printf("%s: cannot be read\n", args.dotFile);
        return kCannot;
    }
    dotplan_dot_file_info summary{};
    dotplan_dot_fault fault{};
    const bool tooLong = fileLength > DOTPLAN_MAX_DOT_FILE_SIZE;
    if (tooLong || dotplan_check_dot_file(bytes.data(), bytes.size(), &summary, &fault) != DOTPLAN_OK) {
        if (startsAJob(bytes, fileLength)) return viewJob(args);
        long long ignored = 0;
        if (tooLong && dotplan_job_page_size(bytes.data(), bytes.size(), &ignored, &fault) == DOTPLAN_OK) {
            // A header that holds, on a file longer than any dot file.
            fault.offset = DOTPLAN_MAX_DOT_FILE_SIZE;
            std::snprintf(fault.expected, sizeof fault.expected, "end of file (a dot file has at most %lld bytes)",
                          DOTPLAN_MAX_DOT_FILE_SIZE);
            std::snprintf(fault.found, sizeof fault.found, "%lld bytes in all", static_cast<long long>(fileLength));
        }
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
    if (!writePreviewPng(args.preview, bytes.data(), bytes.size(), problem)) {
        std::printf("no preview written: %s\n", problem.c_str());
        return kCannot;
    }
    std::printf("preview written to %s (%lld x %lld pixels)\n", args.preview, summary.preview_width, summary.rows);
    return kValid;
}

}  // namespace

std::string pagePreviewName(const char* preview, int64_t page) {
    const std::string name = preview;
    const std::string suffix = ".png";
    const bool png = name.size() > suffix.size() &&
                     strcasecmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0;
    const std::string stem = png ? name.substr(0, name.size() - suffix.size()) : name;
    return stem + "-" + std::to_string(page) + (png ? name.substr(name.size() - suffix.size()) : "");
}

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
