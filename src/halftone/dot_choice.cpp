// The dot choice for one pixel as a plain function: the rule the walk
// follows, used to check it.
#include <cmath>

#include "halftone/halftone.h"

namespace dotplan {

namespace {

float inkError(bool hasInk, float amount) { return hasInk ? std::fabs(1.0f - amount) : std::fabs(amount); }

}  // namespace

PrimaryChoice choosePrimary(float c, float m, float y, const float s[kPrimaryCount]) {
    PrimaryChoice choice;
    choice.coverageSum = s[1] + s[0] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    const PrimaryInks* p = kPrimaryInks;
    choice.weightedTone = s[1] * p[1].toneWeight + s[0] * p[0].toneWeight + s[2] * p[2].toneWeight +
                          s[3] * p[3].toneWeight + s[4] * p[4].toneWeight + s[5] * p[5].toneWeight +
                          s[6] * p[6].toneWeight + s[7] * p[7].toneWeight;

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

}  // namespace dotplan
