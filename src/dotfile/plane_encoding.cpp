// STUB: replaced by the plane encoder.
#include "dotfile/dot_file.h"
namespace dotplan {
int64_t encodePlane(RowNode*, RowWindow, int32_t) { return 0; }
int32_t packRow(uint8_t*, int32_t) { return 0; }
int32_t encodePairs(const uint8_t*, int32_t, uint8_t*) { return 0; }
int32_t encodePackBits(const uint8_t*, int32_t, uint8_t*) { return 0; }
}  // namespace dotplan
