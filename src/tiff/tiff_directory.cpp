// The TIFF directory reader: the header and the first image directory,
// decoded into plain numbers as the entries are read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

// Opens an image file, decodes its 8-byte header and walks the entries of its first directory,
// leaving plain numbers in directory_ for the layout check and the row reads. The byte order has
// to be settled first, since each later decode takes it as an argument. Opening reads through the
// shared file position, while readAt leaves that position alone, so threads reading rows do not
// disturb one another. After a successful open the descriptor stays open for those reads.
constexpr uint32_t kTypeShort = 3;
constexpr int kEntrySize = 12;
constexpr int kMaxEntries = 32767;  // the count is a signed 16-bit number

constexpr uint32_t kTypeLong = 4;

enum : uint32_t {
    kTagImageWidth = 256,
    kTagImageLength = 257,
    kTagBitsPerSample = 258,
    kTagCompression = 259,
    kTagPhotometric = 262,
    kTagStripOffsets = 273,
    kTagSamplesPerPixel = 277,
    kTagRowsPerStrip = 278,
    kTagPlanarConfiguration = 284,
};

// A SHORT or LONG entry with at least one value.
bool present(bool big, const uint8_t* entry) {
    // An entry is 12 bytes: the tag at 0, the type at 2, the count at 4 and the value field at 8.
    const uint32_t type = tiffDecode16(big, entry + 2);
    return (type == kTypeShort || type == kTypeLong) && tiffDecode32(big, entry + 4) != 0;
}

int32_t tagValue(bool big, const uint8_t* entry) {
    // A SHORT fills the first two bytes of the value field in either byte order. Decoding all four
    // of a big-endian 8 (00 08 00 00) would give 524288.
    if (tiffDecode16(big, entry + 2) == kTypeShort) return static_cast<int32_t>(tiffDecode16(big, entry + 8));
    // Values from 2^31 up turn negative here; code that needs an offset casts back to uint32_t.
    return static_cast<int32_t>(tiffDecode32(big, entry + 8));
}

// Each entry of a tag that is used overwrites what an earlier one gave.
void takeEntry(TiffDirectory& d, const uint8_t* entry) {
    const bool big = d.bigEndian;
    switch (tiffDecode16(big, entry)) {
        case kTagImageWidth: d.imageWidth = tagValue(big, entry); break;
        case kTagImageLength: d.imageLength = tagValue(big, entry); break;
        case kTagBitsPerSample:
            // The count of sample sizes serves as the bytes per pixel: three samples, three bytes.
            d.bytesPerPixel = tiffDecode32(big, entry + 4);
            d.bitsPerSampleType = tiffDecode16(big, entry + 2);
            // Kept undecoded by type, because three or four sizes take at least 6 bytes and the
            // four-byte field then holds their file offset.
            d.bitsPerSampleValue = tiffDecode32(big, entry + 8);
            break;
        case kTagPhotometric:
            d.hasPhotometric = present(big, entry);
            d.photometric = static_cast<uint32_t>(tagValue(big, entry));
            break;
        case kTagPlanarConfiguration:
            d.hasPlanarConfiguration = present(big, entry);
            d.planarConfiguration = static_cast<uint32_t>(tagValue(big, entry));
            break;
        case kTagCompression: d.compression = tiffDecode16(big, entry + 8); break;
        case kTagStripOffsets:
            d.stripCount = tiffDecode32(big, entry + 4);
            d.stripOffsets = tagValue(big, entry);
            break;
        case kTagSamplesPerPixel:
            d.samplesPerPixel = tagValue(big, entry);
            d.hasSamplesPerPixel = present(big, entry);
            break;
        case kTagRowsPerStrip: d.rowsPerStrip = tagValue(big, entry); break;
        default: break;
    }
}

}  // namespace

// Built from shifts, so neither the host's byte order nor alignment matters: bytes 01 00 give 256
// big-endian and 1 little-endian.
uint32_t tiffDecode16(bool big, const uint8_t* bytes) {
    if (big) return static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
    return static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
}

uint32_t tiffDecode32(bool big, const uint8_t* bytes) {
    if (big) return tiffDecode16(big, bytes) << 16 | tiffDecode16(big, bytes + 2);
    return tiffDecode16(big, bytes + 2) << 16 | tiffDecode16(big, bytes);
}

TiffInput::~TiffInput() { close(); }

void TiffInput::close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the input closed, so a repeated close or the destructor cannot close a descriptor
    // number that has since been reused.
    fd_ = -1;
}

size_t TiffInput::readAt(int64_t offset, uint8_t* bytes, size_t n) const {
    if (fd_ < 0 || offset < 0) return 0;
    size_t done = 0;
    while (done < n) {
        // pread may deliver less than asked, so each pass continues behind the bytes already
        // stored.
        const ssize_t got = pread(fd_, bytes + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        // End of file and a read error both end the loop; callers notice by comparing the returned
        // count with n.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

size_t TiffInput::readSeeking(int64_t offset, uint8_t* bytes, size_t n) const {
    if (fd_ < 0 || offset < 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return 0;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(fd_, bytes + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

const char* fileKindWords(unsigned type) {
    switch (type & S_IFMT) {
        case S_IFIFO: return "a FIFO (named pipe)";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFDIR: return "a folder";
        default: return "a file of another kind";
    }
}

TiffStatus TiffInput::open(const char* name) {
    close();
    directory_ = TiffDirectory{};
    fileSize_ = -1;
    // Without waiting: opening a FIFO for reading would wait for a writer.
    fd_ = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // A folder opens like a file here but holds no bytes to read.
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) close();
    if (fd_ < 0) return TiffStatus{TiffCode::kCannotOpen};
    // The directory and the rows are read at their offsets: only a regular
    // file has them. A FIFO, a socket or a device is refused, with its kind.
    if (!S_ISREG(st.st_mode)) {
        close();
        return TiffStatus{.code = TiffCode::kCannotOpen, .fileType = static_cast<int64_t>(st.st_mode & S_IFMT)};
    }
    fileSize_ = static_cast<int64_t>(st.st_size);

    // A short header keeps the bytes it has; the rest stays zero.
    uint8_t header[8] = {};
    readSeeking(0, header, sizeof header);
    directory_.bigEndian = header[0] == 'M';
    const bool big = directory_.bigEndian;
    const int64_t at = tiffDecode32(big, header + 4);
    uint8_t countBytes[2];
    if (readSeeking(at, countBytes, 2) == 2) {
        const int count = static_cast<int16_t>(tiffDecode16(big, countBytes));
        // Only a whole entry is taken: an entry cut off by the end of the
        // file changes nothing, and neither does anything after it.
        constexpr int kChunk = 256;
        uint8_t entries[kChunk * kEntrySize];
        for (int first = 0; first < count && first < kMaxEntries; first += kChunk) {
            const int wanted = count - first < kChunk ? count - first : kChunk;
            const size_t got = readSeeking(at + 2 + int64_t{kEntrySize} * first, entries, size_t{kEntrySize} * wanted);
            const int whole = static_cast<int>(got / kEntrySize);
            for (int i = 0; i < whole; ++i) takeEntry(directory_, entries + kEntrySize * i);
            if (whole < wanted) break;
        }
    }
    if (directory_.compression != 1) {
        close();
        return TiffStatus{TiffCode::kCompressed, {}};
    }
    return TiffStatus{};
}

}  // namespace dotplan
