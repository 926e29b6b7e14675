#include "dotfile/file_commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace dotplan {

namespace {

constexpr size_t kStreamBufferBytes = size_t{1} << 18;

// The stream the dot file is written through, on a descriptor of its own:
// closing the stream leaves the temporary file open for the commit.
FILE* openStream(const TemporaryFile& temp, std::unique_ptr<char[]>& buffer) {
    const int fd = fcntl(temp.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        close(fd);
        return nullptr;
    }
    // Large writes: a dot file of a few megabytes goes to the system in a
    // few calls rather than one every four kilobytes. The buffer is ours:
    // given no buffer, the C library ignores the size and takes one of the
    // file system's block size. Without the memory, the stream's own
    // buffer does.
    buffer.reset(new (std::nothrow) char[kStreamBufferBytes]);
    if (buffer) setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferBytes);
    return stream;
}

}  // namespace

CommitCode checkOutputName(const char* outputName) {
    const size_t length = std::strlen(outputName);
    if (length > static_cast<size_t>(kMaxOutputNameLength)) return CommitCode::kNameTooLong;
    if (length == 0) return CommitCode::kNameEmpty;
    if (outputName[length - 1] == '/') return CommitCode::kNameEndsInSlash;
    struct stat st;
    if (lstat(outputName, &st) != 0) return CommitCode::kOk;
    if (S_ISDIR(st.st_mode)) return CommitCode::kNameIsDirectory;
    // Renaming over a device, pipe or socket would put a dot file where,
    // say, /dev/null was.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return CommitCode::kNotReplaceable;
    return CommitCode::kOk;
}

FileCommit::~FileCommit() {
    if (open_) discard();
}

CommitStatus FileCommit::open(const char* outputName, TemporaryKind kind, const TemporaryNameWatch* watch) {
    outputName_ = outputName;
    CommitStatus status;
    // Until the temporary file has a name, messages call it by the output
    // name with ".tmp".
    const int length = std::snprintf(shownTemp_, sizeof shownTemp_, "%s.tmp", outputName);
    if (length < 0 || length >= static_cast<int>(sizeof shownTemp_)) {
        shownTemp_[0] = 0;
        status.code = CommitCode::kNameTooLong;
        return status;
    }
    status.code = checkOutputName(outputName);
    if (status.code != CommitCode::kOk) return status;
    if (!createTemporaryFile(outputName, kind, watch, &temp_)) {
        status.code = CommitCode::kCannotCreate;
        return status;
    }
    stream_ = openStream(temp_, streamBuffer_);
    if (!stream_) {
        discardTemporaryFile(&temp_);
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
    streamBuffer_.reset();
}

CommitStatus FileCommit::discard() {
    CommitStatus status;
    status.code = CommitCode::kDiscarded;
    closeStream();
    // The name the messages give, kept past the file.
    std::snprintf(shownAtEnd_, sizeof shownAtEnd_, "%s", shownName());
    status.writeFailed = sink_.failed();
    status.writeErrno = sink_.failureErrno();
    status.removed = discardTemporaryFile(&temp_) == 1;
    if (!status.removed) status.removeErrno = errno;
    open_ = false;
    return status;
}

CommitStatus FileCommit::finish() {
    if (!sink_.failed() && std::fflush(stream_) != 0) sink_.noteFailure(errno);
    if (!sink_.failed() && fsync(fileno(stream_)) != 0) sink_.noteFailure(errno);
    closeStream();
    if (sink_.failed()) return discard();
    open_ = false;
    CommitStatus status;
    int stage = 0;
    if (!commitTemporaryFile(&temp_, &stage)) {
        status.renameErrno = errno;
        status.code = stage == 1 ? CommitCode::kInterrupted : stage == 2 ? CommitCode::kCannotName
                                                                          : CommitCode::kRenameFailed;
    }
    return status;
}

}  // namespace dotplan
