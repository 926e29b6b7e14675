// The memory a pass takes: the bound on a whole run that decides what is
// accepted, and what every thread beyond the first takes besides. The limit
// it is compared with is memory_limit.cpp's.
#include <pthread.h>

#include "halftone/halftone.h"

namespace dotplan {

uint64_t halftoneHelperBytes() {
    // Without a default to read, that of a main thread under the usual
    // stack size limit.
    size_t stack = size_t{8} << 20;
    size_t guard = 4096;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_getguardsize(&attributes, &guard);
        pthread_attr_destroy(&attributes);
    }
    // A sink codes rows into blocks of a quarter of a megabyte; this counts
    // one for each thread, with room to spare.
    constexpr uint64_t kSinkBufferBytes = uint64_t{1} << 20;
    return static_cast<uint64_t>(stack) + static_cast<uint64_t>(guard) + kSinkBufferBytes;
}

uint64_t halftoneOwnThreadBytes() {
    constexpr uint64_t kAllocatorArenaBytes = uint64_t{64} << 20;
    return halftoneHelperBytes() + kAllocatorArenaBytes;
}

uint64_t halftoneBytesNeeded(uint64_t rows, uint64_t width) {
    // The dot rows of the three planes, one byte per dot each, in one block
    // rounded up to whole large pages (and one more while it is aligned);
    // 40 bytes of row bookkeeping per plane row with the allocator's 16
    // (more than the block of planes takes now, kept so that what is
    // accepted stays as it was); the coverage cells and ink amounts of the
    // rows in flight and each thread's fetch buffers, counted for the most
    // threads so that what is accepted never depends on the thread count;
    // and the program itself with its buffers.
    constexpr uint64_t kBlockOverhead = 16;
    constexpr uint64_t kRowRecord = 40;
    constexpr uint64_t kLargePageBytes = uint64_t{2} << 20;
    const uint64_t dotRows = kPlaneCount * rows * width + 2 * kLargePageBytes;
    const uint64_t records = kPlaneCount * (rows + 1) * (kRowRecord + kBlockOverhead);
    const uint64_t slots = (2 * kMaxHalftoneThreads + 2) * (width + 1) * (sizeof(Cells) + kPlaneCount * sizeof(float));
    const uint64_t fetchBuffers = kMaxHalftoneThreads * (width + 1) * (kPlaneCount + 4);
    return dotRows + records + slots + fetchBuffers + kHalftoneProgramBytes;
}

}  // namespace dotplan
