// The instruction sets the hot loops are compiled for, and the one choice
// of which a run uses. A run takes the best the processor has; tests ask
// for the others to show that they give the same bytes.
#pragma once

namespace dotplan {

enum class CpuPath { kBest, kBaseline, kAvx2, kAvx512 };

// True when the processor can run `path` (kBest and kBaseline always).
bool cpuHas(CpuPath path);

// The path a run takes when it asks for `requested`: the best the
// processor has for kBest, else `requested` itself when the processor has
// it, else the best below it.
CpuPath resolveCpuPath(CpuPath requested);

// Whether the byte permutes of AVX-512 VBMI may be used on `path`
// (resolved): only on kAvx512, and only where the processor has them.
bool cpuHasVbmi(CpuPath path);

}  // namespace dotplan
