// STUB: replaced by the dot choice.
#include "halftone/neugebauer.h"
namespace dotplan {
void chooseDots(RowNode* const[kPrimaryCount], int32_t) {}
int halftoneImage() { return 0; }
}  // namespace dotplan
