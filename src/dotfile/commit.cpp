#include "dotfile/file_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dotplan {

namespace {

// A device, pipe or socket under the output name is not a file to replace:
// renaming over it would put a dot file where, say, /dev/null was.
bool outputNameReplaceable(const char* outputName) {
    struct stat st;
    if (lstat(outputName, &st) != 0) return true;
    return !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode);
}

FILE* createTemporaryFile(const char* tempName) {
    if (unlink(tempName) != 0 && errno != ENOENT) return nullptr;
    const int fd = ::open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) close(fd);
    return stream;
}

}  // namespace

FileCommit::~FileCommit() {
    if (open_) discard();
}

CommitStatus FileCommit::open(const char* outputName) {
    outputName_ = outputName;
    CommitStatus status;
    const int length = std::snprintf(tempName_, sizeof tempName_, "%s.tmp", outputName);
    if (length < 0 || length >= static_cast<int>(sizeof tempName_)) {
        tempName_[0] = 0;
        status.code = CommitCode::kNameTooLong;
        return status;
    }
    if (!outputNameReplaceable(outputName)) {
        status.code = CommitCode::kNotReplaceable;
        return status;
    }
    stream_ = createTemporaryFile(tempName_);
    if (!stream_) {
        status.code = CommitCode::kCannotCreate;
        return status;
    }
    sink_ = StreamSink(stream_);
    open_ = true;
    return status;
}

void FileCommit::closeStream() {
    if (!stream_) return;
    if (std::fclose(stream_) != 0) sink_.noteFailure(errno);
    stream_ = nullptr;
}

CommitStatus FileCommit::discard() {
    CommitStatus status;
    status.code = CommitCode::kDiscarded;
    closeStream();
    open_ = false;
    status.writeFailed = sink_.failed();
    status.writeErrno = sink_.failureErrno();
    status.removed = std::remove(tempName_) == 0;
    if (!status.removed) status.removeErrno = errno;
    return status;
}

CommitStatus FileCommit::finish() {
    if (!sink_.failed() && std::fflush(stream_) != 0) sink_.noteFailure(errno);
    if (!sink_.failed() && fsync(fileno(stream_)) != 0) sink_.noteFailure(errno);
    closeStream();
    if (sink_.failed()) return discard();
    open_ = false;
    CommitStatus status;
    // rename() replaces an existing output file in one step.
    if (std::rename(tempName_, outputName_) != 0) {
        status.code = CommitCode::kRenameFailed;
        status.renameErrno = errno;
    }
    return status;
}

}  // namespace dotplan
