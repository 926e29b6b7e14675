// STUB: replaced by the TIFF directory reader.
#include "tiff/tiff_input.h"
namespace dotplan {
TiffDirectory tiffDirectory;
int readTiffDirectory() { return 0; }
int checkImageLayout() { return 0; }
void closeTiffInput() {}
uint32_t tiffDecode16(const uint8_t*) { return 0; }
uint32_t tiffDecode32(const uint8_t*) { return 0; }
int32_t tiffTagValue(const TiffTagSlot&) { return 0; }
int tiffImageWidth() { return 0; }
int tiffImageLength() { return 0; }
int tiffStripOffsetsValue() { return 0; }
}  // namespace dotplan
