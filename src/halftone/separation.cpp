// STUB: replaced by the separation pass.
#include "halftone/neugebauer.h"
namespace dotplan {
RowNode* coverageLists[kPrimaryCount] = {};
PixelSeparation separatePixel(uint8_t, uint8_t, uint8_t) { return {}; }
int separateImage() { return 0; }
}  // namespace dotplan
