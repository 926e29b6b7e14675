/*
 * Builds complete dot files in memory from dots, for tests that need a known input. Each plane's
 * rows are packed to bits, encoded as pair or PackBits records according to the compression digit,
 * and framed as one stream per ink. The three streams must be finished before the header, because
 * the 256-byte header holds their sizes and the total. The offset functions at the end follow the
 * same layout back, so a change to the header or framing has to be made there too.
 */
#include "dot_file_maker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dotplan::test {

LabelDots LabelDots::blank(int64_t dotsPerRow, int64_t rows, char compression, int horizontalDpi) {
    LabelDots label;
    label.horizontalDpi = horizontalDpi;
    label.compression = compression;
    label.dotsPerRow = dotsPerRow;
    label.rows = rows;
    // set() indexes these planes by dotsPerRow without a bounds check, so the geometry must stay
    // as given here while dots are set.
    for (auto& plane : label.planes) plane.assign(static_cast<size_t>(dotsPerRow * rows), 0);
    return label;
}

Bytes packDots(const uint8_t* dots, int64_t count) {
    Bytes packed(static_cast<size_t>((count + 7) / 8), 0);
    int64_t full = count / 8;
    for (int64_t i = 0; i < full * 8; ++i)
        if (dots[i]) packed[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    int64_t rest = count % 8;
    // With 13 dots rest is 5: dot 8 becomes 0x10 of the second byte and dot 12 becomes 0x01. For a
    // multiple of 8 the loop does not run, and packed[full], which would lie past the end, is not
    // touched.
    for (int64_t j = 0; j < rest; ++j)
        if (dots[full * 8 + j]) packed[full] |= static_cast<uint8_t>(1 << (rest - 1 - j));
    return packed;
}

Bytes encodePairRecords(const Bytes& packed) {
    Bytes out;
    for (size_t i = 0; i < packed.size();) {
        size_t run = 1;
        while (i + run < packed.size() && run < 256 && packed[i + run] == packed[i]) ++run;
        // The count byte holds run - 1, hence the limit of 256. 300 equal zero bytes give FF 00 2B
        // 00.
        out.push_back(static_cast<uint8_t>(run - 1));
        out.push_back(packed[i]);
        i += run;
    }
    return out;
}

// Runs of two or more become repeat records, everything else literal ones.
Bytes encodePackBitsRecords(const Bytes& packed) {
    Bytes out;
    size_t i = 0;
    auto runAt = [&](size_t at) {
        size_t run = 1;
        while (at + run < packed.size() && run < 128 && packed[at + run] == packed[at]) ++run;
        return run;
    };
    while (i < packed.size()) {
        size_t run = runAt(i);
        if (run >= 2) {
            // A run of 2 gives 255 and one of 128 gives 129, which keeps repeat counts apart from
            // the literal counts 0 to 127.
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(packed[i]);
            i += run;
            continue;
        }
        // A literal stops at 128 bytes or where a run of two starts: 01 02 02 becomes 00 01 FF 02.
        size_t start = i;
        while (i < packed.size() && i - start < 128 && (i == start || runAt(i) < 2)) ++i;
        out.push_back(static_cast<uint8_t>(i - start - 1));
        out.insert(out.end(), packed.begin() + static_cast<long>(start), packed.begin() + static_cast<long>(i));
    }
    return out;
}

std::string numberField(int64_t value, int width) {
    char text[32];
    // At width 6, 2 gives "00002,", while 123456 would need seven characters and is written again
    // without its comma. A value of more than width digits would shift the header fields behind
    // it.
    std::snprintf(text, sizeof text, "%0*lld,", width - 1, static_cast<long long>(value));
    if (std::strlen(text) > static_cast<size_t>(width))
        std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

namespace {

void append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

Bytes makeStream(const LabelDots& label, int ink) {
    Bytes stream;
    append(stream, {0x1B, 0x3B, 0x41, 0x1B, 0x3B, static_cast<uint8_t>(label.compression)});
    for (int64_t y = 0; y < label.rows; ++y) {
        Bytes packed = packDots(label.planes[ink].data() + y * label.dotsPerRow, label.dotsPerRow);
        Bytes row = label.compression == '2' ? encodePackBitsRecords(packed) : encodePairRecords(packed);
        // The row length goes in two bytes, high byte first, so an encoded row may take at most
        // 65535 bytes.
        append(stream, {0x1B, 0x26, static_cast<uint8_t>(row.size() >> 8), static_cast<uint8_t>(row.size() & 0xFF)});
        stream.insert(stream.end(), row.begin(), row.end());
    }
    append(stream, {0x1B, 0x3B, 0x42, 0x00});
    return stream;
}

// The header for `label`'s geometry and the three streams behind it.
Bytes assemble(const LabelDots& label, const Bytes (&streams)[3]) {
    int64_t total = 256;
    for (const Bytes& stream : streams) total += static_cast<int64_t>(stream.size());
    // sizeFieldOffset and streamOffset repeat this choice of 6 or 8 characters and must agree with
    // it.
    int width = label.revision() == 1 ? 6 : 8;
    Bytes file;
    append(file, "QVFM01  ");
    append(file, {0, 0, 0, 0, 0, 0x0D, 0x0A, 0});
    append(file, "QVFM_001");
    append(file, label.revision() == 1 ? " REV 001" : " REV 002");
    append(file, {0, 0, 0, 0, 0, 0x0D, 0x0A, 0});
    append(file, "001,");
    append(file, numberField(total, 8));
    append(file, "0,0,0,");
    append(file, label.horizontalDpi == 600 ? "600," : "300,");
    append(file, "300,");
    append(file, numberField(label.rows, 6));
    append(file, numberField(label.dotsPerRow, 6));
    for (int ink = 0; ink < 3; ++ink) append(file, numberField(static_cast<int64_t>(streams[ink].size()), width));
    append(file, numberField(0, width));
    append(file, {0x00, 0x26, 0, 0, 0, 0, 0, 0});
    file.resize(256, 0);
    for (const Bytes& stream : streams) file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

}  // namespace

Bytes makeDotFile(const LabelDots& label) {
    Bytes streams[3];
    for (int ink = 0; ink < 3; ++ink) streams[ink] = makeStream(label, ink);
    return assemble(label, streams);
}

Bytes makeWhiteDotFile(int64_t dotsPerRow, int64_t rows, char compression) {
    // One row is enough here, since assemble reads the geometry but no planes; the real row count
    // is set below.
    LabelDots shape = LabelDots::blank(dotsPerRow, 1, compression, 300);
    const Bytes packed(static_cast<size_t>((dotsPerRow + 7) / 8), 0);
    const Bytes row = compression == '2' ? encodePackBitsRecords(packed) : encodePairRecords(packed);
    Bytes record = {0x1B, 0x26, static_cast<uint8_t>(row.size() >> 8), static_cast<uint8_t>(row.size() & 0xFF)};
    record.insert(record.end(), row.begin(), row.end());
    Bytes stream;
    stream.reserve(static_cast<size_t>(rows) * record.size() + 10);
    append(stream, {0x1B, 0x3B, 0x41, 0x1B, 0x3B, static_cast<uint8_t>(compression)});
    for (int64_t y = 0; y < rows; ++y) stream.insert(stream.end(), record.begin(), record.end());
    append(stream, {0x1B, 0x3B, 0x42, 0x00});
    shape.rows = rows;
    const Bytes streams[3] = {stream, stream, stream};
    return assemble(shape, streams);
}

// 78 is the length of what assemble writes before the sizes. For revision 2, ink 2 is at 78 + 16 =
// 94.
int64_t sizeFieldOffset(int revision, int ink) { return 78 + ink * (revision == 1 ? 6 : 8); }

int64_t streamOffset(const Bytes& file, int revision, int ink) {
    int64_t at = 256;
    for (int i = 0; i < ink; ++i)
        at += std::atoll(std::string(file.begin() + sizeFieldOffset(revision, i),
                                     file.begin() + sizeFieldOffset(revision, i) + (revision == 1 ? 6 : 8))
                             .c_str());
    return at;
}

int64_t rowRecordOffset(const Bytes& file, int revision, int ink, int64_t row) {
    int64_t at = streamOffset(file, revision, ink) + 6;
    // The 6 skipped above are the stream's opening bytes; each record then takes 4 bytes plus its
    // stored length.
    for (int64_t r = 0; r < row; ++r) at += 4 + ((int64_t{file[at + 2]} << 8) | file[at + 3]);
    return at;
}

}  // namespace dotplan::test
