// The output must never take the place of the input: a run whose output
// name (or the temporary name written first) is the input file itself, by
// whatever path, would replace the artwork with a dot file.
#include <sys/stat.h>

#include <cstdio>

#include "dotfile/file_commit.h"

namespace dotplan {

namespace {

// Whether the directory entry `name` is the file that `input` opens. The
// input is followed through every link, as the reader opens it; the last
// part of `name` is not, since the rename replaces a link there, not the
// file it points at. A hard link to the input is the input as well.
bool isInputFile(const struct stat& input, const char* name) {
    struct stat entry;
    if (lstat(name, &entry) != 0) return false;
    return entry.st_dev == input.st_dev && entry.st_ino == input.st_ino;
}

}  // namespace

SameFile outputSparesInput(const char* inputName, const char* outputName) {
    struct stat input;
    // An input that cannot be found is reported by the reader.
    if (stat(inputName, &input) != 0) return SameFile::kNone;
    if (isInputFile(input, outputName)) return SameFile::kOutput;
    // The temporary file's name is cleared before it is created.
    char tempName[kNameBufferSize];
    const int length = std::snprintf(tempName, sizeof tempName, "%s.tmp", outputName);
    if (length > 0 && length < static_cast<int>(sizeof tempName) && isInputFile(input, tempName)) return SameFile::kTemp;
    return SameFile::kNone;
}

}  // namespace dotplan
