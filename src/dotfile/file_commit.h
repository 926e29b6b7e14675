// The commit of a dot file: written to a temporary file of the run's own and
// given the output name only when it is complete and safely on disk, so an
// existing output file is replaced by a finished dot file or not at all.
#pragma once

#include <cstdio>
#include <memory>

#include "dotfile/dot_file.h"
#include "dotfile/temporary_file.h"

namespace dotplan {

constexpr int kNameBufferSize = 1024;
// The output name leaves room for the ".tmp" ending of the temporary file.
constexpr int kMaxOutputNameLength = kNameBufferSize - 1 - 4;

enum class CommitCode {
    kOk,
    kNameTooLong,      // more than kMaxOutputNameLength characters
    kNameEmpty,
    kNameEndsInSlash,  // names a directory
    kNameIsDirectory,
    kNotReplaceable,   // the output name is a device, pipe or socket
    kCannotCreate,     // the temporary file cannot be created
    kDiscarded,        // not finished: the temporary file was removed (or could not be)
    kInterrupted,      // a termination signal came before the rename: the file was dropped
    kCannotName,       // the finished unnamed file could not be given a name (renameErrno)
    kRenameFailed,     // finished, but left under the temporary name (renameErrno)
};

// Refuses an output name that cannot become a dot file: too long, empty,
// ending in "/", or naming a directory, device, pipe or socket. A run checks
// it before its work and the commit again.
CommitCode checkOutputName(const char* outputName);

struct CommitStatus {
    CommitCode code = CommitCode::kOk;
    bool writeFailed = false;  // kDiscarded: a write, flush, sync or close failed
    int writeErrno = 0;
    bool removed = false;      // kDiscarded: the temporary file is gone
    int removeErrno = 0;
    int renameErrno = 0;
};

// Whether the output name is the input file itself, reached by any path.
// Checked before the input is opened.
bool outputIsInput(const char* inputName, const char* outputName);

class FileCommit {
public:
    FileCommit() = default;
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Checks the output name and creates the temporary file; `watch` (may
    // be null) is told while it has a name of the run's own.
    CommitStatus open(const char* outputName, TemporaryKind kind = TemporaryKind::kUnnamedFirst,
                      const TemporaryNameWatch* watch = nullptr);
    // The temporary file as messages call it: its own name once it has one,
    // else the output name with ".tmp".
    const char* shownName() const { return temp_.named ? temp_.path : shownTemp_; }
    // Where the finished file was left when the rename failed.
    const char* tempPath() const { return temp_.path; }
    const char* outputName() const { return outputName_; }
    StreamSink& sink() { return sink_; }

    // Flushes, syncs and closes the stream, then gives the file the output
    // name. When the sink has failed, or fails now, the file is discarded.
    CommitStatus finish();
    // Closes and removes the temporary file; the output is left alone.
    CommitStatus discard();

private:
    void closeStream();
    char shownTemp_[kNameBufferSize] = {};
    char shownAtEnd_[kTemporaryPathSize] = {};
    const char* outputName_ = nullptr;
    TemporaryFile temp_;
    std::unique_ptr<char[]> streamBuffer_;  // the stream's, while it is open
    FILE* stream_ = nullptr;
    StreamSink sink_{nullptr};
    bool open_ = false;
};

}  // namespace dotplan
