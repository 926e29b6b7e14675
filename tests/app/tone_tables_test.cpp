/*
 * Checks the 256-entry lookup tables that map a tone level to a new one for ink percentage, added
 * white and gamma, and the rule that turns a computed float into a table byte. A parameterised
 * suite compares chosen entries with known values through small adapters that give the three
 * builders one signature. The plain tests then cover whole tables, odd parameters such as zero
 * gamma and NaN, and which tables are filled from the run settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "app/settings.h"
#include "app/tone_tables.h"

namespace dotplan {
namespace {

struct Entry {
    int index;
    int value;
};

// One builder call and the entries to look at afterwards; entries that are not listed go
// unchecked, so a case pins the ends and a few points between.
struct TableCase {
    const char* title;
    void (*build)(double parameter, uint8_t table[256]);
    // A double holds 2147483647 exactly, so the cast back to int32_t stays in range; a float would
    // round it up to 2^31.
    double parameter;
    std::vector<Entry> entries;
};

void ink(double p, uint8_t t[256]) { buildInkPercentTable(static_cast<int32_t>(p), t); }
void white(double w, uint8_t t[256]) { buildAddWhiteTable(static_cast<int32_t>(w), t); }
void gamma(double g, uint8_t t[256]) { buildGammaTable(static_cast<float>(g), t); }

// Test listings show the case by name.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.title; }

class ToneTableEntries : public testing::TestWithParam<TableCase> {};

TEST_P(ToneTableEntries, MatchKnownValues) {
    uint8_t table[256] = {};
    GetParam().build(GetParam().parameter, table);
    for (const Entry& e : GetParam().entries) EXPECT_EQ(table[e.index], e.value) << "entry " << e.index;
}

// The ink rows fit 255 - (255 - i) * p / 100, cut toward zero and reduced to its low byte. At 101
// percent entry 0 is -2.55, cut to -2, stored as 254, while entry 2 is -0.53 and gives 0. The
// white rows add and clamp instead: 54 + 200 is 254, and 55 and up stay at 255.
const TableCase kTableCases[] = {
    {"Ink50", ink, 50, {{0, 127}, {1, 127}, {2, 128}, {64, 159}, {255, 255}}},
    {"Ink10", ink, 10, {{0, 229}, {254, 254}, {255, 255}}},
    {"Ink101Wraps", ink, 101, {{0, 254}, {1, 255}, {2, 0}, {255, 255}}},
    {"Ink200Wraps", ink, 200, {{0, 1}, {1, 3}}},
    {"AddWhite200", white, 200, {{0, 200}, {54, 254}, {55, 255}, {255, 255}}},
    {"AddWhiteNegative", white, -10, {{0, 0}, {10, 0}, {11, 1}, {255, 245}}},
    {"AddWhiteHugeLimits", white, 2147483647.0, {{0, 255}, {255, 255}}},
    {"Gamma2_2", gamma, 2.2, {{0, 0}, {1, 20}, {2, 28}, {64, 136}, {128, 186}, {254, 254}, {255, 255}}},
    {"Gamma3", gamma, 3.0, {{1, 40}, {2, 50}, {64, 160}, {128, 202}, {255, 255}}},
    {"Gamma1_5", gamma, 1.5, {{1, 6}, {64, 101}, {128, 161}, {255, 255}}},
};

INSTANTIATE_TEST_SUITE_P(Tables, ToneTableEntries, testing::ValuesIn(kTableCases),
                         [](const testing::TestParamInfo<TableCase>& info) { return info.param.title; });

TEST(ToneTables, FullInkTableIsNotTheIdentity) {
    uint8_t table[256] = {};
    buildInkPercentTable(100, table);
    for (int i = 0; i < 256; ++i) {
        // Truncation turns a float just under i into i - 1, so the exact rounding pattern is
        // pinned here: 64 gives 63, 65 stays 65, 66 gives 65, and from 127 up the entries are
        // exact.
        bool oneBelow = (i >= 1 && i <= 64) || (i >= 66 && i <= 126 && i % 2 == 0);
        EXPECT_EQ(table[i], oneBelow ? i - 1 : i) << "entry " << i;
    }
}

TEST(ToneTables, InkEntry255AndZeroPercent) {
    uint8_t table[256] = {};
    for (int p : {0, 10, 33, 50, 99, 100, 101, 200, -50}) {
        buildInkPercentTable(p, table);
        EXPECT_EQ(table[255], 255) << "P=" << p;
    }
    // The table still holds the -50 percent result, so the loop also shows that every entry is
    // written anew.
    buildInkPercentTable(0, table);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], 255) << "entry " << i;
}

TEST(ToneTables, GammaOneIsIdentityAndEndsFixed) {
    uint8_t table[256] = {};
    buildGammaTable(1.0f, table);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i], i);
    for (float g : {0.5f, 1.3f, 2.2f, 3.0f, 3.5f, 100.0f}) {
        buildGammaTable(g, table);
        EXPECT_EQ(table[0], 0) << g;
        EXPECT_EQ(table[255], 255) << g;
    }
}

TEST(ToneTables, GammaZeroAndNotANumber) {
    uint8_t table[256] = {};
    buildGammaTable(0.0f, table);
    for (int i = 0; i < 255; ++i) EXPECT_EQ(table[i], 0) << "entry " << i;
    EXPECT_EQ(table[255], 255);
    // pow(1, NaN) is 1, every other power of NaN is NaN: entry 255 survives.
    buildGammaTable(std::numeric_limits<float>::quiet_NaN(), table);
    for (int i = 0; i < 255; ++i) EXPECT_EQ(table[i], 0) << "entry " << i;
    EXPECT_EQ(table[255], 255);
}

TEST(ToneTables, EntryRule) {
    // The fraction is dropped toward zero and the low byte of the 32-bit integer kept: -2.55
    // becomes -2, then 254, and 256.5 becomes 256, then 0. Values outside int32_t, infinities and
    // NaN give 0.
    EXPECT_EQ(toneEntry(254.99f), 254);
    EXPECT_EQ(toneEntry(-2.55f), 254);
    EXPECT_EQ(toneEntry(256.5f), 0);
    EXPECT_EQ(toneEntry(-0.9f), 0);
    EXPECT_EQ(toneEntry(-2147483648.0f), 0);
    EXPECT_EQ(toneEntry(2147483520.0f), 0x80);  // largest float below 2^31: 0x7FFFFF80
    EXPECT_EQ(toneEntry(2147483648.0f), 0);
    EXPECT_EQ(toneEntry(std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(toneEntry(-std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(toneEntry(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(ToneTables, BuiltOnlyWhenGivenFromFinalValues) {
    RunSettings settings = defaultRunSettings();
    // The first member says whether the option was given, the second is its value. Gamma has a
    // usable 2.2 but a 0 in front, so its table must stay all zero.
    settings.opt_AddWhite = {1, 20};
    settings.opt_AdjGamma = {0, 2.2f};
    const ToneTables tables = buildToneTables(settings);
    uint8_t expectedWhite[256];
    buildAddWhiteTable(20, expectedWhite);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(tables.addWhite[i], expectedWhite[i]);
        EXPECT_EQ(tables.inkPercent[i], 0);
        EXPECT_EQ(tables.gamma[i], 0);
    }
    const ToneTables none = buildToneTables(defaultRunSettings());
    for (int i = 0; i < 256; ++i) EXPECT_EQ(none.addWhite[i], 0);
}

}  // namespace
}  // namespace dotplan
