// Helpers for the dot file tests: hand-built dot planes, the image width in
// the TIFF directory, and an independent reader of finished dot files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/run_settings.h"
#include "dotfile/dot_file.h"
#include "halftone/row_list.h"
#include "test_support.h"
#include "tiff/tiff_input.h"

namespace dotplan::test {

// Rows of dots, each one byte per dot: 0xFF dot, 0 none.
using DotRows = std::vector<Bytes>;

// Fills the TIFF directory as the reader leaves it for a little-endian file
// whose ImageWidth is a LONG, and the row count.
inline void setImageGeometry(int width, int rows) {
    std::memset(&tiffDirectory, 0, sizeof tiffDirectory);
    tiffDirectory.header[0] = 'I';
    tiffDirectory.header[1] = 'I';
    uint8_t* slot = tiffDirectory.slots[kSlotImageWidth].bytes;
    slot[1] = 0x01;  // tag 256
    slot[2] = 4;     // LONG
    slot[4] = 1;     // count
    for (int i = 0; i < 4; ++i) slot[8 + i] = static_cast<uint8_t>(width >> (8 * i));
    tiffDirectory.imageRows = rows;
}

inline Bytes whiteRow(int width) { return Bytes(static_cast<size_t>(width), 0); }

inline Bytes rowWithDots(int width, std::initializer_list<int> positions) {
    Bytes row = whiteRow(width);
    for (int x : positions) row[static_cast<size_t>(x)] = 0xFF;
    return row;
}

// A dot plane as the halftoner leaves it: one node per row holding its dots,
// then the empty tail node.
inline RowNode* makePlane(const DotRows& rows) {
    RowNode* head = new RowNode{};
    RowNode* node = head;
    for (const Bytes& row : rows) {
        node->dots = std::make_unique<uint8_t[]>(row.size());
        std::copy(row.begin(), row.end(), node->dots.get());
        node->next = new RowNode{};
        node->next->prev = node;
        node = node->next;
    }
    return head;
}

inline void setPlanes(const DotRows& cyan, const DotRows& magenta, const DotRows& yellow) {
    releaseDotPlanes();
    cyanPlane = makePlane(cyan);
    magentaPlane = makePlane(magenta);
    yellowPlane = makePlane(yellow);
}

// Packs dots the way the printer reads them: MSB first, a partial last byte
// right-aligned. Written independently of the encoder.
inline Bytes referencePack(const Bytes& dots) {
    Bytes packed;
    const size_t full = dots.size() / 8;
    for (size_t k = 0; k < full; ++k) {
        uint8_t byte = 0;
        for (size_t bit = 0; bit < 8; ++bit)
            if (dots[8 * k + bit] == 0xFF) byte |= static_cast<uint8_t>(0x80 >> bit);
        packed.push_back(byte);
    }
    const size_t m = dots.size() % 8;
    if (m != 0) {
        uint8_t byte = 0;
        for (size_t j = 0; j < m; ++j)
            if (dots[8 * full + j] == 0xFF) byte |= static_cast<uint8_t>(1u << (m - 1 - j));
        packed.push_back(byte);
    }
    return packed;
}

// Decodes one encoded row of either encoding back into packed bytes.
inline Bytes decodePairs(const Bytes& encoded) {
    Bytes packed;
    for (size_t i = 0; i + 1 < encoded.size(); i += 2) packed.insert(packed.end(), encoded[i] + 1u, encoded[i + 1]);
    return packed;
}

inline Bytes decodePackBits(const Bytes& encoded) {
    Bytes packed;
    for (size_t i = 0; i < encoded.size();) {
        const uint8_t control = encoded[i++];
        if (control < 128) {
            packed.insert(packed.end(), encoded.begin() + static_cast<long>(i),
                          encoded.begin() + static_cast<long>(i + control + 1));
            i += control + 1u;
        } else {
            packed.insert(packed.end(), 257u - control, encoded[i++]);
        }
    }
    return packed;
}

struct PlaneStreamView {
    uint8_t announced = 0;
    std::vector<Bytes> rows;  // encoded rows
    size_t size = 0;
};

struct DotFileView {
    std::string error;  // empty when the file is well formed
    std::string header;
    PlaneStreamView planes[3];
};

inline bool readPlaneStream(const Bytes& file, size_t at, PlaneStreamView* plane, std::string* error) {
    const size_t start = at;
    auto has = [&](size_t n) { return at + n <= file.size(); };
    const Bytes prologue = {0x1B, 0x3B, 0x41, 0x1B, 0x3B};
    if (!has(6) || !std::equal(prologue.begin(), prologue.end(), file.begin() + static_cast<long>(at))) {
        *error = "bad plane start at " + std::to_string(at);
        return false;
    }
    plane->announced = file[at + 5];
    at += 6;
    while (has(4) && file[at] == 0x1B && file[at + 1] == 0x26) {
        const size_t n = static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        at += 4;
        if (!has(n)) {
            *error = "short row record";
            return false;
        }
        plane->rows.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        at += n;
    }
    const Bytes epilogue = {0x1B, 0x3B, 0x42, 0x00};
    if (!has(4) || !std::equal(epilogue.begin(), epilogue.end(), file.begin() + static_cast<long>(at))) {
        *error = "bad plane end at " + std::to_string(at);
        return false;
    }
    plane->size = at + 4 - start;
    return true;
}

inline DotFileView readDotFile(const Bytes& file) {
    DotFileView view;
    if (file.size() < 256) {
        view.error = "shorter than the header";
        return view;
    }
    view.header.assign(file.begin(), file.begin() + 256);
    size_t at = 256;
    for (PlaneStreamView& plane : view.planes) {
        if (!readPlaneStream(file, at, &plane, &view.error)) return view;
        at += plane.size;
    }
    if (at != file.size()) view.error = "bytes after the yellow stream";
    return view;
}

// The number in a header field, commas ignored.
inline long headerNumber(const std::string& header, size_t offset, size_t width) {
    std::string digits;
    for (char c : header.substr(offset, width))
        if (c != ',') digits += c;
    return std::stol(digits);
}

// Every test starts from default settings and an empty output state.
class DotFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetRunSettings();
        runSettings.debug = 0;
        dotFileOutput = DotFileOutput{};
    }
    void TearDown() override {
        releaseDotPlanes();
        if (dotFileOutput.stream) std::fclose(dotFileOutput.stream);
        dotFileOutput = DotFileOutput{};
        resetRunSettings();
    }
    // Commits the planes to out and returns the result; console text in *out.
    int commitTo(const std::string& outputName, std::string* console) {
        std::snprintf(runSettings.opt_OutputFile.value, kNameBufferSize, "%s", outputName.c_str());
        ::testing::internal::CaptureStdout();
        const int result = commitDotFile();
        *console = ::testing::internal::GetCapturedStdout();
        return result;
    }
    TempDir dir;
};

}  // namespace dotplan::test
