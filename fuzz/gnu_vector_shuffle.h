// Force-included into the fuzz build only (clang). The halftoner uses GCC's
// __builtin_shuffle on vector_size vectors, which clang lacks; this is the
// same lane permutation (index taken modulo the lane count), done lane by
// lane. It moves values and computes nothing, so every result is unchanged.
#pragma once

#if defined(__clang__) && defined(__cplusplus)
template <class Vector, class Mask>
inline Vector __builtin_shuffle(Vector value, Mask mask) {
    constexpr int lanes = static_cast<int>(sizeof(Vector) / sizeof(value[0]));
    Vector result = value;
    for (int i = 0; i < lanes; ++i) result[i] = value[mask[i] & (lanes - 1)];
    return result;
}
#endif
