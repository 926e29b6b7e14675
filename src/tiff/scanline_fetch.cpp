// STUB: replaced by the scanline fetch.
#include "tiff/tiff_input.h"
namespace dotplan {
int64_t tiffRowOffset(int) { return 0; }
int fetchChannelRows(int, ChannelRows*) { return 0; }
}  // namespace dotplan
