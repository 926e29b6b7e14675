// The sample check on hand-made directories: which fields refuse a file,
// and that fields missing, of another type, outside the file or holding
// other values leave the file to be read by the byte layout rules.
#include "tiff_test_files.h"

namespace dotplan::test {
namespace {

// Where the BitsPerSample arrays of these files are put: in the gap between
// the directory and the pixels.
constexpr uint32_t kBitsAt = 400;

struct SampleCase {
    const char* title;
    bool big;
    std::vector<IfdEntry> entries;
    std::vector<uint32_t> bits;  // written at kBitsAt, as LONGs for a LONG entry
    const char* reason;          // nullptr: accepted
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.title; }

std::vector<IfdEntry> rgbWithBits(uint32_t count = 3, uint16_t type = kShort, uint32_t at = kBitsAt) {
    return with(with(rgbEntries(4, 2), {258, type, count, at}), {277, kShort, 1, count});
}

std::vector<IfdEntry> withPhotometric(uint32_t value, uint16_t type = kShort) {
    return with(rgbWithBits(), {262, type, 1, value});
}

std::vector<IfdEntry> withPlanar(uint32_t planar, uint32_t samples = 3) {
    return with(with(rgbWithBits(), {284, kShort, 1, planar}), {277, kShort, 1, samples});
}

const std::vector<uint32_t> k8 = {8, 8, 8};

const SampleCase kSampleCases[] = {
    {"Rgb8", false, rgbWithBits(), k8, nullptr},
    {"Rgb8BigEndian", true, rgbWithBits(), k8, nullptr},
    {"Rgba8", false, rgbWithBits(4), {8, 8, 8, 8}, nullptr},
    {"Rgb16", false, rgbWithBits(), {16, 16, 16}, "its samples have 16 bits, not 8"},
    {"Rgb16BigEndian", true, rgbWithBits(), {16, 16, 16}, "its samples have 16 bits, not 8"},
    {"Rgba16", false, rgbWithBits(4), {16, 16, 16, 16}, "its samples have 16 bits, not 8"},
    {"MixedSizes", false, rgbWithBits(4), {8, 8, 8, 16}, "its samples have 8, 8, 8 and 16 bits, not 8"},
    {"Rgb4", false, rgbWithBits(), {4, 4, 4}, "its samples have 4 bits, not 8"},
    {"BitsAsLongs", true, rgbWithBits(3, kLong), {16, 16, 16}, "its samples have 16 bits, not 8"},
    // Not read: an array outside the file, an entry of another type, values
    // that are no sample sizes (the offset points elsewhere).
    {"BitsArrayPastTheEnd", false, rgbWithBits(3, kShort, 1u << 20), {}, nullptr},
    {"BitsArrayOfBytes", false, rgbWithBits(3, 1), {16, 16, 16}, nullptr},
    {"BitsNoSampleSizes", false, rgbWithBits(), {16, 16, 300}, nullptr},
    {"BitsZero", false, rgbWithBits(), {0, 0, 0}, nullptr},
    {"BitsPointingAtTheHeader", false, rgbWithBits(3, kShort, 0), {}, nullptr},
    {"Cmyk", false, with(withPhotometric(5), {258, kShort, 4, kBitsAt}), {8, 8, 8, 8},
     "it holds CMYK (separated) colours, not RGB"},
    {"YCbCr", false, withPhotometric(6), k8, "it holds YCbCr colours, not RGB"},
    {"CieLab", false, withPhotometric(8), k8, "it holds CIE L*a*b* colours, not RGB"},
    {"IccLab", false, withPhotometric(9), k8, "it holds CIE L*a*b* colours, not RGB"},
    {"ItuLab", true, withPhotometric(10), k8, "it holds CIE L*a*b* colours, not RGB"},
    {"PhotometricAsLong", false, withPhotometric(5, kLong), k8, "it holds CMYK (separated) colours, not RGB"},
    {"CmykAndSixteenBits", false, withPhotometric(5), {16, 16, 16}, "it holds CMYK (separated) colours, not RGB"},
    // Other colour spaces and unreadable entries are read as before.
    {"MinIsBlack", false, withPhotometric(1), k8, nullptr},
    {"Palette", false, withPhotometric(3), k8, nullptr},
    {"LogLuv", false, withPhotometric(32845), k8, nullptr},
    {"PhotometricAsAscii", false, withPhotometric(5, 2), k8, nullptr},
    {"PhotometricWithoutValues", false, with(rgbWithBits(), {262, kShort, 0, 5}), k8, nullptr},
    {"NoPhotometric", false, without(rgbWithBits(), 262), k8, nullptr},
    {"PlanarSeparate", false, withPlanar(2), k8, "its colours are stored in separate planes, not pixel by pixel"},
    {"PlanarSeparateBigEndian", true, withPlanar(2), k8, "its colours are stored in separate planes, not pixel by pixel"},
    {"PlanarSeparateOneSample", false, withPlanar(2, 1), k8, nullptr},
    {"PlanarSeparateNoSamplesPerPixel", false, without(withPlanar(2), 277), k8, nullptr},
    {"PlanarContiguous", false, withPlanar(1), k8, nullptr},
    {"PlanarOtherValue", false, withPlanar(3), k8, nullptr},
};

class SampleLayoutTest : public TiffInputTest, public testing::WithParamInterface<SampleCase> {};

TEST_P(SampleLayoutTest, RefusesOnlyWhatTheFileSaysIsNotEightBitRgb) {
    const SampleCase& c = GetParam();
    Bytes file = handMadeTiff(c.big, c.entries, Bytes(32, 0x80));
    // An array of more than two SHORTs lies elsewhere: its value field is a
    // whole 4-byte offset.
    bool longs = false;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const IfdEntry& e = c.entries[i];
        if (e.tag != 258) continue;
        longs = e.type == kLong;
        put32(file, entryAt(i) + 8, e.value, c.big);
    }
    for (size_t i = 0; i < c.bits.size(); ++i) {
        if (longs) put32(file, kBitsAt + 4 * i, c.bits[i], c.big);
        else put16(file, kBitsAt + 2 * i, c.bits[i], c.big);
    }
    const std::string path = writeFile(file);
    ASSERT_EQ(read(path).result, 1);

    const ReadResult r = check();
    if (!c.reason) {
        EXPECT_EQ(r.result, 1) << r.out;
        EXPECT_EQ(r.out, "");
        return;
    }
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Cannot read " + path + ": " + c.reason +
                         "; save it as 8-bit RGB with the samples stored pixel by pixel\n");
}

INSTANTIATE_TEST_SUITE_P(Fields, SampleLayoutTest, testing::ValuesIn(kSampleCases),
                         [](const auto& info) { return std::string(info.param.title); });

// The older refusals keep their messages: a pixel of other than 3 or 4
// bytes is refused for that before its sample sizes are looked at.
TEST_F(TiffInputTest, OneByteSixteenBitPixelsKeepTheirMessage) {
    Bytes file = handMadeTiff(false, with(rgbEntries(4, 2), {258, kShort, 1, 16}), Bytes(32, 0x80));
    const std::string path = writeFile(file);
    ASSERT_EQ(read(path).result, 1);
    const ReadResult r = check();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out, "Cannot read " + path +
                         ": 1 sample(s) per pixel; only 8-bit RGB pixels of 3 or 4 bytes can be read\n");
}

}  // namespace
}  // namespace dotplan::test
