// The output must never take the place of the input: a run whose output
// name is the input file itself, by whatever path, would replace the artwork
// with a dot file.
#include <sys/stat.h>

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

bool outputIsInput(const char* inputName, const char* outputName) {
    struct stat input;
    // An input that cannot be found is reported by the reader.
    if (stat(inputName, &input) != 0) return false;
    return isInputFile(input, outputName);
}

}  // namespace dotplan
