// The sample check: refuses a file whose pixels are stored in a form that
// the fetch would misread as 8-bit RGB, printing noise or wrong colours
// with a run that seems to succeed. Only a field that is present and
// readable can refuse a file; a field that is missing, of an unexpected
// type, lies outside the file or holds another value is read by the byte
// layout rules as before.
#include <cstdio>
#include <string>

#include "app/run_settings.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeLong = 4;
// Bit depths that TIFF writers produce; anything else read from a
// BitsPerSample array means its offset does not point at sample sizes.
constexpr uint32_t kLargestSampleBits = 64;

const char kPrintableHint[] = "save it as 8-bit RGB with the samples stored pixel by pixel";

uint32_t slotType(TiffSlotIndex slot) { return tiffDecode16(tiffDirectory.slots[slot].bytes + 2); }

// The value of a SHORT or LONG field with at least one value; false when
// the field is missing or of another type.
bool fieldValue(TiffSlotIndex slot, uint32_t* value) {
    const uint32_t type = slotType(slot);
    if (type != kTypeShort && type != kTypeLong) return false;
    if (tiffDecode32(tiffDirectory.slots[slot].bytes + 4) == 0) return false;
    *value = static_cast<uint32_t>(tiffTagValue(tiffDirectory.slots[slot]));
    return true;
}

int refuse(const char* reason) {
    std::printf("Cannot read %s: %s; %s\n", runSettings.opt_InputFile.value, reason, kPrintableHint);
    closeTiffInput();
    return 0;
}

// The sample sizes of a 3- or 4-sample pixel, read from the array that the
// BitsPerSample entry points at. False when the entry is not a SHORT or
// LONG array, the array does not lie wholly inside the file, or a value is
// no sample size at all (a damaged or hand-made directory whose pixels are
// still laid out as 8-bit RGB).
bool readSampleBits(uint32_t count, uint32_t bits[4]) {
    const uint32_t type = slotType(kSlotBitsPerSample);
    if (count < 3 || count > 4 || (type != kTypeShort && type != kTypeLong)) return false;
    const size_t valueSize = type == kTypeShort ? 2 : 4;
    uint8_t bytes[16] = {};
    const int64_t at = tiffDecode32(tiffDirectory.slots[kSlotBitsPerSample].bytes + 8);
    if (readTiffBytes(at, bytes, count * valueSize) != count * valueSize) return false;
    for (uint32_t i = 0; i < count; ++i) {
        bits[i] = valueSize == 2 ? tiffDecode16(bytes + 2 * i) : tiffDecode32(bytes + 4 * i);
        if (bits[i] == 0 || bits[i] > kLargestSampleBits) return false;
    }
    return true;
}

int checkColourSpace() {
    uint32_t photometric = 0;
    if (!fieldValue(kSlotPhotometric, &photometric)) return 1;
    switch (photometric) {
        case 5: return refuse("it holds CMYK (separated) colours, not RGB");
        case 6: return refuse("it holds YCbCr colours, not RGB");
        case 8:
        case 9:
        case 10: return refuse("it holds CIE L*a*b* colours, not RGB");
        default: return 1;
    }
}

int checkSampleBits() {
    const uint32_t count = tiffBytesPerPixel();
    uint32_t bits[4] = {};
    if (!readSampleBits(count, bits)) return 1;
    bool allEqual = true;
    bool allEight = true;
    for (uint32_t i = 0; i < count; ++i) {
        allEqual = allEqual && bits[i] == bits[0];
        allEight = allEight && bits[i] == 8;
    }
    if (allEight) return 1;
    std::string reason = "its samples have ";
    if (allEqual) {
        reason += std::to_string(bits[0]) + " bits";
    } else {
        for (uint32_t i = 0; i < count; ++i) reason += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::to_string(bits[i]);
        reason += " bits";
    }
    reason += ", not 8";
    return refuse(reason.c_str());
}

int checkSampleOrder() {
    uint32_t planar = 0;
    uint32_t samples = 0;
    if (!fieldValue(kSlotPlanarConfiguration, &planar) || planar != 2) return 1;
    if (!fieldValue(kSlotSamplesPerPixel, &samples) || samples <= 1) return 1;
    return refuse("its colours are stored in separate planes, not pixel by pixel");
}

}  // namespace

int checkSampleLayout() { return checkColourSpace() && checkSampleBits() && checkSampleOrder(); }

}  // namespace dotplan
