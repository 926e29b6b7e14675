// The commit: the dot file is written under a temporary name and takes the
// output name only when it is complete and safely on disk, so an existing
// output file is replaced by a finished dot file or not at all.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/run_settings.h"
#include "dotfile/dot_file.h"

namespace dotplan {

namespace {

// Removes a dot file that was not finished or cannot be described by its
// header; the output file keeps its old contents.
void discardDotFile(const char* tempName, const char* outputName) {
    if (dotFileOutput.writeFailed)
        std::printf("error: can't write output file %s: %s\n", tempName, std::strerror(dotFileOutput.failureErrno));
    if (std::remove(tempName) != 0)
        std::printf("error: can't remove %s: %s; the output file %s was left unchanged\n", tempName,
                    std::strerror(errno), outputName);
    else
        std::printf("error: %s was removed; the output file %s was left unchanged\n", tempName, outputName);
}

// A device, pipe or socket under the output name is not a file to replace:
// renaming over it would put a dot file where, say, /dev/null was.
int outputNameReplaceable(const char* outputName) {
    struct stat st;
    if (lstat(outputName, &st) != 0) return 1;
    if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return 1;
    std::printf("error: the output file %s is a device, pipe or socket, not a file; it was left unchanged\n",
                outputName);
    return 0;
}

}  // namespace

int commitDotFile() {
    const char* outputName = runSettings.opt_OutputFile.value;
    char tempName[kNameBufferSize];
    const int length = std::snprintf(tempName, sizeof tempName, "%s.tmp", outputName);
    if (length < 0 || length >= static_cast<int>(sizeof tempName)) {
        std::printf("error: output file name too long (at most %d characters)\n", kMaxOutputNameLength);
        return 0;
    }

    if (!outputNameReplaceable(outputName)) return 0;
    if (!openDotFile(tempName)) return 0;
    if (!writeDotPlanes()) {
        discardDotFile(tempName, outputName);
        return 0;
    }
    // rename() replaces an existing output file in one step.
    if (std::rename(tempName, outputName) != 0) {
        std::printf("error: can't rename %s to %s: %s; the finished dot file was left as %s\n", tempName,
                    outputName, std::strerror(errno), tempName);
        return 0;
    }
    return 1;
}

}  // namespace dotplan
