// Helpers for the dot file tests: hand-built dot planes as plain values, and
// an independent reader of finished dot files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/conversion.h"
#include "dotfile/dot_file.h"
#include "test_support.h"

namespace dotplan::test {

// Rows of dots, each one byte per dot: 0xFF dot, 0 none.
using DotRows = std::vector<Bytes>;

inline Bytes whiteRow(int width) { return Bytes(static_cast<size_t>(width), 0); }

inline Bytes rowWithDots(int width, std::initializer_list<int> positions) {
    Bytes row = whiteRow(width);
    for (int x : positions) row[static_cast<size_t>(x)] = 0xFF;
    return row;
}

// Dot planes as the halftoner leaves them: every row of a plane after the
// other, `width` bytes each. All rows of all planes have the same width.
struct TestPlanes {
    Bytes bytes[3];
    int32_t rows = 0;
    int32_t width = 0;
    TestPlanes() = default;
    TestPlanes(const DotRows& cyan, const DotRows& magenta, const DotRows& yellow) {
        const DotRows* planes[3] = {&cyan, &magenta, &yellow};
        rows = static_cast<int32_t>(cyan.size());
        width = cyan.empty() ? 0 : static_cast<int32_t>(cyan[0].size());
        for (int p = 0; p < 3; ++p) {
            for (const Bytes& row : *planes[p]) bytes[p].insert(bytes[p].end(), row.begin(), row.end());
            bytes[p].push_back(0);  // so that an empty plane has a start
        }
    }
    // One plane (cyan) of the rows, the others white.
    explicit TestPlanes(const DotRows& rows) : TestPlanes(rows, whiteLike(rows), whiteLike(rows)) {}
    // The rows coded into `coded` as a run codes them, row by row, in
    // `mode`: kOk, or the refusal of EncodedPlanes::init.
    DotFileCode encode(int32_t mode, EncodedPlanes& coded) const {
        const DotFileCode code = coded.init(rows, width, mode);
        if (code != DotFileCode::kOk || !coded.beginThreads(1)) return code;
        for (int32_t r = 0; r < rows; ++r) {
            const size_t at = static_cast<size_t>(r) * static_cast<size_t>(width);
            const uint8_t* const dots[3] = {bytes[0].data() + at, bytes[1].data() + at, bytes[2].data() + at};
            EXPECT_EQ(coded.addRow(0, r, dots), 1);
        }
        return code;
    }
    static DotRows whiteLike(const DotRows& rows) {
        DotRows white;
        for (const Bytes& row : rows) white.push_back(Bytes(row.size(), 0));
        return white;
    }
};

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

// Every test starts from default settings.
class DotFileTest : public ::testing::Test {
protected:
    void setPlanes(const DotRows& cyan, const DotRows& magenta, const DotRows& yellow) {
        planes = TestPlanes(cyan, magenta, yellow);
    }
    // Commits the planes to out and returns 1 when the run would end with
    // status 0; console text in *out.
    int commitTo(const std::string& outputName, std::string* console,
                 TemporaryKind kind = TemporaryKind::kUnnamedFirst) {
        std::snprintf(settings.opt_OutputFile.value, kNameBufferSize, "%s", outputName.c_str());
        RunReport report;
        EncodedPlanes coded;
        EXPECT_EQ(planes.encode(settings.opt_Compress.value, coded), DotFileCode::kOk);
        commitDotFile(coded, settings, report, nullptr, kind);
        *console = formatReport(report);
        return report.exitStatus == 0 ? 1 : 0;
    }
    RunSettings settings = defaultRunSettings();
    TestPlanes planes;
    TempDir dir;
};

}  // namespace dotplan::test
