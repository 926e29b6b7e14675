// The sample check: refuses a file whose pixels are stored in a form that
// the fetch would misread as 8-bit RGB, printing noise or wrong colours
// with a run that seems to succeed. Only a field that is present and
// readable can refuse a file; a field that is missing, of an unexpected
// type, lies outside the file or holds another value is read by the byte
// layout rules as before.
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeLong = 4;
// Bit depths that TIFF writers produce; anything else read from a
// BitsPerSample array means its offset does not point at sample sizes.
constexpr uint32_t kLargestSampleBits = 64;

// The sample sizes of a 3- or 4-sample pixel, read from the array that the
// BitsPerSample entry points at. False when the entry is not a SHORT or
// LONG array, the array does not lie wholly inside the file, or a value is
// no sample size at all (a damaged or hand-made directory whose pixels are
// still laid out as 8-bit RGB).
bool readSampleBits(const TiffInput& input, uint32_t count, uint32_t bits[4]) {
    const TiffDirectory& d = input.directory();
    const uint32_t type = d.bitsPerSampleType;
    if (count < 3 || count > 4 || (type != kTypeShort && type != kTypeLong)) return false;
    const size_t valueSize = type == kTypeShort ? 2 : 4;
    uint8_t bytes[16] = {};
    if (input.readSeeking(d.bitsPerSampleValue, bytes, count * valueSize) != count * valueSize) return false;
    for (uint32_t i = 0; i < count; ++i) {
        bits[i] = valueSize == 2 ? tiffDecode16(d.bigEndian, bytes + 2 * i) : tiffDecode32(d.bigEndian, bytes + 4 * i);
        if (bits[i] == 0 || bits[i] > kLargestSampleBits) return false;
    }
    return true;
}

TiffStatus checkColourSpace(const TiffDirectory& d) {
    if (!d.hasPhotometric) return TiffStatus{};
    switch (d.photometric) {
        case 5:
        case 6:
        case 8:
        case 9:
        case 10: return TiffStatus{.code = TiffCode::kColourSpace, .photometric = d.photometric};
        default: return TiffStatus{};
    }
}

TiffStatus checkSampleBits(const TiffInput& input) {
    const uint32_t count = input.directory().bytesPerPixel;
    uint32_t bits[4] = {};
    if (!readSampleBits(input, count, bits)) return TiffStatus{};
    bool allEight = true;
    int64_t sizes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        allEight = allEight && bits[i] == 8;
        sizes |= int64_t{bits[i]} << (8 * i);
    }
    if (allEight) return TiffStatus{};
    return TiffStatus{.code = TiffCode::kSampleBits, .sampleCount = count, .sampleBits = sizes};
}

TiffStatus checkSampleOrder(const TiffDirectory& d) {
    if (!d.hasPlanarConfiguration || d.planarConfiguration != 2) return TiffStatus{};
    if (!d.hasSamplesPerPixel || static_cast<uint32_t>(d.samplesPerPixel) <= 1) return TiffStatus{};
    return TiffStatus{TiffCode::kSeparatePlanes};
}

}  // namespace

TiffStatus checkSampleLayout(const TiffInput& input) {
    TiffStatus status = checkColourSpace(input.directory());
    if (status.code == TiffCode::kOk) status = checkSampleBits(input);
    if (status.code == TiffCode::kOk) status = checkSampleOrder(input.directory());
    return status;
}

}  // namespace dotplan
