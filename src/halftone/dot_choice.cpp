// The selection pass: for every pixel in raster order, the ink combination
// nearest to its present state, with the remaining error diffused over
// twelve neighbours in this row and the two below.
//
// Every operation is single precision and evaluated in the order written;
// the results are compared bit for bit, so none of it may be regrouped.
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "app/run_settings.h"
#include "halftone/neugebauer.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

constexpr uint8_t kDot = 0xFF;

// The inks each primary puts down and its tone weight, in primary order.
struct PrimaryInks {
    bool cyan;
    bool magenta;
    bool yellow;
    float toneWeight;
};

constexpr PrimaryInks kPrimaryInks[kPrimaryCount] = {
    {true, true, true, 0.686f},     // CMY
    {true, true, false, 0.682f},    // CM
    {true, false, true, 0.357f},    // CY
    {false, true, true, 0.384f},    // MY
    {true, false, false, 0.31f},    // C
    {false, true, false, 0.384f},   // M
    {false, false, true, 0.039f},   // Y
    {false, false, false, 0.0f},    // W
};

// The search for the nearest primary starts from this distance.
constexpr float kStartDistance = 10.0f;

// Share of every error that is passed on; the rest is dropped.
constexpr float kErrorKept = 0.74f;

// Kernel weights: the nearest floats of 7/48, 5/48, 3/48 and 1/48.
constexpr float kWeight7 = 0.14583333f;
constexpr float kWeight5 = 0.104166664f;
constexpr float kWeight3 = 0.0625f;
constexpr float kWeight1 = 0.020833334f;

// Weights for the positions p - 2 to p + 2 of the two rows below.
constexpr float kNextRowWeights[5] = {kWeight3, kWeight5, kWeight7, kWeight5, kWeight3};
constexpr float kSecondRowWeights[5] = {kWeight1, kWeight3, kWeight5, kWeight3, kWeight1};

float inkError(bool hasInk, float amount) {
    return hasInk ? std::fabs(1.0f - amount) : std::fabs(amount);
}

// The scaled error (error * 0.74) of one list goes to p + 1 and p + 2 of
// the current row.
void spreadAlongRow(float* row, int32_t p, float scaledError) {
    if (p + 1 < rowWidth) row[p + 1] = (scaledError * kWeight7) + row[p + 1];
    if (p + 2 < rowWidth) row[p + 2] = (scaledError * kWeight5) + row[p + 2];
}

// The scaled error of one list goes to p - 2 to p + 2 of a row below.
void spreadBelow(float* row, int32_t p, float scaledError, const float weights[5]) {
    for (int32_t i = 0; i < 5; ++i) {
        const int32_t q = p - 2 + i;
        if (q >= 0 && q < rowWidth) row[q] = (scaledError * weights[i]) + row[q];
    }
}

float* rowValues(RowNode* node) {
    return node == nullptr ? nullptr : node->values.get();
}

// Row pointers of one image row and the two below it (null beyond the image).
struct CoverageRows {
    float* here[kPrimaryCount];
    float* next[kPrimaryCount];
    float* second[kPrimaryCount];
};

CoverageRows coverageRowsAt(RowNode* const nodes[kPrimaryCount], int32_t r, int32_t rows) {
    CoverageRows rowsAt;
    for (int k = 0; k < kPrimaryCount; ++k) {
        RowNode* next = r + 1 < rows ? nodes[k]->next : nullptr;
        RowNode* second = r + 2 < rows ? next->next : nullptr;
        rowsAt.here[k] = nodes[k]->values.get();
        rowsAt.next[k] = rowValues(next);
        rowsAt.second[k] = rowValues(second);
    }
    return rowsAt;
}

void chooseRow(const CoverageRows& coverage, RowNode* const planes[3]) {
    const float* cyan = planes[0]->values.get();
    const float* magenta = planes[1]->values.get();
    const float* yellow = planes[2]->values.get();
    uint8_t* cyanDots = planes[0]->dots.get();
    uint8_t* magentaDots = planes[1]->dots.get();
    uint8_t* yellowDots = planes[2]->dots.get();

    for (int32_t p = 0; p < rowWidth; ++p) {
        float s[kPrimaryCount];
        for (int k = 0; k < kPrimaryCount; ++k) s[k] = coverage.here[k][p];

        const PrimaryChoice choice = choosePrimary(cyan[p], magenta[p], yellow[p], s);
        if (choice.chosen >= 0) {
            const PrimaryInks& inks = kPrimaryInks[choice.chosen];
            cyanDots[p] = inks.cyan ? kDot : 0;
            magentaDots[p] = inks.magenta ? kDot : 0;
            yellowDots[p] = inks.yellow ? kDot : 0;
        }

        for (int k = 0; k < kPrimaryCount; ++k) {
            const float target = k == choice.chosen ? 1.0f : 0.0f;
            const float scaledError = (s[k] - target) * kErrorKept;
            spreadAlongRow(coverage.here[k], p, scaledError);
            if (coverage.next[k]) spreadBelow(coverage.next[k], p, scaledError, kNextRowWeights);
            if (coverage.second[k]) spreadBelow(coverage.second[k], p, scaledError, kSecondRowWeights);
        }
    }
}

// Memory the image takes while it is halftoned: per row, eleven value rows
// of floats, three dot rows and eleven nodes, each block with the
// allocator's bookkeeping; then the eleven tails and one row's working
// buffers of the fetch.
constexpr uint64_t kBlockOverhead = 16;

uint64_t halftoneBytesNeeded(uint64_t rows, uint64_t width) {
    const uint64_t node = sizeof(RowNode) + kBlockOverhead;
    const uint64_t valueRow = width * sizeof(float) + kBlockOverhead;
    const uint64_t dotRow = width + kBlockOverhead;
    const uint64_t perRow = 11 * valueRow + 3 * dotRow + 11 * node;
    return rows * perRow + 11 * node + 6 * dotRow;
}

uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t megabytesRoundedUp(uint64_t bytes) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    return (bytes + kMegabyte - 1) / kMegabyte;
}

// Refuses, with a message, an image that cannot be held in this machine's
// memory. An unknown memory size refuses nothing.
int imageFitsInMemory() {
    const int64_t rows = tiffImageLength();
    const int64_t width = imageRowWidth();
    const uint64_t needed =
        halftoneBytesNeeded(rows > 0 ? static_cast<uint64_t>(rows) : 0,
                            width > 0 ? static_cast<uint64_t>(width) : 0);
    const uint64_t available = physicalMemoryBytes();
    if (available == 0 || needed <= available) return 1;
    std::printf("Image %s is too large: halftoning it needs about %llu MB of memory, this machine has %llu MB\n",
                runSettings.opt_InputFile.value,
                static_cast<unsigned long long>(megabytesRoundedUp(needed)),
                static_cast<unsigned long long>(available / (1024 * 1024)));
    return 0;
}

}  // namespace

PrimaryChoice choosePrimary(float c, float m, float y, const float s[kPrimaryCount]) {
    PrimaryChoice choice;
    choice.coverageSum = s[1] + s[0] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    choice.weightedTone = s[1] * 0.682f + s[0] * 0.686f + s[2] * 0.357f + s[3] * 0.384f +
                          s[4] * 0.31f + s[5] * 0.384f + s[6] * 0.039f + s[7] * 0.0f;

    const float f = choice.coverageSum;
    const float g = choice.weightedTone;
    float best = kStartDistance;
    choice.chosen = -1;
    for (int k = 0; k < kPrimaryCount; ++k) {
        const PrimaryInks& inks = kPrimaryInks[k];
        const float a = std::fabs(f - s[k]) + std::fabs(s[k] - 1.0f);
        const float b = (inkError(inks.cyan, c) + inkError(inks.magenta, m)) + inkError(inks.yellow, y);
        const float toneGap = std::fabs(g - inks.toneWeight);
        const float d = (a + b) + toneGap;
        choice.distance[k] = d;
        // Strictly nearer only: ties go to the lower index, NaN never wins.
        if (d < best) {
            best = d;
            choice.chosen = k;
        }
    }
    return choice;
}

void chooseDots(RowNode* const coverage[kPrimaryCount], int32_t rows) {
    RowNode* nodes[kPrimaryCount];
    for (int k = 0; k < kPrimaryCount; ++k) nodes[k] = coverage[k];
    RowNode* planes[3] = {cyanPlane, magentaPlane, yellowPlane};

    for (int32_t r = 0; r < rows; ++r) {
        chooseRow(coverageRowsAt(nodes, r, rows), planes);
        for (RowNode*& node : nodes) node = node->next;
        for (RowNode*& plane : planes) plane = plane->next;
    }
}

int halftoneImage() {
    if (!imageFitsInMemory()) return 0;
    if (!separateImage()) return 0;
    chooseDots(coverageLists, tiffImageLength());
    releaseCoverageLists();
    return 1;
}

}  // namespace dotplan
