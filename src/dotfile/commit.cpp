// The commit: the dot file is written to a temporary file of this run's own
// and takes the output name only when it is complete and safely on disk, so
// an existing output file is replaced by a finished dot file or not at all.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/run_settings.h"
#include "dotfile/dot_file.h"

namespace dotplan {

namespace {

// While it lives, a write past the file size limit (RLIMIT_FSIZE) fails
// with EFBIG, like a write to a full disk, instead of ending the process
// with SIGXFSZ and leaving the temporary file behind.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        saved_ = sigaction(SIGXFSZ, &ignore, &old_) == 0;
    }
    ~FileSizeSignalIgnored() {
        if (saved_) sigaction(SIGXFSZ, &old_, nullptr);
    }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction old_ = {};
    bool saved_ = false;
};

// Drops a dot file that was not finished or cannot be described by its
// header; the output file keeps its old contents.
void discardDotFile(TemporaryFile* temp, const char* shownName, const char* outputName) {
    if (dotFileOutput.writeFailed)
        std::printf("error: can't write output file %s: %s\n", shownName, std::strerror(dotFileOutput.failureErrno));
    if (!discardTemporaryFile(temp))
        std::printf("error: can't remove %s: %s; the output file %s was left unchanged\n", shownName,
                    std::strerror(errno), outputName);
    else
        std::printf("error: %s was removed; the output file %s was left unchanged\n", shownName, outputName);
}

// The stream the dot file is written through, on a descriptor of its own:
// closing the stream leaves the temporary file open for the commit.
FILE* openStream(const TemporaryFile& temp) {
    const int fd = fcntl(temp.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) close(fd);
    return stream;
}

void reportFailedCommit(const TemporaryFile& temp, int stage, const char* outputName) {
    const int error = errno;
    if (stage == 1)
        std::printf("error: the run was told to end before the dot file was complete; the output file %s was left "
                    "unchanged\n",
                    outputName);
    else if (stage == 2)
        std::printf("error: can't give the finished dot file a name beside %s: %s; the output file %s was left "
                    "unchanged\n",
                    outputName, std::strerror(error), outputName);
    else
        std::printf("error: can't rename %s to %s: %s; the finished dot file was left as %s\n", temp.path, outputName,
                    std::strerror(error), temp.path);
}

}  // namespace

int checkOutputName(const char* outputName) {
    const size_t length = std::strlen(outputName);
    if (length > static_cast<size_t>(kMaxOutputNameLength)) {
        std::printf("error: output file name too long (at most %d characters)\n", kMaxOutputNameLength);
        return 0;
    }
    if (length == 0) {
        std::printf("error: the output file name is empty\n");
        return 0;
    }
    if (outputName[length - 1] == '/') {
        std::printf("error: the output file name %s ends in \"/\": it names a directory, not a file\n", outputName);
        return 0;
    }
    struct stat st;
    if (lstat(outputName, &st) != 0) return 1;
    if (S_ISDIR(st.st_mode)) {
        std::printf("error: the output file %s is a directory, not a file; it was left unchanged\n", outputName);
        return 0;
    }
    // Renaming over a device, pipe or socket would put a dot file where,
    // say, /dev/null was.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        std::printf("error: the output file %s is a device, pipe or socket, not a file; it was left unchanged\n",
                    outputName);
        return 0;
    }
    return 1;
}

int commitDotFileAs(const char* outputName, TemporaryKind kind) {
    // Until the temporary file has a name, messages call it by the output
    // name with ".tmp".
    char shownTemp[kNameBufferSize];
    const int length = std::snprintf(shownTemp, sizeof shownTemp, "%s.tmp", outputName);
    if (length < 0 || length >= static_cast<int>(sizeof shownTemp)) {
        std::printf("error: output file name too long (at most %d characters)\n", kMaxOutputNameLength);
        return 0;
    }
    if (!checkOutputName(outputName)) return 0;

    FileSizeSignalIgnored fileSizeSignal;
    TemporaryFile temp;
    if (!createTemporaryFile(outputName, kind, &temp)) {
        std::printf("error: can't open output file %s\n", shownTemp);
        return 0;
    }
    FILE* stream = openStream(temp);
    if (!stream) {
        discardTemporaryFile(&temp);
        std::printf("error: can't open output file %s\n", shownTemp);
        return 0;
    }
    openDotFile(stream);
    const char* shownName = temp.named ? temp.path : shownTemp;
    if (!writeDotPlanes()) {
        discardDotFile(&temp, shownName, outputName);
        return 0;
    }
    int stage = 0;
    if (!commitTemporaryFile(&temp, &stage)) {
        reportFailedCommit(temp, stage, outputName);
        return 0;
    }
    return 1;
}

int commitDotFile() { return commitDotFileAs(runSettings.opt_OutputFile.value, TemporaryKind::kUnnamedFirst); }

}  // namespace dotplan
