#include "halftone/cpu_path.h"

namespace dotplan {

namespace {

struct CpuFeatures {
    bool avx2 = false;
    bool avx512 = false;  // F and VL: the eight-lane walk with twice the registers
    bool vbmi = false;    // BW and VBMI besides: byte permutes across a vector
};

CpuFeatures detectFeatures() {
    CpuFeatures f;
#if defined(__x86_64__)
    __builtin_cpu_init();
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512 = f.avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    f.vbmi = f.avx512 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
    return f;
}

// The one global of the library: what the processor has, found out on
// first use and never changed.
const CpuFeatures& cpuFeatures() {
    static const CpuFeatures features = detectFeatures();
    return features;
}

}  // namespace

bool cpuHas(CpuPath path) {
    switch (path) {
        case CpuPath::kAvx512: return cpuFeatures().avx512;
        case CpuPath::kAvx2: return cpuFeatures().avx2;
        default: return true;
    }
}

CpuPath resolveCpuPath(CpuPath requested) {
    if ((requested == CpuPath::kBest || requested == CpuPath::kAvx512) && cpuHas(CpuPath::kAvx512))
        return CpuPath::kAvx512;
    if (requested != CpuPath::kBaseline && cpuHas(CpuPath::kAvx2)) return CpuPath::kAvx2;
    return CpuPath::kBaseline;
}

bool cpuHasVbmi(CpuPath path) { return path == CpuPath::kAvx512 && cpuFeatures().vbmi; }

}  // namespace dotplan
