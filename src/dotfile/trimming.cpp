// STUB: replaced by the trimming.
#include "dotfile/dot_file.h"
namespace dotplan {
int32_t findNonWhiteRows(const RowNode*, int32_t, int32_t*, int32_t*) { return 0; }
int writeDotPlanes() { return 0; }
}  // namespace dotplan
