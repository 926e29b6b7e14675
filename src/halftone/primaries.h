// The eight ink combinations (Neugebauer primaries): which inks each lays
// down and its tone weight. Every user of these facts reads this table.
#pragma once

#include <cstdint>

namespace dotplan {

// The order settles ties in the dot choice.
enum class NeugebauerPrimary : int { CMY = 0, CM, CY, MY, C, M, Y, W };
constexpr int kPrimaryCount = 8;
constexpr int kPlaneCount = 3;  // cyan, magenta, yellow

struct PrimaryInks {
    bool cyan;
    bool magenta;
    bool yellow;
    float toneWeight;  // compared with a pixel's weighted tone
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

// The search for the nearest primary starts from this distance: a primary
// must be nearer to be chosen.
constexpr float kStartDistance = 10.0f;

// The ink of plane `plane` (0 cyan, 1 magenta, 2 yellow) in primary k.
constexpr bool primaryHasInk(int k, int plane) {
    return plane == 0 ? kPrimaryInks[k].cyan : plane == 1 ? kPrimaryInks[k].magenta : kPrimaryInks[k].yellow;
}

}  // namespace dotplan
