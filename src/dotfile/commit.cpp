// STUB: replaced by the commit.
#include "dotfile/dot_file.h"
namespace dotplan {
int commitDotFile() { return 0; }
}  // namespace dotplan
