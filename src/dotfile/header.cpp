// STUB: replaced by the dot file header.
#include "dotfile/dot_file.h"
namespace dotplan {
DotFileOutput dotFileOutput;
int openDotFile(const char*) { return 0; }
int patchDotFileHeader(int32_t) { return 0; }
int formatNumericField(char*, int, int64_t) { return 0; }
}  // namespace dotplan
