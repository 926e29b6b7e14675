// The TIFF directory reader: the header and the first image directory of the
// input file, kept as verbatim 12-byte entries and decoded at each use.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/run_settings.h"
#include "tiff/tiff_input.h"

namespace dotplan {

TiffDirectory tiffDirectory;

namespace {

std::FILE* inputStream = nullptr;

// Rows are read with one large read each; a roomy buffer keeps the small
// reads (directory entries, strip offsets) to few system calls as well.
constexpr size_t kInputBufferSize = 1 << 16;
char inputBuffer[kInputBufferSize];

constexpr uint16_t kSlotTags[kSlotCatchAll] = {
    254, 256, 257, 258, 259, 262, 269, 273, 274, 277, 278, 279, 282, 283, 284, 296, 338,
};

constexpr uint32_t kTypeShort = 3;
constexpr int kEntrySize = 12;

bool bigEndianInput() { return tiffDirectory.header[0] == 'M'; }

int slotForTag(uint32_t tag) {
    for (int slot = 0; slot < kSlotCatchAll; ++slot)
        if (kSlotTags[slot] == tag) return slot;
    return kSlotCatchAll;
}

// Reads the entry count and then the entries one after the other. Only a
// whole entry is stored: an entry cut off by the end of the file changes no
// slot, and neither does anything after it.
void readDirectoryEntries() {
    if (readTiffBytes(tiffDecode32(tiffDirectory.header + 4), tiffDirectory.entryCount, 2) != 2) return;
    const int16_t count = static_cast<int16_t>(tiffDecode16(tiffDirectory.entryCount));
    for (int i = 0; i < count; ++i) {
        uint8_t entry[kEntrySize];
        if (std::fread(entry, 1, kEntrySize, inputStream) != kEntrySize) return;
        std::memcpy(tiffDirectory.slots[slotForTag(tiffDecode16(entry))].bytes, entry, kEntrySize);
    }
}

bool isFolder(std::FILE* stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isUncompressed() { return tiffDecode16(tiffDirectory.slots[kSlotCompression].bytes + 8) == 1; }

}  // namespace

uint32_t tiffDecode16(const uint8_t* bytes) {
    if (bigEndianInput()) return static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
    return static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
}

uint32_t tiffDecode32(const uint8_t* bytes) {
    if (bigEndianInput()) return tiffDecode16(bytes) << 16 | tiffDecode16(bytes + 2);
    return tiffDecode16(bytes + 2) << 16 | tiffDecode16(bytes);
}

int32_t tiffTagValue(const TiffTagSlot& slot) {
    if (tiffDecode16(slot.bytes + 2) == kTypeShort) return static_cast<int32_t>(tiffDecode16(slot.bytes + 8));
    return static_cast<int32_t>(tiffDecode32(slot.bytes + 8));
}

int tiffImageWidth() { return tiffTagValue(tiffDirectory.slots[kSlotImageWidth]); }
int tiffImageLength() { return tiffTagValue(tiffDirectory.slots[kSlotImageLength]); }
int tiffStripOffsetsValue() { return tiffTagValue(tiffDirectory.slots[kSlotStripOffsets]); }
uint32_t tiffBytesPerPixel() { return tiffDecode32(tiffDirectory.slots[kSlotBitsPerSample].bytes + 4); }
uint32_t tiffStripCount() { return tiffDecode32(tiffDirectory.slots[kSlotStripOffsets].bytes + 4); }

size_t readTiffBytes(int64_t offset, uint8_t* bytes, size_t n) {
    if (!inputStream || offset < 0) return 0;
    if (std::fseek(inputStream, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    return std::fread(bytes, 1, n, inputStream);
}

size_t readTiffBytesAt(int64_t offset, uint8_t* bytes, size_t n) {
    if (!inputStream || offset < 0) return 0;
    const int fd = fileno(inputStream);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, bytes + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

int64_t tiffFileSize() {
    if (!inputStream || std::fseek(inputStream, 0, SEEK_END) != 0) return -1;
    return std::ftell(inputStream);
}

void closeTiffInput() {
    if (inputStream) std::fclose(inputStream);
    inputStream = nullptr;
}

int readTiffDirectory() {
    closeTiffInput();
    std::memset(&tiffDirectory, 0, sizeof tiffDirectory);
    const char* name = runSettings.opt_InputFile.value;
    inputStream = std::fopen(name, "rb");
    // A folder opens like a file here but holds no bytes to read.
    if (inputStream && isFolder(inputStream)) closeTiffInput();
    if (!inputStream) {
        std::printf("File named %s cannot be opened\n", name);
        return 0;
    }
    std::setvbuf(inputStream, inputBuffer, _IOFBF, kInputBufferSize);

    // A short header keeps the bytes it has; the rest stays zero.
    readTiffBytes(0, tiffDirectory.header, sizeof tiffDirectory.header);
    readDirectoryEntries();
    if (!isUncompressed()) {
        std::printf("Cannot read compressed file %s\n", name);
        closeTiffInput();
        return 0;
    }
    tiffDirectory.imageRows = tiffImageLength();
    return 1;
}

}  // namespace dotplan
