// The commit of a dot file: written under a temporary name and given the
// output name only when it is complete and safely on disk, so an existing
// output file is replaced by a finished dot file or not at all.
#pragma once

#include <cstdio>

#include "dotfile/dot_file.h"

namespace dotplan {

constexpr int kNameBufferSize = 1024;
// The output name leaves room for the ".tmp" ending of the temporary file.
constexpr int kMaxOutputNameLength = kNameBufferSize - 1 - 4;

enum class CommitCode {
    kOk,
    kNameTooLong,     // the temporary name does not fit
    kNotReplaceable,  // the output name is a device, pipe or socket
    kCannotCreate,    // the temporary file cannot be created
    kDiscarded,       // not finished: the temporary file was removed (or could not be)
    kRenameFailed,    // finished, but left under the temporary name (renameErrno)
};

struct CommitStatus {
    CommitCode code = CommitCode::kOk;
    bool writeFailed = false;  // kDiscarded: a write, flush, sync or close failed
    int writeErrno = 0;
    bool removed = false;      // kDiscarded: the temporary file is gone
    int removeErrno = 0;
    int renameErrno = 0;
};

// Whether the output name (kOutput) or its temporary name (kTemp) is the
// input file itself, reached by any path. Checked before the input is
// opened.
enum class SameFile { kNone, kOutput, kTemp };
SameFile outputSparesInput(const char* inputName, const char* outputName);

class FileCommit {
public:
    FileCommit() = default;
    ~FileCommit();
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Checks the output name and creates the temporary file anew: whatever
    // already bears its name is removed first, and it is never opened
    // through a link nor truncated in place.
    CommitStatus open(const char* outputName);
    const char* tempName() const { return tempName_; }
    const char* outputName() const { return outputName_; }
    StreamSink& sink() { return sink_; }

    // Flushes, syncs and closes the file, then renames it over the output.
    // When the sink has failed, or fails now, the file is discarded instead.
    CommitStatus finish();
    // Closes and removes the temporary file; the output is left alone.
    CommitStatus discard();

private:
    void closeStream();
    char tempName_[kNameBufferSize] = {};
    const char* outputName_ = nullptr;
    FILE* stream_ = nullptr;
    StreamSink sink_{nullptr};
    bool open_ = false;
};

}  // namespace dotplan
