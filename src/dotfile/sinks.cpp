// The sinks a dot file is written to: the first failure is kept and
// nothing is written after it.
#include <cerrno>
#include <cstring>
#include <new>

#include "dotfile/dot_file.h"

namespace dotplan {

// Later failures leave the first error in place. An error of 0 is stored as EIO, so a failed sink
// always has a nonzero cause.
void DotFileSink::noteFailure(int error) {
    if (failed_) return;
    failed_ = true;
    failureErrno_ = error != 0 ? error : EIO;
}

int DotFileSink::write(const void* bytes, size_t count) {
    if (failed_) return 0;
    if (count == 0) return 1;
    // Cleared so that an old errno is not recorded as the cause when put fails without setting
    // one.
    errno = 0;
    if (put(bytes, count)) return 1;
    noteFailure(errno);
    return 0;
}

int DotFileSink::patch(int64_t offset, const void* bytes, size_t count) {
    if (failed_) return 0;
    errno = 0;
    // A sink that cannot patch fails here without putAt being tried, and refuses later writes too.
    if (canPatch() && putAt(offset, bytes, count)) return 1;
    noteFailure(errno);
    return 0;
}

int StreamSink::put(const void* bytes, size_t count) {
    if (!stream_) {
        errno = EBADF;
        return 0;
    }
    return std::fwrite(bytes, 1, count, stream_) == count ? 1 : 0;
}

int StreamSink::putAt(int64_t offset, const void* bytes, size_t count) {
    if (!stream_) {
        errno = EBADF;
        return 0;
    }
    if (std::fseek(stream_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    return put(bytes, count);
}

int MemorySink::put(const void* bytes, size_t count) {
    try {
        const auto* from = static_cast<const uint8_t*>(bytes);
        bytes_.insert(bytes_.end(), from, from + count);
        return 1;
    } catch (const std::bad_alloc&) {
        // Turned into an errno, so write records it like a stream error.
        errno = ENOMEM;
        return 0;
    }
}

int MemorySink::putAt(int64_t offset, const void* bytes, size_t count) {
    // A patch may only overwrite bytes already held: with 10 bytes, offset 8 takes 2 but not 3.
    // The sign is tested first because the cast would make a negative offset huge.
    if (offset < 0 || static_cast<uint64_t>(offset) + count > bytes_.size()) {
        errno = EINVAL;
        return 0;
    }
    std::memcpy(bytes_.data() + offset, bytes, count);
    return 1;
}

}  // namespace dotplan
