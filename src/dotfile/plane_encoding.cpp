// Plane streams: every written row of a dot plane packed to one bit per dot,
// compressed (pair encoding, or PackBits in mode 2) and framed by escape
// sequences.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "dotfile/dot_file.h"

namespace dotplan {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int32_t kLongestPairRun = 256;
constexpr int32_t kLongestPackBitsRecord = 128;

constexpr int32_t kRecordHeaderSize = 4;

uint8_t announcementDigit(int32_t mode) {
    return (mode >= 1 && mode <= 3) ? static_cast<uint8_t>('0' + mode) : static_cast<uint8_t>('0');
}

// The longest encoded form a packed row of packedLength bytes can take.
int64_t worstEncodedLength(int32_t mode, int64_t packedLength) {
    if (mode == kPackBitsMode) return packedLength + (packedLength + 127) / 128;
    return 2 * packedLength;
}

int32_t packedLengthOf(int32_t width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

[[maybe_unused]] uint64_t reverseByteOrder(uint64_t word) {
    uint64_t reversed = 0;
    for (int byte = 0; byte < 8; ++byte, word >>= 8) reversed = reversed << 8 | (word & 0xFF);
    return reversed;
}

// Eight bytes at once, as a word whose lowest byte is the first in memory
// (so that "first byte" below means the same on every byte order).
uint64_t loadWord(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = reverseByteOrder(word);
    return word;
}

constexpr uint64_t kLowBits = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;

// The high bit of every byte of word that is zero, nothing else. Exact: the
// sum of the low seven bits and 0x7F never carries into the next byte.
uint64_t zeroBytes(uint64_t word) {
    const uint64_t nonZero = ((word & ~kHighBits) + ~kHighBits) | word;
    return ~nonZero & kHighBits;
}

// Index of the first byte of a loaded word that has any bit set (word != 0).
int32_t firstMarkedByte(uint64_t word) { return std::countr_zero(word) / 8; }

// Number of bytes from bytes[0] on equal to it, at most limit (limit >= 1).
int32_t sameByteRun(const uint8_t* bytes, int32_t limit) {
    // Runs of one byte are the rule in photographs: the plain test keeps the
    // next record from waiting on the word scan.
    if (limit == 1 || bytes[1] != bytes[0]) return 1;
    const uint64_t pattern = bytes[0] * kLowBits;
    int32_t run = 2;
    for (; run + 8 <= limit; run += 8) {
        const uint64_t differing = loadWord(bytes + run) ^ pattern;
        if (differing != 0) return run + firstMarkedByte(differing);
    }
    while (run < limit && bytes[run] == bytes[0]) ++run;
    return run;
}

// First position t in [from, last] where packed[t] == packed[t+1] ==
// packed[t+2], or -1 (packed holds last + 3 bytes at least).
int32_t findTriple(const uint8_t* packed, int32_t from, int32_t last) {
    int32_t t = from;
    for (; t + 7 <= last; t += 8) {
        const uint64_t here = loadWord(packed + t);
        const uint64_t next = loadWord(packed + t + 1);
        const uint64_t afterNext = loadWord(packed + t + 2);
        const uint64_t triples = zeroBytes((here ^ next) | (next ^ afterNext));
        if (triples != 0) return t + firstMarkedByte(triples);
    }
    for (; t <= last; ++t)
        if (packed[t] == packed[t + 1] && packed[t + 1] == packed[t + 2]) return t;
    return -1;
}

int32_t repeatRecord(const uint8_t* packed, int32_t n, int32_t start, uint8_t* out) {
    const int32_t run = sameByteRun(packed + start, std::min(n - start, kLongestPackBitsRecord));
    out[0] = static_cast<uint8_t>(257 - run);
    out[1] = packed[start];
    return run;
}

// A literal record ends at 128 bytes, or before three equal bytes that do not
// begin at its start byte (they become a repeat record), or at the row's end.
// Three equal bytes count only when all of them would fit the record.
int32_t literalLength(const uint8_t* packed, int32_t n, int32_t start) {
    const int32_t longest = std::min(n - start, kLongestPackBitsRecord);
    const int32_t triple = findTriple(packed, start + 1, start + longest - 3);
    return triple < 0 ? longest : triple - start;
}

// The eight dots from dots[0] as one packed byte, the first dot in the high bit.
uint8_t packEightDots(const uint8_t* dots) {
    // Byte k of the word holds dot k; only FF (all ones) is a dot, so the
    // dots are the zero bytes of its complement.
    const uint64_t dotMarks = zeroBytes(~loadWord(dots)) >> 7;  // bit 8k set for a dot at k
    // The multiply moves bit 8k to bit 63-k; no two partial products meet
    // in the top byte and none of them carries into it.
    return static_cast<uint8_t>((dotMarks * 0x8040201008040201u) >> 56);
}

}  // namespace

int32_t packRow(const uint8_t* dots, int32_t width, uint8_t* packed) {
    const int32_t fullBytes = width / 8;
    // Byte k is written after dots 8k to 8k+7 are read, so `packed` may be
    // `dots` itself.
    for (int32_t k = 0; k < fullBytes; ++k) packed[k] = packEightDots(dots + 8 * k);
    const int32_t remaining = width % 8;
    if (remaining == 0) return fullBytes;
    // The last dots go into the low bits of the last byte.
    uint8_t byte = 0;
    for (int32_t j = 0; j < remaining; ++j)
        byte = static_cast<uint8_t>((byte << 1) | (dots[8 * fullBytes + j] == 0xFF));
    packed[fullBytes] = byte;
    return fullBytes + 1;
}

int32_t encodePairs(const uint8_t* packed, int32_t n, uint8_t* out) {
    int32_t written = 0;
    // The plain byte loop: on photographic rows, with short runs of varying
    // length, it is faster than scanning words.
    for (int32_t i = 0; i < n;) {
        int32_t run = 1;
        while (i + run < n && run < kLongestPairRun && packed[i + run] == packed[i]) ++run;
        out[written++] = static_cast<uint8_t>(run - 1);
        out[written++] = packed[i];
        i += run;
    }
    return written;
}

int32_t encodePackBits(const uint8_t* packed, int32_t n, uint8_t* out) {
    int32_t written = 0;
    for (int32_t i = 0; i < n;) {
        if (i + 1 < n && packed[i + 1] == packed[i]) {
            i += repeatRecord(packed, n, i, out + written);
            written += 2;
            continue;
        }
        const int32_t length = literalLength(packed, n, i);
        out[written++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + written, packed + i, static_cast<size_t>(length));
        written += length;
        i += length;
    }
    return written;
}

namespace {

bool rowFitsBuffer(int32_t width, int32_t mode) {
    return width >= 0 && worstEncodedLength(mode, packedLengthOf(width)) <= kRowBufferSize;
}

bool windowWithin(RowWindow window, int32_t rows) {
    return window.skip >= 0 && (window.count <= 0 || window.count <= rows - window.skip);
}

// A plane stream: the prologue, the records `recordOf` gives for the rows
// of the window (writing each to the sink, when there is one, and
// returning its length), the epilogue. Returns its size.
template <typename RecordOf>
int64_t writePlaneStream(RowWindow window, int32_t mode, DotFileSink* sink, const RecordOf& recordOf) {
    const uint8_t prologue[6] = {kEsc, 0x3B, 0x41, kEsc, 0x3B, announcementDigit(mode)};
    if (sink) sink->write(prologue, sizeof prologue);
    int64_t size = sizeof prologue;
    for (int32_t row = 0; row < window.count; ++row) size += recordOf(window.skip + row);
    const uint8_t epilogue[4] = {kEsc, 0x3B, 0x42, 0x00};
    if (sink) sink->write(epilogue, sizeof epilogue);
    return size + static_cast<int64_t>(sizeof epilogue);
}

}  // namespace

int64_t encodePlane(const EncodedPlanes& planes, int plane, RowWindow window, DotFileSink* sink) {
    if (!rowFitsBuffer(planes.width(), planes.mode()) || !windowWithin(window, planes.rows())) return -1;
    return writePlaneStream(window, planes.mode(), sink, [&](int32_t r) {
        const uint8_t* record = planes.record(plane, r);
        const int32_t length = EncodedPlanes::recordLength(record);
        if (sink) sink->write(record, static_cast<size_t>(length));
        return int64_t{length};
    });
}

// ---------------------------------------------------------------------------
// Rows coded as they come.

// A block of memory that records are coded into, one after another. Blocks
// come from the system directly, not from the allocator: the threads that
// code rows then take no allocator arena of their own (each a large
// reservation of address space).
struct EncodedPlanes::Chunk {
    Chunk* previous;
    size_t size;
    // the records follow
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// One thread's chunks (the newest first) and the free room in the newest,
// in a cache line of its own.
struct alignas(64) EncodedPlanes::Arena {
    Chunk* newest = nullptr;
    uint8_t* free = nullptr;
    size_t room = 0;
};

namespace {

// Chunks take at least this much, and hold at least a few rows' records.
constexpr size_t kChunkBytes = size_t{1} << 18;

size_t worstRowRecords(int32_t width, int32_t mode) {
    return 3 * static_cast<size_t>(kRecordHeaderSize + worstEncodedLength(mode, packedLengthOf(width)));
}

}  // namespace

EncodedPlanes::~EncodedPlanes() { release(); }

void EncodedPlanes::release() {
    for (int t = 0; t < threads_; ++t) {
        for (Chunk* chunk = arenas_[t].newest; chunk != nullptr;) {
            Chunk* previous = chunk->previous;
            munmap(chunk, sizeof(Chunk) + chunk->size);
            chunk = previous;
        }
    }
    delete[] arenas_;
    arenas_ = nullptr;
    threads_ = 0;
    delete[] rowRecords_;
    rowRecords_ = nullptr;
    delete[] inked_;
    inked_ = nullptr;
    rows_ = 0;
    width_ = 0;
}

DotFileCode EncodedPlanes::init(int32_t rows, int32_t width, int32_t mode) {
    release();
    if (!rowFitsBuffer(width, mode)) return DotFileCode::kRowTooWide;
    const size_t count = static_cast<size_t>(std::max(rows, 0)) + 1;
    rowRecords_ = new (std::nothrow) const uint8_t*[count]();
    inked_ = new (std::nothrow) uint8_t[count]();
    if (rowRecords_ == nullptr || inked_ == nullptr) {
        release();
        return DotFileCode::kWriteFailed;
    }
    rows_ = std::max(rows, 0);
    width_ = width;
    mode_ = mode;
    return DotFileCode::kOk;
}

int EncodedPlanes::beginThreads(int threads) {
    if (threads <= threads_) return 1;
    Arena* arenas = new (std::nothrow) Arena[static_cast<size_t>(threads)];
    if (arenas == nullptr) return 0;
    for (int t = 0; t < threads_; ++t) arenas[t] = arenas_[t];
    delete[] arenas_;
    arenas_ = arenas;
    threads_ = threads;
    return 1;
}

int EncodedPlanes::addRow(int thread, int32_t r, const uint8_t* const dots[3]) {
    if (thread < 0 || thread >= threads_ || r < 0 || r >= rows_) return 0;
    Arena& arena = arenas_[thread];
    const size_t worst = worstRowRecords(width_, mode_);
    if (arena.room < worst) {
        const size_t size = std::max(kChunkBytes, sizeof(Chunk) + 4 * worst) - sizeof(Chunk);
        void* block = mmap(nullptr, sizeof(Chunk) + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return 0;
        Chunk* chunk = new (block) Chunk{arena.newest, size};
        arena.newest = chunk;
        arena.free = chunk->bytes();
        arena.room = size;
    }
    uint8_t packed[kMaxPackBitsRowWidth / 8 + 1];
    uint8_t* out = arena.free;
    rowRecords_[r] = out;
    uint8_t inked = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t n = packRow(dots[plane], width_, packed);
        uint8_t any = 0;
        for (int32_t i = 0; i < n; ++i) any |= packed[i];
        if (any != 0) inked |= static_cast<uint8_t>(1 << plane);
        uint8_t* body = out + kRecordHeaderSize;
        const int32_t length = mode_ == kPackBitsMode ? encodePackBits(packed, n, body) : encodePairs(packed, n, body);
        out[0] = kEsc;
        out[1] = 0x26;
        out[2] = static_cast<uint8_t>(length >> 8);
        out[3] = static_cast<uint8_t>(length & 0xFF);
        out = body + length;
    }
    inked_[r] = inked;
    const size_t used = static_cast<size_t>(out - arena.free);
    arena.free = out;
    arena.room -= used;
    return 1;
}

const uint8_t* EncodedPlanes::record(int plane, int32_t r) const {
    const uint8_t* record = rowRecords_[r];
    for (int p = 0; p < plane; ++p) record += recordLength(record);
    return record;
}

}  // namespace dotplan
