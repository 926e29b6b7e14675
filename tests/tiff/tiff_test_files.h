// Test helpers for the TIFF input: hand-made TIFF files byte by byte, and a
// fixture that opens them through the reader with standard output captured.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "app/conditioning.h"
#include "app/conversion.h"
#include "dotfile/dot_file.h"
#include "test_support.h"
#include "tiff/tiff_input.h"

namespace dotplan::test {

enum TiffType : uint16_t { kShort = 3, kLong = 4 };

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// Hand-made files hold their pixel data here, after the directory.
constexpr uint32_t kDataAt = 512;

inline void put16(Bytes& bytes, size_t at, uint32_t v, bool big) {
    bytes[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    bytes[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
}

inline void put32(Bytes& bytes, size_t at, uint32_t v, bool big) {
    put16(bytes, at + (big ? 0 : 2), v >> 16, big);
    put16(bytes, at + (big ? 2 : 0), v & 0xFFFF, big);
}

inline size_t entryAt(size_t i) { return 10 + 12 * i; }

// Header at 0, the directory at 8, `data` at kDataAt. A SHORT value takes
// the first two bytes of the value field; the other two hold 0xEE filler,
// so that reading them as part of the value shows.
inline Bytes handMadeTiff(bool big, const std::vector<IfdEntry>& entries, const Bytes& data = {}) {
    Bytes bytes(kDataAt, 0);
    bytes[0] = bytes[1] = big ? 'M' : 'I';
    put16(bytes, 2, 42, big);
    put32(bytes, 4, 8, big);
    put16(bytes, 8, static_cast<uint32_t>(entries.size()), big);
    for (size_t i = 0; i < entries.size(); ++i) {
        const IfdEntry& e = entries[i];
        const size_t at = entryAt(i);
        put16(bytes, at, e.tag, big);
        put16(bytes, at + 2, e.type, big);
        put32(bytes, at + 4, e.count, big);
        if (e.type == kShort) {
            put16(bytes, at + 8, e.value, big);
            bytes[at + 10] = bytes[at + 11] = 0xEE;
        } else {
            put32(bytes, at + 8, e.value, big);
        }
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The directory of an uncompressed RGB image of one strip at kDataAt.
inline std::vector<IfdEntry> rgbEntries(uint32_t width, uint32_t length) {
    return {
        {256, kLong, 1, width},          {257, kLong, 1, length},
        {258, kShort, 3, 0},             {259, kShort, 1, 1},
        {262, kShort, 1, 2},             {273, kLong, 1, kDataAt},
        {277, kShort, 1, 3},             {278, kLong, 1, length},
        {279, kLong, 1, width * length * 3},
    };
}

// Replaces the entry with the same tag, or appends it.
inline std::vector<IfdEntry> with(std::vector<IfdEntry> entries, const IfdEntry& entry) {
    for (IfdEntry& e : entries)
        if (e.tag == entry.tag) {
            e = entry;
            return entries;
        }
    entries.push_back(entry);
    return entries;
}

inline std::vector<IfdEntry> without(std::vector<IfdEntry> entries, uint16_t tag) {
    std::erase_if(entries, [tag](const IfdEntry& e) { return e.tag == tag; });
    return entries;
}

struct ReadResult {
    int result;
    std::string out;
};

// Opens files through the reader and checks them as a run does, with the
// messages a run prints for its refusals.
class TiffInputTest : public testing::Test {
protected:
    std::string writeFile(const Bytes& bytes, const std::string& name = "in.tif") {
        std::string path = dir.file(name);
        writeFileBytes(path, bytes);
        return path;
    }

    ReadResult read(const std::string& path) {
        path_ = path;
        return outcome(input.open(path.c_str()));
    }

    ReadResult readBytes(const Bytes& bytes) { return read(writeFile(bytes)); }

    ReadResult check() {
        const TiffLimits limits{kMaxDotFileRows, settings.dpi600() ? 2 : 1, maxRowDots(settings.opt_Compress.value)};
        return outcome(checkTiffLayout(input, limits));
    }

    const TiffDirectory& directory() const { return input.directory(); }

    ReadResult outcome(const TiffStatus& status) {
        if (status.code == TiffCode::kOk) return {1, ""};
        RunReport report;
        std::snprintf(report.inputName, sizeof report.inputName, "%s", path_.c_str());
        reportTiffRefusal(report, status, settings.opt_Compress.value);
        return {0, formatReport(report)};
    }

    TempDir dir;
    TiffInput input;
    RunSettings settings = defaultRunSettings();
    ToneTables tables{};
    std::string path_;
};

}  // namespace dotplan::test
